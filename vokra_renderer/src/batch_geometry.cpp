/*
 * Builds the shared, read-only geometry record of a batch in one of two ways: from a layout and
 * bounds alone, or from triangle arrays that are checked, given tangent frames and bounds, and
 * then moved in. Either way a null result means the input was refused.
 */
#include "vokra_renderer/batch_geometry.h"

#include <utility>

#include "vokra_renderer/mesh_buffers.h"

namespace vokra_renderer {

std::shared_ptr<const BatchGeometry> MakeWrittenBatchGeometry(std::shared_ptr<const BatchLayout> layout,
                                                              const filament::Box& bounds) {
    if (layout == nullptr) return nullptr;
    auto geometry = std::make_shared<BatchGeometry>();
    geometry->layout = std::move(layout);
    geometry->bounds = bounds;
    return geometry;
}

// The one place where a batch's arrays are checked: the batches draw and pick them as they are.
std::shared_ptr<const BatchGeometry> MakeBatchGeometry(vokra::DynamicArray<float>&& positions,
                                                       vokra::Span<const float> normals,
                                                       vokra::DynamicArray<int>&& indices) {
    const size_t vertices = positions.size() / 3;
    // Normals may run longer than the vertices but not shorter. Nothing is moved before the checks
    // pass, so a refused call leaves the caller's arrays as they were.
    if (vertices == 0 || normals.size / 3 < vertices || indices.size() % 3 != 0) return nullptr;
    if (!CheckIndicesInside(vertices, {indices.data(), indices.size()})) return nullptr;
    auto geometry = std::make_shared<BatchGeometry>();
    geometry->tangents.resize(vertices);
    WriteTangentFrames(normals.data, vertices, geometry->tangents.data());
    geometry->bounds = ComputeBounds(positions.data(), vertices);
    // Drops a trailing partial triple: 10 floats make 3 vertices and are cut to 9.
    positions.resize(3 * vertices);
    geometry->positions = std::move(positions);
    geometry->indices = std::move(indices);
    return geometry;
}

}  // namespace vokra_renderer
