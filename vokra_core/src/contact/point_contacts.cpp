// Point contacts against the analytic colliders (plane, sphere, box): an eight-lane candidate
// test over the points with the passing lanes packed to the front, then the costlier
// evaluation (square roots, divisions, the change into the collider frame) on full groups of
// eight staged candidates.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "simd8.h"
#include "vokra_core/geometry/contact_types.h"
#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/geometry/shapes.h"

namespace vokra {

namespace {

using details::F8;
using details::M8;
using details::V8;

using Vector3 = NdArray<float, 3>;

constexpr float kTinyLength = 1.1920929e-6f;  // ten single-precision epsilons

// For each 8-bit lane mask, the numbers of its set lanes in increasing order, then zeros.
constexpr std::array<std::array<int32_t, 8>, 256> MakePackTable() {
    // Mask 38 has bits 1, 2 and 5 set and gives {1, 2, 5, 0, 0, 0, 0, 0}. The zeros are valid lane
    // numbers, so a row can be used directly as a permutation.
    std::array<std::array<int32_t, 8>, 256> table{};
    for (int mask = 0; mask < 256; ++mask) {
        int n = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if ((mask >> lane) & 1) table[static_cast<size_t>(mask)][static_cast<size_t>(n++)] = lane;
        }
    }
    return table;
}
constexpr std::array<std::array<int32_t, 8>, 256> kPackTable = MakePackTable();

// A 3x3 matrix as its three rows, each lane-broadcast.
struct Matrix3 {
    Vector3 rows[3];

    V8 Apply(const V8& v) const {
        V8 out;
        // The pointers let the loop address the three output members by row number.
        F8* o[3] = {&out.x, &out.y, &out.z};
        for (int r = 0; r < 3; ++r) *o[r] = MulAdd(F8(rows[r][0]), v.x, MulAdd(F8(rows[r][1]), v.y, F8(rows[r][2]) * v.z));
        return out;
    }
};

// R^T as rows: row i of R^T is R e_i, the image of axis i.
Matrix3 InverseRotation(const Quaternion& q) {
    // Applied to x - translation, this takes a world point into the collider frame without forming
    // an inverse pose.
    return {{Rotate(q, {1, 0, 0}), Rotate(q, {0, 1, 0}), Rotate(q, {0, 0, 1})}};
}

V8 Broadcast(const Vector3& v) { return {F8(v[0]), F8(v[1]), F8(v[2])}; }

// The outputs of one call, grown so that every store of eight lanes at the current count fits.
struct Outputs {
    DynamicArray<int>& indices;
    DynamicArray<Vector3>& positions;
    SdfInfo& sdf;
};

// Candidates waiting for evaluation, as x, y and z rows.
struct Staging {
    // A group is added only while count is at most 63, and its stores always write eight lanes, so
    // they end at 71 at the latest. The last load of a flush starts at 64 at the latest and stays
    // within 72 too.
    static constexpr int kCapacity = 72;
    static constexpr int kFlushAt = 64;
    alignas(32) float x[kCapacity];
    alignas(32) float y[kCapacity];
    alignas(32) float z[kCapacity];
    int count = 0;
};

// Kind: M8 Candidate(const V8& x, V8& staged) const and
// void Evaluate(const V8& staged, V8& position, F8& distance, V8& normal) const.
template <typename Kind>
class Scan {
public:
    // Both arguments are kept by reference and must outlive the scan. The count is not reset, so
    // one object serves one Run.
    Scan(const Kind& kind, Outputs& out) : _kind(kind), _out(out) {}

