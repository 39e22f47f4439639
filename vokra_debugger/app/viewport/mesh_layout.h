#pragma once

#include <cstddef>
#include <cstdint>

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra::dbg {

// Vertex arrays as a static mesh is uploaded: 3 floats per position and normal, 3 indices per
// triangle, the triangle count and order of the input kept.
struct MeshLayout {
    DynamicArray<float> positions;
    DynamicArray<float> normals;
    DynamicArray<int> indices;
};

// Room for a layout written where it is drawn: positions and normals (3 floats per vertex) for
// as many vertices as the indices have corners, which is the most a layout makes, and one index
// per corner, each written plus first.
struct LayoutRoom {
    float* positions = nullptr;
    float* normals = nullptr;
    uint32_t* indices = nullptr;
    uint32_t first = 0;
};

// Three vertices of its own per triangle, with the triangle's unit normal.
void BuildFlatLayout(Span<const float> positions, Span<const int> indices, MeshLayout& out);
// The same into the room; returns the vertices written.
size_t WriteFlatLayout(Span<const float> positions, Span<const int> indices, const LayoutRoom& room);

// Smooth normals split at creases: a corner averages the triangles of its vertex that turn less
// than 80 degrees from its own, and corners of one vertex share an output vertex when their
// normals agree to a thousandth. The indices must address the positions.
void BuildSmoothLayout(Span<const float> positions, Span<const int> indices, MeshLayout& out);
// The same into the room; returns the vertices written.
size_t WriteSmoothLayout(Span<const float> positions, Span<const int> indices, const LayoutRoom& room);

// Whether every edge of the triangles is used by at least two of them; false without triangles.
bool IsClosedSurface(Span<const int> indices);
// The same answer from a sort of all edge keys: what indices too sparse to file by vertex take.
bool IsClosedSurfaceBySortedEdges(Span<const int> indices);

}  // namespace vokra::dbg
