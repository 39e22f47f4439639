#include <typeinfo>
#include <type_traits>
#include <utility>

#include "bv_ops.h"
#include "element_distance.h"
#include "vokra_core/geometry/bvh_tree.h"

namespace vokra {

// The overlap queries descend into the left child by recursion and continues with the right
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

// The element distances of the search: the object's own, or, for the two mesh kinds whose
// distance is known, the same kernels inline, read through the same connectivity and
// coordinates, without a virtual call per element.
template <typename Bv>
struct ObjectDistance {
    const BvhObject<Bv>* object;
    float operator()(__m128 p, int element) const { return object->VGetDistanceSqr(details::ToSimd4f(p), element)[0]; }
};

struct TriangleDistance {
    Span<const NdArray<float, 3>> coordinates;
    const int32_t* connectivity;
    float operator()(__m128 p, int element) const {
        return details::TriangleElementDistanceSqr(p, coordinates, connectivity, element);
    }
};

struct TetrahedronDistance {
    Span<const NdArray<float, 3>> coordinates;
    const int32_t* connectivity;
    float operator()(__m128 p, int element) const {
        return details::TetrahedronElementDistanceSqr(p, coordinates, connectivity, element);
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
        bestDistance = measure(details::Load(point), 0);
        FindClosestOnNode(kRootNode, point, measure, best, bestDistance);
    };
    if constexpr (std::is_same_v<Bv, Aabb>) {
        // The exact type: a class derived from these may measure otherwise.
        const std::type_info& kind = typeid(*_object);
        if (kind == typeid(TriangularMeshBvhObject)) {
            const auto& mesh = static_cast<const TriangularMeshBvhObject&>(*_object);
            search(TriangleDistance{mesh.GetCoordinates(), mesh.GetMesh()._connectivity.data()});
        } else if (kind == typeid(TetrahedralMeshBvhObject)) {
            const auto& mesh = static_cast<const TetrahedralMeshBvhObject&>(*_object);
            search(TetrahedronDistance{mesh.GetCoordinates(), mesh.GetMesh()._connectivity.data()});
        } else {
            search(ObjectDistance<Bv>{_object});
        }
    } else {
        search(ObjectDistance<Bv>{_object});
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
template <typename Distance>
void BvhTree<Bv>::FindClosestOnNode(int node, Simd4f point, const Distance& distance, int& best,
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
                float nearBound = details::LowerBoundSqr(GetNode(nearChild).bv, p);
                float farBound = details::LowerBoundSqr(GetNode(farChild).bv, p);
                if (farBound < nearBound) {
                    std::swap(nearChild, farChild);
                    std::swap(nearBound, farBound);
                }
                if (bestDistance >= farBound) {
                    if (count < kPendingNodes) {
                        pending[count++] = {farChild, farBound};
                    } else {
                        FindClosestOnNode(farChild, point, distance, best, bestDistance);
                    }
                }
                node = nearChild;
                bound = nearBound;
                continue;
            }
            for (int32_t element : GetElements(n)) {
                const float d = distance(p, element);
                if (d < bestDistance || (d == bestDistance && element < best)) {
                    best = element;
                    bestDistance = d;
                }
            }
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
