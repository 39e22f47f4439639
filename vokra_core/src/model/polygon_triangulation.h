#pragma once

// Triangulation of one large polygon face of a mesh file, in time near n log n for the polygons
// meshes hold: ear clipping in the polygon's plane, where the test of an ear looks only at the
// reflex corners that a tree of boxes places near it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vokra::model::detail {

struct PlanePoint {
    double x;
    double y;
};

// Appends n - 2 triangles of corner numbers (0 .. n-1, wound as the polygon is) for the polygon
// of n = positions.size() / 3 corners. A polygon that is not simple still gets n - 2 triangles
// over its corners, unless it crosses itself throughout. False, appending nothing, when the work
// would pass what a polygon of its size may take.
bool TriangulatePolygon(const std::vector<float>& positions, std::vector<uint32_t>& triangles);

// The same for a face that a format would fan: a face that is convex in that plane (or has no
// area there) gets the fan (0, k, k + 1), k = 1 .. n-2, as it always had, and any other face is
// cut as above, so that its triangles tile it. `points` is room to work in, kept between calls.
bool TriangulateFace(const std::vector<float>& positions, std::vector<PlanePoint>& points,
                     std::vector<uint32_t>& triangles);

}  // namespace vokra::model::detail
