/*
 * Finds contacts of points with a grid SDF that is reached through a map. Points are culled
 * against the bounds, the survivors are mapped, and the SDF is queried at the mapped positions.
 * Points may drop out at each stage, so the SDF's result numbers the mapped points; reindexing
 * turns those numbers back into the ones the map reported and thins the Jacobian data to match.
 * Without an SdfInfo the query ends after the mapping, whose output goes straight to the caller.
 */
#include "vokra_core/contact/mapped_sdf_contacts.h"

#include <cstddef>
#include <cstdint>

#include "vokra_core/geometry/grid_sdf.h"
#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra {

namespace {

// Keeps element c[k] at k for every contact k (ascending, so c[k] >= k: nothing needed later is
// overwritten) from `base` on, then drops the rest.
template <typename T>
void GatherInPlace(DynamicArray<T>& array, size_t base, Span<const int> contacts) {
    // With base 2 and contacts {1, 3}, element 3 moves to 2 and element 5 to 3, and the array ends
    // at size 4. Elements before the base stay as they are.
    for (uint64_t k = 0; k < contacts.size; ++k) array[base + k] = array[base + static_cast<size_t>(contacts[k])];
    array.resize(base + contacts.size);
}

// ReindexResult over the entries from the given bases on: the optional arrays gained one element
// per mapped point from their base, and the contacts of this query start at contactIndices.
void Reindex(Span<const int> mapped, Span<int> contacts, DynamicArray<NdArray<Simd4f, 3>>* jacobians,
             size_t jacobianBase, DynamicArray<ColliderJacDofs>* jacobianDofs, size_t dofsBase) {
    bool valid = true;
    // Starting at -1 lets the one ordering test below reject negative indices as well as
    // duplicates and descending ones.
    int previous = -1;
    for (int c : contacts) {
        valid = valid && c > previous && static_cast<uint64_t>(c) < mapped.size;
        previous = c;
    }
    valid = valid && (jacobians == nullptr || jacobians->size() >= jacobianBase + mapped.size);
    valid = valid && (jacobianDofs == nullptr || jacobianDofs->size() >= dofsBase + mapped.size);
    // Everything is tested before the first write, so a failure leaves the contacts and both
    // optional arrays unchanged.
    if (!VOKRA_CHECK(valid, "contact indices ascending within the mapped points",
                     "Contact indices do not fit the mapped points.")) {
        return;
    }
    // Strictly ascending indices below mapped.size that are also mapped.size in number can only be
    // 0, 1, 2 and so on. The Jacobian entries already line up, and only the numbering changes.
    if (contacts.size == mapped.size) {
        for (uint64_t k = 0; k < contacts.size; ++k) contacts[k] = mapped[k];
        return;
    }
    if (jacobians != nullptr) GatherInPlace(*jacobians, jacobianBase, contacts);
    if (jacobianDofs != nullptr) GatherInPlace(*jacobianDofs, dofsBase, contacts);
    // This comes after the gathers because they need the positions among the mapped points, which
    // are overwritten here. With mapped {4, 7, 9}, contacts {0, 2} become {4, 9}.
    for (int& c : contacts) c = mapped[static_cast<uint64_t>(c)];
}

}  // namespace

void BaseMap::ReindexResult(Span<const int> mappedIndices, Span<int> contactIndices,
                            DynamicArray<NdArray<Simd4f, 3>>* jacobians, DynamicArray<ColliderJacDofs>* jacobianDofs) {
    Reindex(mappedIndices, contactIndices, jacobians, 0, jacobianDofs, 0);
}

void FindPointContactsMapped(Span<const NdArray<float, 3>> points, const MappedSdfCollider* collider,
                             const ContactDetectionParams& params, const TransformRT& pose, const AnyShape& bounds,
                             DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                             SdfInfo* sdfInfo, bool& normalsAreUnit, int* mapValue,
                             DynamicArray<NdArray<Simd4f, 3>>* jacobians,
                             DynamicArray<ColliderJacDofs>* jacobianDofs) {
    const TransformRT toCollider = Inverse(pose);
    // Declared in reverse order of release: the mapped arrays go first, then the temporaries.
    DynamicArray<NdArray<float, 3>> inShapePositions(GetDefaultAllocator());
    DynamicArray<int> inShapeIndices(GetDefaultAllocator());
    // Sized for the case that every point is inside; only the first inShape entries are used
    // afterwards.
    inShapePositions.resize(points.size);
    inShapeIndices.resize(points.size);
    const int inShape = FindPointsInAnyShape(bounds, points, toCollider, inShapePositions, inShapeIndices);
    DynamicArray<NdArray<float, 3>> mappedPositions(GetDefaultAllocator());
    DynamicArray<int> mappedIndices(GetDefaultAllocator());

    // What the caller's arrays held before: this query's contacts and Jacobians come after it.
    const size_t contactBase = contactIndices.size();
    const size_t jacobianBase = jacobians != nullptr ? jacobians->size() : 0;
    const size_t dofsBase = jacobianDofs != nullptr ? jacobianDofs->size() : 0;
    const Span<const NdArray<float, 3>> kept(inShapePositions.data(), static_cast<uint64_t>(inShape));
    const Span<const int> keptIndices(inShapeIndices.data(), static_cast<uint64_t>(inShape));
    if (sdfInfo != nullptr) {
        collider->map->MapPoints(kept, keptIndices, nullptr, mappedPositions, mappedIndices, jacobians, jacobianDofs);
    } else {
        collider->map->MapPoints(kept, keptIndices, nullptr, contactPositions, contactIndices, jacobians,
                                 jacobianDofs);
    }

    if (sdfInfo != nullptr) {
        const auto* gridSdf = dynamic_cast<const GridSdf*>(collider->shape);
        if (VOKRA_CHECK(collider->shape != nullptr, "collider->shape") &&
            VOKRA_CHECK(gridSdf != nullptr, "gridSdf", "Only grid SDF is supported.")) {
            // The mapped positions are queried under the identity transform, as the pose was
            // already undone before the mapping.
            gridSdf->FindPointContacts(mappedPositions, TransformRT{}, params, contactIndices, contactPositions,
                                       *sdfInfo, normalsAreUnit);
            // The view is taken after the query, since growing the array can move its storage.
            const Span<int> found(contactIndices.data() + contactBase,
                                  static_cast<uint64_t>(contactIndices.size() - contactBase));
            Reindex(mappedIndices, found, jacobians, jacobianBase, jacobianDofs, dofsBase);
        }
    }
    // Replaces whatever the grid query reported, on both paths.
    normalsAreUnit = false;
    if (mapValue != nullptr) *mapValue = collider->map->mapValue;
}

}  // namespace vokra
