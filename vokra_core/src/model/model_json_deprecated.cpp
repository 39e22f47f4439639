/*
 * Reads the older flat JSON layout and rebuilds it as a ModelData. Reflection fills an
 * intermediate struct from the document, CheckDeprecated tests the sizes of the simulation mesh,
 * and FillModel moves the arrays into the nested meshes, skins and blending entries. FillModel
 * runs only when no error is set, and it strips the intermediate struct of its arrays, so that
 * struct serves for a single call.
 */
#include "model_json_deprecated.h"

#include <cstdint>
#include <utility>

#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/dynamic_string.h"

namespace {

// The older files name their members in snake_case, one flat object a model.
struct BlendingDataDeprecated {
    vokra::DynamicString bone_subset;
    vokra::DynamicArray<float> weights;
    vokra::DynamicArray<int32_t> indices;
};

// The unprefixed weights and indices skin the simulation mesh, while the embedding_ pair skins the
// visual one. Member names serve as the JSON keys, so renaming a member would stop older files
// from being read.
struct JsonModelDataDeprecated {
    int32_t element_size = 4;
    vokra::DynamicArray<float> coordinates;
    vokra::DynamicArray<int32_t> connectivity;
    int32_t visual_element_size = 3;
    vokra::DynamicArray<float> visual_coordinates;
    vokra::DynamicArray<int32_t> visual_connectivity;
    vokra::DynamicArray<float> embedding_weights;
    vokra::DynamicArray<int32_t> embedding_indices;
    int32_t num_skin_nodes = 0;
    vokra::DynamicArray<float> weights;
    vokra::DynamicArray<int32_t> indices;
    vokra::DynamicArray<BlendingDataDeprecated> blending_data;
    int32_t num_constrained_nodes = 0;
    vokra::DynamicArray<int32_t> constrained_nodes;
};

}  // namespace

// Lists the members the reader can fill, so a new member needs an entry here as well. The blending
// entry is described first because the model struct holds an array of it.
SR_BeginStruct(BlendingDataDeprecated)
    SR_Field(bone_subset)
    SR_Field(weights)
    SR_Field(indices)
SR_EndStruct

SR_BeginStruct(JsonModelDataDeprecated)
    SR_Field(element_size)
    SR_Field(coordinates)
    SR_Field(connectivity)
    SR_Field(visual_element_size)
    SR_Field(visual_coordinates)
    SR_Field(visual_connectivity)
    SR_Field(embedding_weights)
    SR_Field(embedding_indices)
    SR_Field(num_skin_nodes)
    SR_Field(weights)
    SR_Field(indices)
    SR_Field(blending_data)
    SR_Field(num_constrained_nodes)
    SR_Field(constrained_nodes)
SR_EndStruct

namespace vokra::model::detail {

namespace {

void CheckDeprecated(const JsonModelDataDeprecated& data, Error& error) {
    if (data.element_size != 3 && data.element_size != 4) VOKRA_SET_ERROR(error, "Invalid element size.");
    // Must leave here on a bad element size: the modulo below divides by it, and a zero would be
    // undefined behaviour.
    if (!error.IsOK()) return;
    // Together with the multiple-of-three test this guarantees at least one node, which FillModel
    // needs when it divides by the node count.
    if (data.connectivity.empty() || data.coordinates.empty()) {
        VOKRA_SET_ERROR(error, "Connectivity and coordinates arrays must not be empty.");
    }
    if (data.coordinates.size() % 3 != 0) VOKRA_SET_ERROR(error, "Coordinates array must have 3 values per node.");
    if (data.connectivity.size() % static_cast<size_t>(data.element_size) != 0) {
        VOKRA_SET_ERROR(error, "Connectivity array length must be a multiple of the element size.");
    }
}

void FillModel(JsonModelDataDeprecated& data, ModelData& model) {
    model = ModelData();
    MeshData& mesh = model.mesh.emplace();
    mesh.nodesPerElement = data.element_size;
    // Taken before the coordinates are moved away, since their size can no longer be relied on
    // afterwards.
    const size_t nodeCount = data.coordinates.size() / 3;
    mesh.coordinates = std::move(data.coordinates);
    mesh.connectivity = std::move(data.connectivity);
    if (!data.weights.empty()) {
        SkinningData& skinning = mesh.skinning.emplace();
        // The layout does not store this number directly, so it is derived: 12 coordinates make 4
        // nodes, and 16 indices then give 4 weights a node.
        skinning.weightsPerNode = static_cast<int32_t>(data.indices.size() / nodeCount);
        skinning.indices = std::move(data.indices);
        skinning.weights = std::move(data.weights);
    }
    if (!data.blending_data.empty()) {
        DynamicArray<BlendingData>& blending = model.blending.emplace();
        for (BlendingDataDeprecated& entry : data.blending_data) {
            // The reference is good only until the next emplace_back, which may move the entries,
            // so each shape is filled before the loop goes on.
            BlendingData& shape = blending.emplace_back();
            shape.sourceShape = entry.bone_subset;
            shape.indices = std::move(entry.indices);
            shape.weights = std::move(entry.weights);
        }
    }
    // An empty list leaves the optional unset, so the model then has no constrained nodes at all
    // rather than an empty list of them.
    if (!data.constrained_nodes.empty()) model.constrainedNodes = std::move(data.constrained_nodes);
    if (!data.visual_coordinates.empty()) {
        MeshData& visual = model.visualMesh.emplace();
        visual.nodesPerElement = 3;
        visual.coordinates = std::move(data.visual_coordinates);
        visual.connectivity = std::move(data.visual_connectivity);
        SkinningData& skinning = visual.skinning.emplace();
        // The embedding is taken as four weights a visual node, so 3 nodes go with 12 weights and
        // 12 indices.
        skinning.weightsPerNode = 4;
        skinning.weights = std::move(data.embedding_weights);
        skinning.indices = std::move(data.embedding_indices);
    }
}

}  // namespace

void ModelDataFromDeprecatedJson(const picojson::value& document, ModelData& model, Error& error) {
    if (!error.IsOK()) return;
    JsonModelDataDeprecated data;
    int issues = 0;
    VAzoreva::VAzorevaTypeTraits<JsonModelDataDeprecated>::GetTypeInfo().Deserialize(
        document, &data, VAzoreva::DeserializeFlags::None, issues);
    // The checks below still run after a reader issue, but the error set here keeps FillModel from
    // being reached.
    if (issues > 0) VOKRA_SET_ERROR(error, "Failed to parse JSON model file");
    CheckDeprecated(data, error);
    if (error.IsOK()) FillModel(data, model);
}

}  // namespace vokra::model::detail
