/*
 * Filters a point set against one shape and reports the survivors. FindPointsInAnyShape checks the
 * output sizes, then lets std::visit pick the predicate for the shape held in the variant. Select
 * moves each input point by the transform before testing it, so the shape is expressed in the
 * space the transform maps to. The caller gets the moved points, their input indices and a count.
 */
#include "vokra_core/geometry/points_in_shape.h"

#include <cmath>
#include <cstdint>

#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra {

namespace {

// Comparing squares avoids a square root; a point exactly on the surface counts as inside.
struct InSphere {
    const Sphere& s;
    bool operator()(const NdArray<float, 3>& p) const {
        const float dx = s.center[0] - p[0], dy = s.center[1] - p[1], dz = s.center[2] - p[2];
        return dx * dx + dy * dy + dz * dz <= s.radius * s.radius;
    }
};

struct InAabb {
    const Aabb& b;
    bool operator()(const NdArray<float, 3>& p) const {
        return b.min[0] <= p[0] && p[0] <= b.max[0] && b.min[1] <= p[1] && p[1] <= b.max[1] && b.min[2] <= p[2] &&
               p[2] <= b.max[2];
    }
};

struct InObb {
    const Obb& b;
    bool operator()(const NdArray<float, 3>& p) const {
        const float w[3] = {p[0] - b.center[0], p[1] - b.center[1], p[2] - b.center[2]};
        for (int i = 0; i < 3; ++i) {
            // The columns of rotation are the box axes, so this dot product is the offset from the
            // centre measured along axis i.
            const float q = w[0] * b.rotation[0][i] + w[1] * b.rotation[1][i] + w[2] * b.rotation[2][i];
            // Written as a negated <= so that a NaN coordinate is rejected instead of slipping
            // through.
            if (!(std::fabs(q) <= b.halfExtents[i])) return false;
        }
        return true;
    }
};

// Accepts the whole half-space behind the plane: normal (0, 0, 1) with distance 2 keeps z = 2 and
// z = -100 but not z = 2.5.
struct InPlane {
    const Plane& plane;
    bool operator()(const NdArray<float, 3>& p) const {
        return plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] <= plane.distance;
    }
};

template <typename Inside>
int Select(const Inside& inside, Span<const NdArray<float, 3>> inPoints, const TransformRT& transform,
           Span<NdArray<float, 3>> outPoints, Span<int> outIndices) {
    const auto n = static_cast<int32_t>(inPoints.size);
    int count = 0;
    for (int32_t j = 0; j < n; ++j) {
        const NdArray<float, 3> p = TransformPoint(transform, inPoints[static_cast<uint64_t>(j)]);
        if (!inside(p)) continue;
        // Survivors are packed at the front in input order; slots from count onwards are not
        // written.
        outPoints[static_cast<uint64_t>(count)] = p;
        outIndices[static_cast<uint64_t>(count)] = j;
        ++count;
    }
    return count;
}

}  // namespace

int FindPointsInAnyShape(const AnyShape& shape, Span<const NdArray<float, 3>> inPoints, const TransformRT& transform,
                         Span<NdArray<float, 3>> outPointsInShape, Span<int> outIndices) {
    const bool pointsFit = inPoints.size == outPointsInShape.size;
    VOKRA_CHECK(pointsFit, "inPoints.size() == outPointsInShape.size()", "Incorrect output size");
    const bool indicesFit = inPoints.size == outIndices.size;
    VOKRA_CHECK(indicesFit, "inPoints.size() == outIndices.size()", "Incorrect output size");
    // An output too short for the inside points would be written past its end.
    if (!pointsFit || !indicesFit) return 0;
    struct Dispatch {
        Span<const NdArray<float, 3>> in;
        const TransformRT& transform;
        Span<NdArray<float, 3>> outPoints;
        Span<int> outIndices;
        int operator()(const Sphere& s) const { return Select(InSphere{s}, in, transform, outPoints, outIndices); }
        int operator()(const Aabb& b) const { return Select(InAabb{b}, in, transform, outPoints, outIndices); }
        int operator()(const Obb& b) const { return Select(InObb{b}, in, transform, outPoints, outIndices); }
        int operator()(const Plane& p) const { return Select(InPlane{p}, in, transform, outPoints, outIndices); }
    };
    return std::visit(Dispatch{inPoints, transform, outPointsInShape, outIndices}, shape);
}

}  // namespace vokra