    void Run(Span<const Vector3> points) {
        const auto n = static_cast<int32_t>(points.size);
        // The count never exceeds the number of points already scanned, so a full store of eight
        // indices at the count ends before n + 8, even when fewer lanes pass.
        const size_t room = static_cast<size_t>(n > 0 ? n : 0) + 8;
        // Results are written from entry 0: earlier contents of the output arrays are replaced,
        // not appended to.
        _out.indices.resize(room);
        _out.positions.resize(room);
        _out.sdf.resize(room);
        int32_t start = 0;
        // Eight consecutive points are read as 24 packed floats, which relies on the points lying
        // contiguously as x, y, z.
        for (; start + 8 <= n; start += 8) Group(points[static_cast<uint64_t>(start)].data(), start, 8);
        if (start < n) {
            // The disabled lanes hold NaN: every comparison fails there.
            alignas(32) float block[24];
            for (float& f : block) f = std::numeric_limits<float>::quiet_NaN();
            // With 11 points the loop above stops at 8; points 8 to 10 fill the first nine floats,
            // and lanes 3 to 7 remain disabled.
            for (int32_t i = start; i < n; ++i) {
                for (int k = 0; k < 3; ++k) block[3 * (i - start) + k] = points[static_cast<uint64_t>(i)][k];
            }
            Group(block, start, n - start);
        }
        // Candidates below the flush threshold are still staged here; without this call their
        // indices would have no position, distance or normal.
        Flush();
        const auto count = static_cast<size_t>(_count);
        _out.indices.resize(count);
        _out.positions.resize(count);
        _out.sdf.resize(count);
    }

private:
    void Group(const float* xyz, int32_t start, int lanes) {
        // All eight lanes are loaded whatever the lane count, which is why a short last group has
        // to arrive in a padded block.
        const V8 x = details::LoadInterleaved(xyz, 8);
        V8 staged;
        const M8 pass = _kind.Candidate(x, staged) & details::LanesBelow(lanes);
        const int mask = details::Bits(pass);
        if (mask == 0) return;
        const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPackTable[static_cast<size_t>(mask)].data()));
        // With start 16 and mask 38 this gives 17, 18, 21 and then 16 five times. Only three
        // entries are counted; the rest are overwritten by the next store or cut off by the final
        // resize. Passing lanes stay in order, so the indices come out ascending.
        const __m256i indices = _mm256_add_epi32(_mm256_set1_epi32(start), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(_out.indices.data() + _count), indices);
        // The same permutation packs the coordinates, so a staged candidate and its index keep the
        // same relative place. The stores are unaligned because the count can be any number.
        _mm256_storeu_ps(_staging.x + _staging.count, _mm256_permutevar8x32_ps(staged.x.v, order));
        _mm256_storeu_ps(_staging.y + _staging.count, _mm256_permutevar8x32_ps(staged.y.v, order));
        _mm256_storeu_ps(_staging.z + _staging.count, _mm256_permutevar8x32_ps(staged.z.v, order));
        const int passed = __builtin_popcount(static_cast<unsigned>(mask));
        _count += passed;
        _staging.count += passed;
        if (_staging.count >= Staging::kFlushAt) Flush();
    }

    // Evaluates the staged candidates into the entries that line up with their indices.
    void Flush() {
        // Indices are written at once but evaluation lags behind, so the staged candidates belong
        // to the last entries. With 70 contacts counted and 67 staged, evaluation starts at entry
        // 3.
        const int first = _count - _staging.count;
        for (int k = 0; k < _staging.count; k += 8) {
            // 67 staged candidates make eight full groups and one of three. The other lanes of the
            // last group hold leftovers, which are computed but not stored.
            const int lanes = _staging.count - k < 8 ? _staging.count - k : 8;
            const V8 staged{F8::Load(_staging.x + k), F8::Load(_staging.y + k), F8::Load(_staging.z + k)};
            V8 position, normal;
            F8 distance;
            _kind.Evaluate(staged, position, distance, normal);
            const auto entry = static_cast<size_t>(first + k);
            details::StoreInterleaved(position, _out.positions[entry].data(), lanes);
            details::StorePartial(distance, _out.sdf.distances.data() + entry, lanes);
            details::StoreInterleaved(normal, _out.sdf.normals[entry].data(), lanes);
        }
        _staging.count = 0;
    }

    const Kind& _kind;
    Outputs& _out;
    Staging _staging;
    int _count = 0;
};

struct PlaneKind {
    Vector3 normal;  // as stored: copied into every contact
    V8 worldNormal;
    F8 threshold;  // d_w + margin
    F8 worldDistance;
    V8 translation;
    Matrix3 toCollider;

    PlaneKind(const Plane& plane, const TransformRT& pose, float margin) : normal(plane.normal) {
        const Vector3 nw = Rotate(pose.rotation, plane.normal);
        // The point distance * normal lies on the plane only for a unit normal. For normal (0, 1,
        // 0), distance 2 and a pose that just lifts by 3, it lands at height 5, so dw is 5; a
        // margin of 0.1 makes the threshold 5.1.
        const Vector3 pw = TransformPoint(pose, {plane.distance * plane.normal[0], plane.distance * plane.normal[1],
                                                 plane.distance * plane.normal[2]});
        const float dw = nw[0] * pw[0] + nw[1] * pw[1] + nw[2] * pw[2];
        worldNormal = Broadcast(nw);
        worldDistance = F8(dw);
        threshold = F8(dw + margin);
        translation = Broadcast(pose.translation);
        toCollider = InverseRotation(pose.rotation);
    }

