/*
 * Converts model data between the owning structs and their views, in both directions. A view holds
 * spans over the owner's arrays, so it is usable only while the owner lives and those arrays are
 * not resized; the way back builds new arrays from the spans through ArrayFromSpan. Optional parts
 * stay optional both ways, which keeps an absent part distinct from an empty one.
 */
#include "vokra_core/model/model_data.h"

#include "array_from_span.h"
#include "vokra_core/model/model_data_view.h"

namespace vokra {

using detail::ArrayFromSpan;

namespace {

// Engages target exactly where source is, converting the held value.
template <typename Target, typename Source>
std::optional<Target> ConvertOptional(const std::optional<Source>& source) {
    if (!source.has_value()) return std::nullopt;
    // Builds the target in place from the held value, so the target's converting constructor does
    // the work, as when a MeshDataView is made from a MeshData.
    return std::optional<Target>(std::in_place, *source);
}

// One converted entry per source entry, in a list of exactly that capacity; an empty list stays
// without storage.
template <typename Target, typename Source>
std::optional<DynamicArray<Target>> ConvertList(const std::optional<Source>& source) {
    if (!source.has_value()) return std::nullopt;
    // Engaged even when the source list is empty, so the result still says that the list exists.
    std::optional<DynamicArray<Target>> target(std::in_place);
    if (!source->empty()) target->GrowCapacity(source->size());
    for (const auto& entry : *source) target->emplace_back(entry);
    return target;
}

// Sizes are not compared here: arrays that do not fit weightsPerNode are carried over as they are.
SkinningData SkinningFromView(const SkinningDataView& view) {
    SkinningData skinning;
    skinning.weightsPerNode = view.weightsPerNode;
    skinning.indices = ArrayFromSpan(view.indices);
    skinning.weights = ArrayFromSpan(view.weights);
    return skinning;
}

// The scale, rotation and translation are optional, and one that is unset in the view stays unset
// in the result.
GridSdfData GridSdfFromView(const GridSdfDataView& view) {
    GridSdfData sdf;
    sdf.dims = view.dims;
    sdf.values = ArrayFromSpan(view.values);
    sdf.bounds = view.bounds;
    sdf.negativeValueBounds = view.negativeValueBounds;
    sdf.scale = view.scale;
    sdf.rotation = view.rotation;
    sdf.translation = view.translation;
    return sdf;
}

}  // namespace

SkinningDataView::SkinningDataView(const SkinningData& data)
    : weightsPerNode(data.weightsPerNode), indices(data.indices), weights(data.weights) {}

MeshDataView::MeshDataView(const MeshData& data)
    : nodesPerElement(data.nodesPerElement),
      coordinates(data.coordinates),
      connectivity(data.connectivity),
      skinning(ConvertOptional<SkinningDataView>(data.skinning)) {}

BlendingDataView::BlendingDataView(const BlendingData& data)
    : sourceShape(data.sourceShape.data(), data.sourceShape.size()), indices(data.indices), weights(data.weights) {}

// A span over the owner's blending entries would have the wrong element type, so the view holds
// its own list of BlendingDataView, whose spans still lead into the owner's arrays.
ModelDataView::ModelDataView(const ModelData& data)
    : mesh(ConvertOptional<MeshDataView>(data.mesh)),
      visualMesh(ConvertOptional<MeshDataView>(data.visualMesh)),
      blending(ConvertList<BlendingDataView>(data.blending)),
      box(data.box),
      plane(data.plane),
      sphere(data.sphere),
      sdf(ConvertOptional<GridSdfDataView>(data.sdf)),
      material(ConvertOptional<PerElementSoftMaterialDataView>(data.material)),
      experimentalDataDetected(data.experimentalDataDetected) {
    // The member is an optional span and the source an optional array, so the span is made only
    // when there is an array to refer to; dereferencing an empty optional is undefined.
    if (data.constrainedNodes.has_value()) constrainedNodes.emplace(*data.constrainedNodes);
    if (data.elementFrameAxes.has_value()) elementFrameAxes.emplace(*data.elementFrameAxes);
}

MeshData::MeshData(const MeshDataView& view)
    : nodesPerElement(view.nodesPerElement),
      coordinates(ArrayFromSpan(view.coordinates)),
      connectivity(ArrayFromSpan(view.connectivity)) {
    if (view.skinning.has_value()) skinning = SkinningFromView(*view.skinning);
}

BlendingData::BlendingData(const BlendingDataView& view)
    : sourceShape(view.sourceShape.data(), view.sourceShape.size()),
      indices(ArrayFromSpan(view.indices)),
      weights(ArrayFromSpan(view.weights)) {}

ModelData::ModelData(const ModelDataView& view)
    : mesh(ConvertOptional<MeshData>(view.mesh)),
      visualMesh(ConvertOptional<MeshData>(view.visualMesh)),
      blending(ConvertList<BlendingData>(view.blending)),
      box(view.box),
      plane(view.plane),
      sphere(view.sphere),
      material(ConvertOptional<PerElementSoftMaterialData>(view.material)),
      experimentalDataDetected(view.experimentalDataDetected) {
    // The test keeps an absent list absent; assigning an array built from nothing would engage the
    // optional.
    if (view.constrainedNodes.has_value()) constrainedNodes = ArrayFromSpan(*view.constrainedNodes);
    if (view.elementFrameAxes.has_value()) elementFrameAxes = ArrayFromSpan(*view.elementFrameAxes);
    if (view.sdf.has_value()) sdf = GridSdfFromView(*view.sdf);
}

}  // namespace vokra
