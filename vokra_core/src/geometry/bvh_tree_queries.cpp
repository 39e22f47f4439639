#include <algorithm>
#include <typeinfo>
#include <type_traits>
#include <utility>

#include "bv_ops.h"
#include "element_distance.h"
#include "vokra_core/geometry/bvh_tree.h"

namespace vokra {

// The overlap queries descend into the left child by recursion and continue with the right
// child in the same call, so the recursion is no deeper than the tree.

template <typename Bv>
void BvhTree<Bv>::Query(const Bv& volume, const std::function<void(int)>& callback) const {
    if (_nodes.empty()) return;
    QueryNode(volume, kRootNode, callback);
}

template <typename Bv>
void BvhTree<Bv>::QueryNode(const Bv& volume, int node, const std::function<void(int)>& callback) const {
    while (true) {
        const Node& n = GetNode(node);
        if (!details::Overlap(n.bv, volume)) return;
        if (n.isLeaf) {
            for (int32_t element : GetElements(n)) {
                if (details::Overlap(_object->GetBv(element), volume)) callback(element);
            }
            return;
        }
        QueryNode(volume, n.children[0], callback);
        node = n.children[1];
    }
}

template <typename Bv>
void BvhTree<Bv>::Intersect(const BvhTree& other, const std::function<void(int, int)>& callback) const {
    if (_nodes.empty() || other._nodes.empty()) return;
    IntersectNodes(other, kRootNode, kRootNode, callback);
}

template <typename Bv>
void BvhTree<Bv>::IntersectNodes(const BvhTree& other, int a, int b, const std::function<void(int, int)>& callback) const {
    while (true) {
        const Node& na = GetNode(a);
        const Node& nb = other.GetNode(b);
        if (!details::Overlap(na.bv, nb.bv)) return;
        if (na.isLeaf && nb.isLeaf) {
            for (int32_t e : GetElements(na)) {
                const Bv ve = _object->GetBv(e);
                for (int32_t f : other.GetElements(nb)) {
                    if (details::Overlap(ve, other._object->GetBv(f))) callback(e, f);
                }
            }
            return;
        }
        if (na.isLeaf) {
            IntersectNodes(other, a, nb.children[0], callback);
            b = nb.children[1];
        } else if (nb.isLeaf) {
            IntersectNodes(other, na.children[0], b, callback);
            a = na.children[1];
        } else {
            IntersectNodes(other, na.children[0], nb.children[0], callback);
            IntersectNodes(other, na.children[0], nb.children[1], callback);
            IntersectNodes(other, na.children[1], nb.children[0], callback);
            a = na.children[1];
            b = nb.children[1];
        }
    }
}

namespace {

// Keeps an element that is nearer than the best, or as near with a smaller index.
inline void Consider(int element, float d, int& best, float& bestDistance) {
    if (d < bestDistance || (d == bestDistance && element < best)) {
        best = element;
        bestDistance = d;
    }
}

// The element distances of a search from one point: the object's own, or, for the two mesh
// kinds whose distance is known, the same kernels inline, read through the same connectivity
// and coordinates, without a virtual call per element. Distance measures one element; Leaf
// considers every element of a leaf.
template <typename Bv>
struct ObjectMeasure {
    const BvhObject<Bv>* object;
    Simd4f point;
    float Distance(int element) const { return object->VGetDistanceSqr(point, element)[0]; }
    void Leaf(Span<const int32_t> elements, int& best, float& bestDistance) const {
        for (int32_t element : elements) Consider(element, Distance(element), best, bestDistance);
    }
};

struct TetrahedronMeasure {
    Span<const NdArray<float, 3>> coordinates;
    const int32_t* connectivity;
    __m128 p;
    float Distance(int element) const {
        return details::TetrahedronElementDistanceSqr(p, coordinates, connectivity, element);
    }
    void Leaf(Span<const int32_t> elements, int& best, float& bestDistance) const {
        for (int32_t element : elements) Consider(element, Distance(element), best, bestDistance);
    }
};

// Triangles are measured eight at a time, with the eight-lane kernel that rounds as the
// four-lane one does; a leaf's last one or two alone, each after a test of its box that skips
// one which cannot be nearer than the best.
struct TriangleMeasure {
    Span<const NdArray<float, 3>> coordinates;
    const int32_t* connectivity;
    __m128 p;
    details::Vector8 p8;

    TriangleMeasure(Span<const NdArray<float, 3>> coordinates, const int32_t* connectivity, __m128 point)
        : coordinates(coordinates), connectivity(connectivity), p(point) {
        p8 = {_mm256_set1_ps(details::Lane0(p)), _mm256_set1_ps(_mm_cvtss_f32(_mm_shuffle_ps(p, p, 1))),
              _mm256_set1_ps(_mm_cvtss_f32(_mm_shuffle_ps(p, p, 2)))};
    }

