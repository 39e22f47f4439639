#pragma once

// Contacts against a signed-distance grid seen through a point map: the grid describes the
// collider in a reference frame and the map (supplied by the simulation) carries query points
// from the collider's frame into it, with per-point Jacobian data for the solver.

#include <variant>

#include "vokra_core/geometry/contact_types.h"
#include "vokra_core/geometry/points_in_shape.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace vokra {

class Sdf;

// Per-point Jacobian record of a point map; the library only moves it.
struct alignas(16) ColliderJacDofs {
    unsigned char bytes[1200];
};
static_assert(sizeof(ColliderJacDofs) == 1200, "a point map's record is moved as 1200 bytes");

class BaseMap {
public:
    virtual ~BaseMap() = default;

    // Maps the points (collider frame) that it maps: appends each one's position in the map's
    // reference frame, its input index (from `indices`) and, when asked, one element of each
    // optional array, all in the same order. `context` is always null here.
    virtual void MapPoints(Span<const NdArray<float, 3>> points, Span<const int> indices, const void* context,
                           DynamicArray<NdArray<float, 3>>& outPositions, DynamicArray<int>& outIndices,
                           DynamicArray<NdArray<Simd4f, 3>>* outJacobians,
                           DynamicArray<ColliderJacDofs>* outJacobianDofs) = 0;

    // Turns contact indices that are positions in the mapped list into the mapped points' input
    // indices, and keeps of the optional arrays (one element per mapped point) only the
    // contacts' elements, in contact order. Contact indices outside the mapped list, or optional
    // arrays shorter than it, are an assertion failure and change nothing.
    static void ReindexResult(Span<const int> mappedIndices, Span<int> contactIndices,
                              DynamicArray<NdArray<Simd4f, 3>>* jacobians, DynamicArray<ColliderJacDofs>* jacobianDofs);

    int mapValue = 0;  // the map's own value, handed out by the mapped query
};

struct MappedSdfCollider {
    const Sdf* shape = nullptr;  // in the map's reference frame; a GridSdf when distances are asked for
    BaseMap* map = nullptr;
};

// Keeps the points (caller's frame) inside the bounding shape (collider frame, the collider placed
// by `pose`), maps them, and with an SDF output queries the grid in the reference frame and
// re-indexes the contacts to the caller's points. Without an SDF output every mapped point is a
// contact, written straight to the contact arrays. The contact outputs are appended to; what
// they held before is kept. normalsAreUnit becomes false.
void FindPointContactsMapped(Span<const NdArray<float, 3>> points, const MappedSdfCollider* collider,
                             const ContactDetectionParams& params, const TransformRT& pose, const AnyShape& bounds,
                             DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                             SdfInfo* sdfInfo, bool& normalsAreUnit, int* mapValue,
                             DynamicArray<NdArray<Simd4f, 3>>* jacobians, DynamicArray<ColliderJacDofs>* jacobianDofs);

}  // namespace vokra
