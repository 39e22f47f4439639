#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "vokra_core/geometry/bvh_object.h"
#include "vokra_core/geometry/bvh_tree.h"
#include "vokra_core/geometry/mesh_math.h"
#include "vokra_core/geometry/triangular_mesh.h"
#include "vokra_core/utils/parallel_for.h"

namespace vokra {

namespace {

using details::Vector3;

// What the ray test needs of every triangle, computed once before any ray is cast, in one cache
// line per triangle: a ray reads a few triangles of all. Per triangle: its plane (normal and
// offset -(normal . barycenter)), its first corner, its edge pair P1 - P0, P2 - P0 and the
// inverse of their Gram matrix, whose two off-diagonal entries are one.
struct alignas(64) RayTarget {
    float nx, ny, nz, offset, ox, oy, oz, e1x, e1y, e1z, e2x, e2y, e2z, g00, g01, g11;
};
static_assert(sizeof(RayTarget) == 64, "one cache line per triangle");

class RayTargets {
public:
    explicit RayTargets(const TriangularMesh& mesh) : _count(mesh._connectivity.size() / 3) {
        _targets.resize(_count);
        _sliver.resize(_count);
        for (size_t t = 0; t < _count; ++t) {
            const int32_t* n = &mesh._connectivity[3 * t];
            const Vector3& p0 = mesh._coordinates[n[0]];
            const Vector3 e1 = details::Sub(mesh._coordinates[n[1]], p0);
            const Vector3 e2 = details::Sub(mesh._coordinates[n[2]], p0);
            const float d = details::Dot(e1, e1), e = details::Dot(e1, e2), f = details::Dot(e2, e2);
            const float g = d * f - e * e;
            const Vector3& normal = mesh._elementNormals[t];
            _targets[t] = {normal[0], normal[1], normal[2], -details::Dot(normal, mesh._elementBarycenters[t]),
                           p0[0],     p0[1],     p0[2],     e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], f / g, -e / g, d / g};
            _sliver[t] = IsSliver(d, f, details::Dot(details::Sub(e2, e1), details::Sub(e2, e1)), g) ? 1 : 0;
        }
    }

    size_t Count() const { return _count; }
    const RayTarget& Get(size_t t) const { return _targets[t]; }
    // A triangle so thin that rounding may put its hits far outside its box: every ray tests it.
    bool IsSliver(size_t t) const { return _sliver[t] != 0; }

private:
    // Rounding moves a computed hit point by about the longest edge over the smallest height
    // times the rounding of the coordinates; past a ratio of 1000 that could leave the grown box.
    // With squared edge lengths d, f, third and g = d f - e^2, that ratio squared is
    // longest^2 / g.
    static bool IsSliver(float d, float f, float third, float g) {
        const double longest = std::max({d, f, third});
        return !(std::isfinite(d / g) && std::isfinite(f / g) && longest * longest <= 1e6 * double(g));
    }

    size_t _count;
    DynamicArray<RayTarget> _targets;
    DynamicArray<uint8_t> _sliver;
};

// Whether the ray from c along n meets triangle j: inside when b1 > 0, b2 > 0 and b1 + b2 <= 1,
// so a hit exactly on the edge between j's second and third node counts and one on the other
// two edges or a vertex does not.
bool Hits(const RayTarget& j, const Vector3& c, const Vector3& n) {
    const float u = j.nx * n[0] + j.ny * n[1] + j.nz * n[2];
    if (std::fabs(u) < 1e-9f) return false;
    const float s = -((j.nx * c[0] + j.ny * c[1] + j.nz * c[2]) + j.offset) / u;
    if (s < 0.0f) return false;
    const float rx = (c[0] + s * n[0]) - j.ox;
    const float ry = (c[1] + s * n[1]) - j.oy;
    const float rz = (c[2] + s * n[2]) - j.oz;
    const float r1 = j.e1x * rx + j.e1y * ry + j.e1z * rz;
    const float r2 = j.e2x * rx + j.e2y * ry + j.e2z * rz;
    const float b1 = j.g00 * r1 + j.g01 * r2;
    const float b2 = j.g01 * r1 + j.g11 * r2;
    return b1 > 0.0f && b2 > 0.0f && b1 + b2 <= 1.0f;
}

// Boxes are grown by this share of their size and of their distance from the origin before a
// ray is tested against them, so that a hit the test above counts never lies outside the box of
// its triangle for rounding.
constexpr float kBoxGrowth = 1e-3f;

Aabb Grown(const Aabb& box) {
    float reach = 0.0f;
    for (int a = 0; a < 3; ++a) {
        reach = std::max({reach, std::fabs(box.min[a]), std::fabs(box.max[a]), box.max[a] - box.min[a]});
    }
    const float grow = 2.0f * kBoxGrowth * reach;
    return Aabb({box.min[0] - grow, box.min[1] - grow, box.min[2] - grow}, {box.max[0] + grow, box.max[1] + grow, box.max[2] + grow});
}

// A ray from an origin, with the reciprocal of its direction; a zero component is replaced by
// a tiny one of the same sign, so that every reciprocal is finite and a slab the ray runs along
// either holds the origin for every t or for none.
struct Ray {
    __m128 origin;
    __m128 inverse;

