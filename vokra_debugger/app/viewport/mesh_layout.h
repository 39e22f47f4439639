#pragma once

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

// Three vertices of its own per triangle, with the triangle's unit normal.
void BuildFlatLayout(Span<const float> positions, Span<const int> indices, MeshLayout& out);

// Smooth normals split at creases: a corner averages the triangles of its vertex that turn less
// than 80 degrees from its own, and corners of one vertex share an output vertex when their
// normals agree to a thousandth. The indices must address the positions.
void BuildSmoothLayout(Span<const float> positions, Span<const int> indices, MeshLayout& out);

// Whether every edge of the triangles is used by at least two of them; false without triangles.
bool IsClosedSurface(Span<const int> indices);
// The same answer from a sort of all edge keys: what indices too sparse to file by vertex take.
bool IsClosedSurfaceBySortedEdges(Span<const int> indices);

}  // namespace vokra::dbg
