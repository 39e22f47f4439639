#pragma once

// Selecting the points that lie in a shape after a rigid transform, packed to the front of two
// output spans. Used to discard points far from a collider before a costlier contact search.

#include <variant>

#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

using AnyShape = std::variant<Sphere, Aabb, Obb, Plane>;

// For each point in order, p' = transform(point); when p' is inside the shape (boundary
// included, a NaN never inside) p' and the point's index go to the next free entry of the two
// outputs. Returns how many points are inside; entries past that are left as they were. Both
// outputs must be as long as inPoints; otherwise the assertion fails and nothing is written.
int FindPointsInAnyShape(const AnyShape& shape, Span<const NdArray<float, 3>> inPoints, const TransformRT& transform,
                         Span<NdArray<float, 3>> outPointsInShape, Span<int> outIndices);

}  // namespace vokra