    Ray(const Vector3& c, const Vector3& n) {
        float inverse3[3];
        for (int a = 0; a < 3; ++a) {
            const float d = n[a] != 0.0f ? n[a] : std::copysign(1e-30f, n[a]);
            inverse3[a] = 1.0f / d;
        }
        origin = _mm_setr_ps(c[0], c[1], c[2], 0.0f);
        inverse = _mm_setr_ps(inverse3[0], inverse3[1], inverse3[2], 0.0f);
    }

    // Whether the ray, for t >= 0, meets the closed box. An axis on which the box is not a
    // number constrains nothing: such a box (the union with a triangle that is not a number)
    // may still hold triangles a ray hits.
    bool Meets(const Aabb& box) const {
        const __m128 t0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box.min.data()), origin), inverse);
        const __m128 t1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box.max.data()), origin), inverse);
        const __m128 unknown = _mm_cmpunord_ps(t0, t1);
        const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
        const __m128 lo = _mm_blendv_ps(_mm_min_ps(t0, t1), _mm_sub_ps(_mm_setzero_ps(), infinity), unknown);
        const __m128 hi = _mm_blendv_ps(_mm_max_ps(t0, t1), infinity, unknown);
        // The fourth lanes: 0 from the origin's lane times 0 from the inverse's, no constraint.
        const __m128 near = _mm_max_ps(_mm_max_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 0, 2, 1))),
                                       _mm_max_ps(_mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 1, 0, 2)), _mm_setzero_ps()));
        const __m128 far = _mm_min_ps(hi, _mm_min_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 0, 2, 1)),
                                                     _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 1, 0, 2))));
        return _mm_comile_ss(near, far);
    }
};

// The ray parity of every triangle: how many other triangles the ray from its barycenter along
// its normal crosses, counted by the test above against the triangles whose grown boxes a BVH
// finds on the ray (and against every sliver), which are all the triangles it can count.
class CrossingCounter {
public:
    CrossingCounter(const TriangularMesh& mesh, const RayTargets& targets)
        : _mesh(mesh),
          _targets(targets),
          // The mesh outlives the counter: the object only borrows it.
          _object(std::shared_ptr<const TriangularMesh>(std::shared_ptr<const TriangularMesh>(), &mesh),
                  Span<const NdArray<float, 3>>()),
          _tree(&_object, BvhTreeParams()) {
        // The tree serves these rays alone: its boxes are grown in place.
        for (int node = 0; node < _tree.GetNodeCount(); ++node) _tree.GetNode(node).bv = Grown(_tree.GetNode(node).bv);
        for (size_t t = 0; t < targets.Count(); ++t) {
            if (targets.IsSliver(t)) _slivers.push_back(static_cast<int32_t>(t));
        }
    }

    int32_t Count(size_t i) const {
        const Vector3& c = _mesh._elementBarycenters[i];
        const Vector3& n = _mesh._elementNormals[i];
        // A zero normal makes every u zero, and a ray that is not a number fails every test:
        // such a ray counts nothing.
        if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) return 0;
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(c[a]) || !std::isfinite(n[a])) return 0;
        }
        int32_t crossings = 0;
        auto test = [&](int32_t j) {
            if (static_cast<size_t>(j) != i && Hits(_targets.Get(static_cast<size_t>(j)), c, n)) ++crossings;
        };
        for (int32_t j : _slivers) test(j);
        const Ray ray(c, n);
        // The tree is at most BvhTreeParams().maxDepth deep: one pending node per level.
        int32_t pending[64];
        int count = 0;
        int32_t node = BvhTree<Aabb>::kRootNode;
        while (true) {
            const BvhTree<Aabb>::Node& current = _tree.GetNode(node);
            if (ray.Meets(current.bv)) {
                if (!current.isLeaf) {
                    pending[count++] = current.children[1];
                    node = current.children[0];
                    continue;
                }
                for (int32_t j : _tree.GetElements(current)) {
                    if (!_targets.IsSliver(static_cast<size_t>(j))) test(j);
                }
            }
            if (count == 0) return crossings;
            node = pending[--count];
        }
    }