    M8 Candidate(const V8& x, V8& staged) const {
        staged = x;
        // The test is one-sided: a point any depth behind the plane passes.
        return Dot(worldNormal, x) <= threshold;
    }

    void Evaluate(const V8& x, V8& position, F8& distance, V8& n) const {
        position = toCollider.Apply(x - translation);
        // The distance is taken in the world frame, where a rigid pose leaves it unchanged, while
        // position and normal are given in the collider frame.
        distance = Dot(worldNormal, x) - worldDistance;
        n = Broadcast(normal);
    }
};

struct SphereKind {
    V8 worldCenter;
    F8 thresholdSqr;
    bool reachesAnything;
    V8 center;
    F8 radius;
    V8 translation;
    Matrix3 toCollider;

    SphereKind(const Sphere& sphere, const TransformRT& pose, float margin) {
        worldCenter = Broadcast(TransformPoint(pose, sphere.center));
        const float reach = sphere.radius + margin;
        // A negative reach squared would accept the points deep inside, which are not within it.
        reachesAnything = reach >= 0.0f;
        thresholdSqr = F8(reach * reach);
        center = Broadcast(sphere.center);
        radius = F8(sphere.radius);
        translation = Broadcast(pose.translation);
        toCollider = InverseRotation(pose.rotation);
    }

    M8 Candidate(const V8& x, V8& staged) const {
        staged = x;
        const V8 d = x - worldCenter;
        // Comparing squares leaves the square root to the candidates that pass.
        const M8 inside = Dot(d, d) <= thresholdSqr;
        return reachesAnything ? inside : M8{_mm256_setzero_ps()};
    }

    void Evaluate(const V8& x, V8& position, F8& distance, V8& n) const {
        position = toCollider.Apply(x - translation);
        const V8 delta = position - center;
        const F8 rho = Sqrt(Dot(delta, delta));
        distance = rho - radius;
        // At the centre no direction is defined, so +x stands in. The division still runs in those
        // lanes, but Select discards its result.
        const M8 degenerate = rho < F8(kTinyLength);
        n = Select(degenerate, V8{F8(1.0f), F8(0.0f), F8(0.0f)}, (F8(1.0f) / rho) * delta);
    }
};

struct BoxKind {
    Vector3 axes[3];  // in the collider frame
    Vector3 center;
    F8 half[3];
    F8 reach[3];  // h + margin
    V8 worldCenter;
    Matrix3 toBox;  // rows: the world axes

    BoxKind(const Obb& box, const TransformRT& pose, float margin) {
        for (int k = 0; k < 3; ++k) {
            // Axis k is column k of the box rotation. Rotated into the world and used as rows, the
            // axes turn an offset from the centre into box coordinates.
            axes[k] = {box.rotation[0][k], box.rotation[1][k], box.rotation[2][k]};
            toBox.rows[k] = Rotate(pose.rotation, axes[k]);
            half[k] = F8(box.halfExtents[k]);
            reach[k] = F8(box.halfExtents[k] + margin);
        }
        center = {box.center[0], box.center[1], box.center[2]};
        worldCenter = Broadcast(TransformPoint(pose, center));
    }

    M8 Candidate(const V8& x, V8& staged) const {
        // Unlike the plane and the sphere, the box stages box coordinates instead of world
        // positions, and Evaluate expects them.
        staged = toBox.Apply(x - worldCenter);
        // Each axis is tested alone, so the margin grows the box with square corners. With half
        // extents 1 and margin 0.1, (1.1, 1.1, 1.1) is on the limit, although its distance is
        // about 0.17.
        return (Abs(staged.x) <= reach[0]) & (Abs(staged.y) <= reach[1]) & (Abs(staged.z) <= reach[2]);
    }

