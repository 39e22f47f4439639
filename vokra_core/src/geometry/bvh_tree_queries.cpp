#include "bv_ops.h"
#include "vokra_core/geometry/bvh_tree.h"

namespace vokra {

// Each recursive query descends into the left child by recursion and continues with the right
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

template <typename Bv>
int BvhTree<Bv>::FindClosest(const NdArray<float, 3>& point, float* distance) const {
    return VFindClosest(details::ToSimd4f(details::LoadPoint(point)), distance);
}

template <typename Bv>
int BvhTree<Bv>::VFindClosest(Simd4f point, float* distance) const {
    if (_nodes.empty()) return kInvalidIndex;
    int best = 0;
    float bestDistance = _object->VGetDistanceSqr(point, 0)[0];
    FindClosestOnNode(kRootNode, point, best, bestDistance);
    if (distance != nullptr) *distance = bestDistance;
    return best;
}

template <typename Bv>
void BvhTree<Bv>::FindClosestOnNode(int node, Simd4f point, int& best, float& bestDistance) const {
    const __m128 p = details::Load(point);
    while (true) {
        const Node& n = GetNode(node);
        // Strictly greater: a NaN bound prunes.
        if (!(bestDistance > details::LowerBoundSqr(n.bv, p))) return;
        if (n.isLeaf) {
            for (int32_t element : GetElements(n)) {
                const float d = _object->VGetDistanceSqr(point, element)[0];
                if (bestDistance > d) {
                    best = element;
                    bestDistance = d;
                }
            }
            return;
        }
        FindClosestOnNode(n.children[0], point, best, bestDistance);
        node = n.children[1];
    }
}

template class BvhTree<Aabb>;
template class BvhTree<Sphere>;

}  // namespace vokra
