/*
 * Builds a binary tree over an object's elements from the top down and later refits its volumes
 * without changing its shape. The constructor fills one index array, and each recursive split
 * reorders its own part of that array in place, so a node needs only a begin and an end offset.
 * Nodes are also listed by depth, which lets a refit finish the children before their parents.
 * Element boxes are read once for building, while leaf volumes and refits ask the object again.
 */
#include "vokra_core/geometry/bvh_tree.h"

#include <algorithm>
#include <utility>

#include "bv_ops.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/parallel_for.h"

namespace vokra {

namespace {

// Releases spare capacity: trees live long.
template <typename T>
void ShrinkToSize(DynamicArray<T>& array) {
    if (array.capacity() != array.size()) array.GrowCapacity(array.size());
}

// Surface area of a box, the weight of an element under the area-weighted split.
float SurfaceArea(__m128 extents) {
    alignas(16) float e[4];
    _mm_store_ps(e, extents);
    // Only the first three lanes count; extents 1, 2, 3 give 2 * (2 + 6 + 3) = 22.
    return 2.0f * (e[0] * e[1] + e[1] * e[2] + e[2] * e[0]);
}

// The split axis: the longest extent, ties going to x, then y.
int LongestAxis(const Aabb& box) {
    const float ex = box.max[0] - box.min[0], ey = box.max[1] - box.min[1], ez = box.max[2] - box.min[2];
    // Strict comparisons settle the ties: extents 1, 3, 3 fail this test and give axis 1.
    if (ez > std::max(ex, ey)) return 2;
    if (ey > ex) return 1;
    return 0;
}

}  // namespace

template <typename Bv>
BvhTree<Bv>::BvhTree(const BvhObject<Bv>* object, const BvhTreeParams& params) : _params(params) {
    VOKRA_CHECK(object != nullptr, "object", "Invalid BVH object supplied");
    // Tested again so that a null object is not dereferenced if the check returns.
    if (object == nullptr) return;
    const int count = object->GetNumElements();
    VOKRA_CHECK(count > 0, "object->GetNumElements() > 0", "Cannot build BVH tree from empty object.");
    const bool refused = dynamic_cast<const PointSetBvhObject<Bv>*>(object) != nullptr &&
                         params.splittingAlgorithm == BvhSplittingAlgorithm::TopDown_AreaWeightedMean;
    VOKRA_CHECK(!refused,
                "(dynamic_cast<PointSetBvhObject<Bv> const*>(object) == nullptr) || "
                "(params.splittingAlgorithm != BvhSplittingAlgorithm::TopDown_AreaWeightedMean)",
                "PointSetBvhObject does not support area-weighted splitting. Use "
                "BvhSplitting::AlgorithmTopDown_Mean instead.");
    // A tree that cannot be built stays without an object: IsValid says so, and it has no nodes
    // for a query to read.
    if (count <= 0 || refused || params.maxDepth < 1) return;
    _object = object;
    // One slot for each permitted depth, because BuildNode indexes this array by depth;
    // ShrinkBuffers drops the unused ones.
    _levels.resize(static_cast<size_t>(params.maxDepth));
    _elementIndices.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) _elementIndices[static_cast<size_t>(i)] = i;
    // Every split reads the boxes of its elements twice; they are asked of the object once.
    DynamicArray<Aabb> boxes;
    boxes.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) boxes[static_cast<size_t>(i)] = details::BoxOf(object->GetBv(i));
    // The recursion holds spans into _elementIndices, so that array must keep its size and storage
    // until the build ends.
    BuildNode(kInvalidIndex, Span<int32_t>(_elementIndices.data(), _elementIndices.size()), 0, boxes);
    ShrinkBuffers();
}