    __m128 Corner(int element, int corner) const {
        return details::LoadPoint(coordinates, static_cast<size_t>(connectivity[3 * static_cast<size_t>(element) + corner]));
    }
    float Distance(int element) const {
        return details::Lane0(details::PointTriangleDistanceSqr(p, Corner(element, 0), Corner(element, 1), Corner(element, 2)));
    }
    void Leaf(Span<const int32_t> elements, int& best, float& bestDistance) const {
        size_t k = 0;
        for (; k + 2 < elements.size; k += 8) {
            const size_t count = std::min<size_t>(8, elements.size - k);
            __m128 corners[3][8];
            for (size_t i = 0; i < 8; ++i) {
                // Lanes past the leaf's end measure its first triangle again, unread.
                const int element = elements[k + (i < count ? i : 0)];
                for (int c = 0; c < 3; ++c) corners[c][i] = Corner(element, c);
            }
            alignas(32) float distances[8];
            _mm256_store_ps(distances, details::PointTriangleDistanceSqr8(p8, details::Transpose8(corners[0]),
                                                                          details::Transpose8(corners[1]),
                                                                          details::Transpose8(corners[2])));
            for (size_t i = 0; i < count; ++i) Consider(elements[k + i], distances[i], best, bestDistance);
        }
        for (; k < elements.size; ++k) {
            const int element = elements[k];
            const __m128 a = Corner(element, 0), b = Corner(element, 1), c = Corner(element, 2);
            const __m128 lo = _mm_min_ps(_mm_min_ps(a, b), c), hi = _mm_max_ps(_mm_max_ps(a, b), c);
            // The bound is at most the distance, so a triangle beyond the best is not nearer.
            if (details::LowerBoundSqr(lo, hi, p) > bestDistance) continue;
            Consider(element, details::Lane0(details::PointTriangleDistanceSqr(p, a, b, c)), best, bestDistance);
        }
    }
};

// Nodes waiting to be searched on one search's own stack; a deeper tree continues by recursion.
constexpr int kPendingNodes = 64;

}  // namespace

template <typename Bv>
int BvhTree<Bv>::FindClosest(const NdArray<float, 3>& point, float* distance) const {
    return VFindClosest(details::ToSimd4f(details::LoadPoint(point)), distance);
}

template <typename Bv>
int BvhTree<Bv>::VFindClosest(Simd4f point, float* distance) const {
    if (_nodes.empty()) return kInvalidIndex;
    int best = 0;
    float bestDistance = 0.0f;
    auto search = [&](const auto& measure) {
        bestDistance = measure.Distance(0);
        FindClosestOnNode(kRootNode, point, measure, best, bestDistance);
    };
    if constexpr (std::is_same_v<Bv, Aabb>) {
        // The exact type: a class derived from these may measure otherwise.
        const std::type_info& kind = typeid(*_object);
        if (kind == typeid(TriangularMeshBvhObject)) {
            const auto& mesh = static_cast<const TriangularMeshBvhObject&>(*_object);
            search(TriangleMeasure(mesh.GetCoordinates(), mesh.GetMesh()._connectivity.data(), details::Load(point)));
        } else if (kind == typeid(TetrahedralMeshBvhObject)) {
            const auto& mesh = static_cast<const TetrahedralMeshBvhObject&>(*_object);
            search(TetrahedronMeasure{mesh.GetCoordinates(), mesh.GetMesh()._connectivity.data(), details::Load(point)});
        } else {
            search(ObjectMeasure<Bv>{_object, point});
        }
    } else {
        search(ObjectMeasure<Bv>{_object, point});
    }
    if (distance != nullptr) *distance = bestDistance;
    return best;
}

// Nearest first: of an inner node's children the one with the smaller bound is searched first
// and the other is kept with its bound, which is tested again when its turn comes, so that a
// near element found meanwhile prunes it. Equally near elements go to the smallest index
// whatever the order of the search, so the answer is the one a search of every element in
// index order gives; that keeps element 0 among the nearest, and the smaller index of two in
// one leaf.
template <typename Bv>
template <typename Measure>
void BvhTree<Bv>::FindClosestOnNode(int node, Simd4f point, const Measure& measure, int& best,
                                    float& bestDistance) const {
    const __m128 p = details::Load(point);
    struct Pending {
        int node;
        float bound;
    };
    Pending pending[kPendingNodes];
    int count = 0;
    float bound = details::LowerBoundSqr(GetNode(node).bv, p);
    while (true) {
        // A subtree whose bound equals the best distance may hold an equally near element of a
        // smaller index; a NaN bound prunes.
        if (bestDistance >= bound) {
            const Node& n = GetNode(node);
            if (!n.isLeaf) {
                int nearChild = n.children[0], farChild = n.children[1];
                float nearBound = 0.0f, farBound = 0.0f;
                details::LowerBoundsSqr(GetNode(nearChild).bv, GetNode(farChild).bv, p, nearBound, farBound);
                if (farBound < nearBound) {
                    std::swap(nearChild, farChild);
                    std::swap(nearBound, farBound);
                }
                // The right child of the next node is read next and may lie anywhere; the left
                // one follows its parent.
                const Node& next = GetNode(nearChild);
                if (!next.isLeaf) _mm_prefetch(reinterpret_cast<const char*>(&GetNode(next.children[1])), _MM_HINT_T0);
                if (bestDistance >= farBound) {
                    if (count < kPendingNodes) {
                        pending[count++] = {farChild, farBound};
                    } else {
                        FindClosestOnNode(farChild, point, measure, best, bestDistance);
                    }
                }
                node = nearChild;
                bound = nearBound;
                continue;
            }
            measure.Leaf(GetElements(n), best, bestDistance);
        }
        if (count == 0) return;
        --count;
        node = pending[count].node;
        bound = pending[count].bound;
    }
}

template class BvhTree<Aabb>;
template class BvhTree<Sphere>;

}  // namespace vokra