    void Evaluate(const V8& l, V8& position, F8& distance, V8& n) const {
        const F8 lk[3] = {l.x, l.y, l.z};
        F8 g[3];
        // The gap to the nearer face on each axis, negative beyond it. The smallest is
        // non-negative exactly when the point is inside or on the surface.
        for (int k = 0; k < 3; ++k) g[k] = half[k] - Abs(lk[k]);
        const F8 m = Min(Min(g[0], g[1]), g[2]);
        // The first axis whose gap is the smallest.
        const M8 isX = g[0] == m;
        // Ties go to the earlier axis, so exactly one of the three masks is set per lane and the
        // face normal has one non-zero component.
        const M8 isY = AndNot(isX, g[1] == m);
        const M8 isZ = AndNot(isX | isY, M8{_mm256_castsi256_ps(_mm256_set1_epi32(-1))});
        const F8 chosen = Select(isX, l.x, Select(isY, l.y, l.z));
        const F8 sign = Select(chosen >= F8(0.0f), F8(1.0f), F8(-1.0f));
        const M8 inside = m >= F8(0.0f);
        const M8 onAxis[3] = {isX, isY, isZ};
        F8 p[3];
        for (int k = 0; k < 3; ++k) {
            const F8 clamped = Max(-half[k], Min(lk[k], half[k]));
            // Inside, only the chosen coordinate moves, to its face; outside, clamping gives the
            // closest point. With half extents (1, 2, 3), (0.8, 0, 0) goes to (1, 0, 0) at
            // distance -0.2, and (1.3, 2.4, 0) goes to (1, 2, 0) at distance 0.5 with normal (0.6,
            // 0.8, 0).
            p[k] = Select(inside, Select(onAxis[k], sign * half[k], lk[k]), clamped);
        }
        const V8 offset{l.x - p[0], l.y - p[1], l.z - p[2]};
        const F8 length = Sqrt(Dot(offset, offset));
        distance = Select(inside, -length, length);
        // Inside distances are zero or negative, so every inside lane takes the face normal; so do
        // outside points too close to the surface for a reliable division.
        const M8 useFace = distance < F8(kTinyLength);
        const V8 face{Keep(isX, sign), Keep(isY, sign), Keep(isZ, sign)};
        const V8 local = Select(useFace, face, (F8(1.0f) / distance) * offset);
        position = Broadcast(center);
        n = V8{};
        const F8 localK[3] = {local.x, local.y, local.z};
        for (int k = 0; k < 3; ++k) {
            // Summing along the box axes from the centre gives the collider-frame position
            // directly from box coordinates, so the pose is not needed again.
            position = position + lk[k] * Broadcast(axes[k]);
            n = n + localK[k] * Broadcast(axes[k]);
        }
    }
};

template <typename Kind>
void RunScan(const Kind& kind, Span<const Vector3> points, DynamicArray<int>& indices, DynamicArray<Vector3>& positions,
             SdfInfo& sdf) {
    Outputs out{indices, positions, sdf};
    Scan<Kind>(kind, out).Run(points);
}

}  // namespace

template <>
void FindPointContactsT<Plane>(Span<const NdArray<float, 3>> points, const Plane* collider,
                               const ContactDetectionParams& params, const TransformRT& pose,
                               DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                               SdfInfo& sdfInfo, bool& normalsAreUnit) {
    // For a plane this holds only if its stored normal has unit length, since that normal is
    // copied unchanged into each contact.
    normalsAreUnit = true;
    // The temporary kind lives until the call returns, which covers the reference the scan keeps.
    RunScan(PlaneKind(*collider, pose, params.contactMargin), points, contactIndices, contactPositions, sdfInfo);
}

template <>
void FindPointContactsT<Sphere>(Span<const NdArray<float, 3>> points, const Sphere* collider,
                                const ContactDetectionParams& params, const TransformRT& pose,
                                DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                                SdfInfo& sdfInfo, bool& normalsAreUnit) {
    normalsAreUnit = true;
    RunScan(SphereKind(*collider, pose, params.contactMargin), points, contactIndices, contactPositions, sdfInfo);
}

template <>
void FindPointContactsT<Obb>(Span<const NdArray<float, 3>> points, const Obb* collider,
                             const ContactDetectionParams& params, const TransformRT& pose,
                             DynamicArray<int>& contactIndices, DynamicArray<NdArray<float, 3>>& contactPositions,
                             SdfInfo& sdfInfo, bool& normalsAreUnit) {
    // The normals are sums over the box axes, so their length is one only if the columns of the
    // box rotation are orthonormal.
    normalsAreUnit = true;
    RunScan(BoxKind(*collider, pose, params.contactMargin), points, contactIndices, contactPositions, sdfInfo);
}

}  // namespace vokra