// Appends the node before its children, so a left child sits directly after its parent. Returns
// the node's index, which the caller stores as a child link.
template <typename Bv>
int BvhTree<Bv>::BuildNode(int parent, Span<int32_t> elements, int depth, Span<const Aabb> boxes) {
    const int index = static_cast<int>(_nodes.size());
    Node node;
    node.parent = parent;
    node.elementsBegin = static_cast<int32_t>(elements.data - _elementIndices.data());
    node.elementsEnd = node.elementsBegin + static_cast<int32_t>(elements.size);
    _nodes.push_back(node);
    _levels[static_cast<size_t>(depth)].push_back(index);

    // The depth limit wins over the leaf size: with maxDepth 1 the root is a leaf holding every
    // element.
    const bool split = elements.size > _params.maxLeafSize && depth + 1 < _params.maxDepth;
    if (!split) {
        Node& leaf = _nodes[static_cast<size_t>(index)];
        leaf.isLeaf = true;
        // Reads the range through the stored node, so the node must already be in _nodes.
        leaf.bv = ComputeNodeBv(index);
        _leafNodes.push_back(index);
        std::sort(elements.begin(), elements.end());
        return index;
    }

    const bool areaWeighted = _params.splittingAlgorithm == BvhSplittingAlgorithm::TopDown_AreaWeightedMean;
    // Seeded with a real box, so no empty box is needed; the loop meets this element again without
    // changing the bounds.
    Aabb bounds = boxes[static_cast<size_t>(elements[0])];
    __m128 weightedCenters = _mm_setzero_ps();
    float weights = 0.0f;
    for (int32_t element : elements) {
        const Aabb& box = boxes[static_cast<size_t>(element)];
        bounds = details::Union(bounds, box);
        const float weight =
            areaWeighted ? SurfaceArea(_mm_sub_ps(details::LoadMax(box), details::LoadMin(box))) : 1.0f;
        weightedCenters = _mm_add_ps(weightedCenters, _mm_mul_ps(_mm_set1_ps(weight), details::Center(box)));
        weights += weight;
    }
    const int axis = LongestAxis(bounds);
    alignas(16) float mean[4];
    // If all weights are zero, as for area-weighted boxes shrunk to points or lines, this is 0/0
    // and the mean is NaN.
    _mm_store_ps(mean, _mm_div_ps(weightedCenters, _mm_set1_ps(weights)));
    const float splitValue = mean[axis];
    // Strictly less goes left, so a NaN split value sends everything right.
    auto goesLeft = [&](int32_t element) {
        alignas(16) float c[4];
        _mm_store_ps(c, details::Center(boxes[static_cast<size_t>(element)]));
        return c[axis] < splitValue;
    };
    // Everything before front goes left and everything from back on goes right. With L R R L,
    // front stops at 1, back at 3, the swap gives L L R R, and the scan ends with front at 2.
    uint64_t front = 0, back = elements.size;
    while (front < back) {
        if (goesLeft(elements[front])) {
            ++front;
            continue;
        }
        do {
            --back;
        } while (back > front && !goesLeft(elements[back]));
        if (back == front) break;
        std::swap(elements[front], elements[back]);
        ++front;
    }
    // Five elements of which none goes left are cut into 2 and 3.
    uint64_t leftCount = front;
    // A split that leaves one side empty cuts the range in half instead, so the depth shrinks
    // whatever the centres are.
    if (leftCount == 0 || leftCount == elements.size) leftCount = elements.size / 2;

    _nodes[static_cast<size_t>(index)].bv = details::FromBox<Bv>(bounds);
    const int left = BuildNode(index, Span<int32_t>(elements.data, leftCount), depth + 1, boxes);
    const int right =
        BuildNode(index, Span<int32_t>(elements.data + leftCount, elements.size - leftCount), depth + 1, boxes);
    // The node is looked up again by index because the recursive calls append to _nodes and may
    // move its storage, which would leave an earlier reference dangling.
    _nodes[static_cast<size_t>(index)].children[0] = left;
    _nodes[static_cast<size_t>(index)].children[1] = right;
    return index;
}

// A node below the root has its parent one level up, so the filled levels are contiguous and the
// first empty one marks the end.
template <typename Bv>
void BvhTree<Bv>::ShrinkBuffers() {
    size_t used = 0;
    while (used < _levels.size() && !_levels[used].empty()) ++used;
    _levels.resize(used);
    ShrinkToSize(_nodes);
    ShrinkToSize(_leafNodes);
    ShrinkToSize(_elementIndices);
    ShrinkToSize(_levels);
    for (DynamicArray<int32_t>& level : _levels) ShrinkToSize(level);
}

template <typename Bv>
bool BvhTree<Bv>::IsValid() const {
    // Compares with the object's present element count, so a change in that count since the build
    // makes the tree invalid; moved elements do not.
    return _object != nullptr && _elementIndices.size() == static_cast<size_t>(_object->GetNumElements());
}

template <typename Bv>
Span<const int32_t> BvhTree<Bv>::GetElements(const Node& node) const {
    if (node.elementsBegin >= node.elementsEnd) return {};
    return {_elementIndices.data() + node.elementsBegin, static_cast<uint64_t>(node.elementsEnd - node.elementsBegin)};
}

// Joins the volumes the object reports now, not the boxes gathered for the build, which is how a
// refit picks up moved elements. An empty range gives a default volume.
template <typename Bv>
Bv BvhTree<Bv>::ComputeNodeBv(int node) const {
    const Span<const int32_t> elements = GetElements(GetNode(node));
    if (elements.empty()) return Bv{};
    Bv bv = _object->GetBv(elements[0]);
    for (uint64_t k = 1; k < elements.size; ++k) bv = details::Join(bv, _object->GetBv(elements[k]));
    return bv;
}

// An inner node reads its children's stored volumes, so both must be refitted first.
template <typename Bv>
void BvhTree<Bv>::RefitNode(int node) {
    Node& n = GetNode(node);
    if (n.isLeaf) {
        n.bv = ComputeNodeBv(node);
    } else {
        n.bv = details::Join(GetNode(n.children[0]).bv, GetNode(n.children[1]).bv);
    }
}

template <typename Bv>
void BvhTree<Bv>::Refit() {
    // Level by level from the deepest, so children are done before their parents.
    for (size_t level = _levels.size(); level-- > 0;) {
        // Nodes of one level can run in parallel: each writes only its own volume and reads only
        // the object or the level below.
        ParallelForEach("RefitNode", _levels[level], _params.refitMinBatchSize, [this](int32_t node) { RefitNode(node); });
    }
}

// Instantiates the members defined above; the query templates have no bodies here and are
// instantiated where they are defined.
template class BvhTree<Aabb>;
template class BvhTree<Sphere>;

}  // namespace vokra
