#pragma once

#include <filament/Box.h>
#include <math/vec3.h>
#include <math/vec4.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"
#include "vokra_renderer/shared_span.h"

namespace vokra_renderer {

class PickGeometry;
struct SharedBatchBuffers;

// Room in a batch's packed buffers for one part's drawn form: positions and tangent frames of
// the vertices, and the indices, each of which addresses the batch's vertices from first on.
struct BatchRoom {
    filament::math::float3* positions = nullptr;
    filament::math::short4* tangents = nullptr;
    uint32_t* indices = nullptr;
    uint32_t first = 0;
};

// A mesh's drawn form made where it is drawn: written by each part that shows it straight into
// the part's room in its batch, from the mesh as it arrived, which it keeps (and picking reads).
// A mesh that one part shows then has no layout of its own that is made and copied again.
class BatchLayout {
public:
    virtual ~BatchLayout() = default;
    // The vertices the form is expected to take, which chooses a batch with room for it, and the
    // most it can take, which is the room it is given.
    virtual size_t ExpectedVertexCount() const = 0;
    virtual size_t MaxVertexCount() const = 0;
    virtual size_t IndexCount() const = 0;
    // Writes at most MaxVertexCount vertices and exactly IndexCount indices; the vertices written.
    virtual size_t Write(const BatchRoom& room) const = 0;
    // The mesh's triangles in its own space, as kept.
    virtual SharedSpan<float> Positions() const = 0;
    virtual SharedSpan<int> Indices() const = 0;
};

// The drawn form of one rigid mesh in the mesh's own space, with its bounds: held as positions,
// tangent frames and 32-bit indices, or written into each part's room by its layout. Shared by
// every part that draws the same mesh, and never changed once made, but for the pick tree.
struct BatchGeometry {
    vokra::DynamicArray<float> positions;  // x, y, z per vertex
    std::vector<filament::math::short4> tangents;
    vokra::DynamicArray<int> indices;
    // Set when the form is written where it is drawn; the arrays above are then empty.
    std::shared_ptr<const BatchLayout> layout;
    filament::Box bounds;
    // Made on the engine's thread by the first pick ray that reaches a part drawing this mesh,
    // once for all of them: meshes that are never picked keep no second copy of their triangles.
    mutable std::shared_ptr<const PickGeometry> pick;
    // The buffers of the batches that draw this mesh alone, while one of them is left: made on
    // the engine's thread by the first of them, from these arrays without a copy, so that a large
    // mesh shown by many actors is uploaded once, and destroyed by the last.
    mutable SharedBatchBuffers* buffers = nullptr;

    // For a written form the expected count: a part's own count is known once it is written.
    size_t VertexCount() const { return layout != nullptr ? layout->ExpectedVertexCount() : positions.size() / 3; }
    size_t IndexCount() const { return layout != nullptr ? layout->IndexCount() : indices.size(); }
    // The room a part of this form is given in a batch's packed buffers.
    size_t MaxVertexCount() const { return layout != nullptr ? layout->MaxVertexCount() : VertexCount(); }
    bool HasSharedBuffers() const { return buffers != nullptr; }
};

// Takes over positions and indices (x, y, z triples; whole triangles inside the vertices) and
// builds the tangent frames from the normals, one per position; null when the data cannot be
// read safely.
std::shared_ptr<const BatchGeometry> MakeBatchGeometry(vokra::DynamicArray<float>&& positions,
                                                       vokra::Span<const float> normals,
                                                       vokra::DynamicArray<int>&& indices);
// A form written by the layout, with the bounds of what it writes; null without a layout.
std::shared_ptr<const BatchGeometry> MakeWrittenBatchGeometry(std::shared_ptr<const BatchLayout> layout,
                                                              const filament::Box& bounds);

}  // namespace vokra_renderer