private:
    const TriangularMesh& _mesh;
    const RayTargets& _targets;
    TriangularMeshBvhObject _object;
    BvhTree<Aabb> _tree;
    DynamicArray<int32_t> _slivers;
};

// The triangles across each edge used by exactly two triangles (-1 elsewhere), three slots per
// triangle, and whether the two run along that edge the same way, so that one is wound against
// the other. A triangle with an edge used once or more than twice, or with a repeated node, is
// open.
struct EdgeNeighbours {
    DynamicArray<int32_t> across;
    DynamicArray<uint8_t> sameWay;
    DynamicArray<uint8_t> open;
};

// Through the node-to-triangle rows of the mesh, which swapping a triangle's nodes leaves as
// they were.
EdgeNeighbours FindEdgeNeighbours(const TriangularMesh& mesh, size_t count) {
    const DynamicArray<int32_t>& connectivity = mesh._connectivity;
    const DynamicArray<int32_t>& rows = mesh._nodeToElements;
    EdgeNeighbours result;
    result.across.resize(3 * count);
    result.sameWay.resize(3 * count);
    result.open.resize(count);
    for (size_t t = 0; t < count; ++t) {
        for (size_t c = 0; c < 3; ++c) {
            const size_t slot = 3 * t + c;
            const int32_t a = connectivity[slot], b = connectivity[3 * t + (c + 1) % 3];
            result.across[slot] = -1;
            if (a == b) {
                result.open[t] = 1;
                continue;
            }
            int32_t other = -1, users = 0;
            int32_t way = 0;
            for (int32_t k = rows[size_t(a)]; k < rows[size_t(a) + 1]; ++k) {
                const int32_t e = rows[size_t(k)];
                if (static_cast<size_t>(e) == t) continue;
                const int32_t* nodes = &connectivity[3 * size_t(e)];
                for (int p = 0; p < 3; ++p) {
                    // Node a of triangle e followed by b: e runs the edge as t does.
                    if (nodes[p] != a) continue;
                    if (nodes[(p + 1) % 3] == b || nodes[(p + 2) % 3] == b) {
                        ++users;
                        other = e;
                        way = nodes[(p + 1) % 3] == b ? 1 : 0;
                    }
                    break;
                }
            }
            if (users == 1) {
                result.across[slot] = other;
                result.sameWay[slot] = static_cast<uint8_t>(way);
            } else {
                result.open[t] = 1;
            }
        }
    }
    return result;
}

// Per triangle: its closed, orientable component (-1 for every other triangle) and whether it is
// wound against the component's first triangle once the component is wound consistently.
struct OrientableComponents {
    DynamicArray<int32_t> component;
    DynamicArray<uint8_t> reversed;
    int32_t count = 0;
};

OrientableComponents FindOrientableComponents(const EdgeNeighbours& neighbours, size_t count) {
    OrientableComponents result;
    result.component.resize(count);
    result.reversed.resize(count);
    DynamicArray<uint8_t> seen;
    seen.resize(count);
    DynamicArray<int32_t> members;
    for (size_t first = 0; first < count; ++first) {
        if (seen[first]) continue;
        members.clear();
        members.push_back(static_cast<int32_t>(first));
        seen[first] = 1;
        bool closedAndOrientable = true;
        for (size_t k = 0; k < members.size(); ++k) {
            const auto t = static_cast<size_t>(members[k]);
            closedAndOrientable = closedAndOrientable && !neighbours.open[t];
            for (size_t c = 0; c < 3; ++c) {
                const int32_t other = neighbours.across[3 * t + c];
                if (other < 0) {
                    closedAndOrientable = false;
                    continue;
                }
                const uint8_t wanted = result.reversed[t] ^ neighbours.sameWay[3 * t + c];
                if (!seen[static_cast<size_t>(other)]) {
                    seen[static_cast<size_t>(other)] = 1;
                    result.reversed[static_cast<size_t>(other)] = wanted;
                    members.push_back(other);
                } else if (result.reversed[static_cast<size_t>(other)] != wanted) {
                    closedAndOrientable = false;  // a Moebius band or a Klein bottle
                }
            }
        }
        const int32_t id = closedAndOrientable ? result.count++ : -1;
        for (int32_t t : members) result.component[static_cast<size_t>(t)] = id;
    }
    return result;
}

