#pragma once

// The in-memory form of one simulation model file: one body with its simulation mesh or one
// implicit shape, and what is bound to it. Plain data: the readers establish its rules and
// vokra::model::Validate checks them. Arrays are flat (three floats per node, nodesPerElement
// ints per element); lengths in m, moduli in Pa, angles in rad.

#include <cstdint>
#include <optional>

#include "vazoreva/attributes.h"
#include "vazoreva/declare.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/model/model_shapes_reflection.h"
#include "vokra_core/model/soft_material.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/dynamic_string.h"

namespace vokra {

struct MeshDataView;
struct BlendingDataView;
struct ModelDataView;

// Binds every node of the mesh holding it: weightsPerNode (index, weight) pairs per node, node
// after node; one node's weights add up to one.
struct SkinningData {
    SR_DeclareStaticTypeInfo()

    int32_t weightsPerNode = 0;
    DynamicArray<int32_t> indices;
    DynamicArray<float> weights;
};

// A polyline (2 nodes per element), triangle (3) or tetrahedral (4) mesh. A polyline's element i
// joins node i to the next; a closed loop has one more element [n-1, 0].
struct MeshData {
    SR_DeclareStaticTypeInfo()

    MeshData() = default;
    explicit MeshData(const MeshDataView& view);

    int32_t nodesPerElement = 0;
    DynamicArray<float> coordinates;
    DynamicArray<int32_t> connectivity;  // 0-based node indices
    std::optional<SkinningData> skinning;
};

// One source shape's binding of the simulation nodes: two indices and two weights per node.
struct BlendingData {
    SR_DeclareStaticTypeInfo()

    BlendingData() = default;
    explicit BlendingData(const BlendingDataView& view);

    DynamicString sourceShape;
    DynamicArray<int32_t> indices;
    DynamicArray<float> weights;
};

// Exactly one of mesh, box, plane and sphere is present in a valid model.
struct ModelData {
    SR_DeclareStaticTypeInfo()

    ModelData() = default;
    explicit ModelData(const ModelDataView& view);

    std::optional<MeshData> mesh;
    // Triangles for display; beside a polyline mesh its skinning names polyline elements.
    std::optional<MeshData> visualMesh;
    std::optional<DynamicArray<BlendingData>> blending;
    std::optional<DynamicArray<int32_t>> constrainedNodes;
    // One unit axis per polyline element, orthogonal to it.
    std::optional<DynamicArray<float>> elementFrameAxes;
    std::optional<Box> box;
    std::optional<Plane> plane;
    std::optional<Sphere> sphere;
    std::optional<GridSdfData> sdf;
    std::optional<PerElementSoftMaterialData> material;
    // Set by the HDF5 reader when the file holds groups this record does not keep.
    bool experimentalDataDetected = false;
};

}  // namespace vokra

SR_BeginClass(vokra::SkinningData)
    SR_Field(weightsPerNode)
    SR_Field(indices)
    SR_Field(weights)
SR_EndClass

SR_BeginClass(vokra::MeshData)
    SR_Field(nodesPerElement)
    SR_Field(coordinates)
    SR_Attribute(VAzoreva::Attribute_Units, "m")
    SR_Field(connectivity)
    SR_Field(skinning)
SR_EndClass

SR_BeginClass(vokra::BlendingData)
    SR_Field(sourceShape)
    SR_Field(indices)
    SR_Field(weights)
SR_EndClass

SR_BeginClass(vokra::ModelData)
    SR_Field(mesh)
    SR_Field(visualMesh)
    SR_Field(blending)
    SR_Field(constrainedNodes)
    SR_Field(elementFrameAxes)
    SR_Field(box)
    SR_Field(plane)
    SR_Field(sphere)
    SR_Field(sdf)
    SR_Field(material)
    SR_Field(experimentalDataDetected)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
SR_EndClass