// Which way each closed, orientable component faces: the majority of its triangles' rays,
// where a ray that meets the surface an even number of times says its triangle faces out.
// Rays through an edge or a vertex of another triangle may be miscounted; the majority is not.
// A tie goes to the sign of the enclosed volume; a component without a single ray keeps the
// parity of its triangles. Returns, per component, 1 when its first triangle's winding faces
// out, 0 when it faces in, -1 when the parity decides.
DynamicArray<int8_t> ComponentFacing(const TriangularMesh& mesh, const OrientableComponents& components,
                                     const DynamicArray<int32_t>& crossings) {
    DynamicArray<int64_t> votes, voters;
    DynamicArray<double> volumes;
    votes.resize(static_cast<size_t>(components.count));
    voters.resize(static_cast<size_t>(components.count));
    volumes.resize(static_cast<size_t>(components.count));
    for (size_t t = 0; t < components.component.size(); ++t) {
        const int32_t id = components.component[t];
        if (id < 0) continue;
        const int32_t* n = &mesh._connectivity[3 * t];
        const Vector3& a = mesh._coordinates[n[0]];
        const Vector3& b = mesh._coordinates[n[1]];
        const Vector3& c = mesh._coordinates[n[2]];
        const double volume = double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
                              double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
                              double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
        volumes[static_cast<size_t>(id)] += components.reversed[t] ? -volume : volume;
        const Vector3& normal = mesh._elementNormals[t];
        if (normal[0] == 0.0f && normal[1] == 0.0f && normal[2] == 0.0f) continue;
        const bool facesOut = crossings[t] % 2 == 0;
        votes[static_cast<size_t>(id)] += facesOut == !components.reversed[t] ? 1 : -1;
        ++voters[static_cast<size_t>(id)];
    }
    DynamicArray<int8_t> facing;
    facing.resize(static_cast<size_t>(components.count));
    for (size_t id = 0; id < facing.size(); ++id) {
        if (voters[id] == 0) {
            facing[id] = -1;
        } else if (votes[id] != 0) {
            facing[id] = votes[id] > 0 ? 1 : 0;
        } else {
            facing[id] = volumes[id] >= 0.0 ? 1 : 0;
        }
    }
    return facing;
}

}  // namespace

// Each triangle's ray parity decides for itself, except on closed, consistently orientable
// components of the surface, where it is a vote: a ray that passes exactly through an edge or a
// vertex can be counted twice or not at all, and one such ray would leave its triangle facing in
// on a surface that has an outside.
void TriangularMesh::EnsureOutwardNormals() {
    const size_t count = _connectivity.size() / 3;
    if (count == 0) return;
    const RayTargets targets(*this);
    DynamicArray<int32_t> crossings;
    crossings.resize(count);
    {
        const CrossingCounter counter(*this, targets);
        ParallelForRange("EnsureOutwardNormals", 0, static_cast<int>(count), 256, kMaxParallelBatch,
                         [&](int first, int last) {
                             for (int i = first; i < last; ++i) crossings[size_t(i)] = counter.Count(size_t(i));
                         });
    }
    const OrientableComponents components = FindOrientableComponents(FindEdgeNeighbours(*this, count), count);
    const DynamicArray<int8_t> facing = ComponentFacing(*this, components, crossings);
    // A flipped triangle is flipped in every array that holds its nodes, so that the node and
    // active-node connectivities keep describing the same triangles.
    for (size_t t = 0; t < count; ++t) {
        const int32_t id = components.component[t];
        const int8_t out = id >= 0 ? facing[static_cast<size_t>(id)] : -1;
        const bool flip = out < 0 ? crossings[t] % 2 != 0 : components.reversed[t] != (out == 0);
        if (!flip) continue;
        _elementNormals[t] = details::Scale(-1.0f, _elementNormals[t]);
        std::swap(_connectivity[3 * t + 1], _connectivity[3 * t + 2]);
        std::swap(_connectivityActiveNodes[3 * t + 1], _connectivityActiveNodes[3 * t + 2]);
    }
}

}  // namespace vokra
