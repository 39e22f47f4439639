#pragma once

// Bounding-volume hierarchy over the elements of a BvhObject, built top-down once and refitted
// in place when the element coordinates move, with overlap, tree-pair and closest-element
// queries. Instantiated for Aabb and Sphere.

#include <cstdint>
#include <functional>

#include "vokra_core/geometry/bvh_object.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Every value other than TopDown_AreaWeightedMean selects TopDown_Mean.
enum class BvhSplittingAlgorithm : int32_t { TopDown_AreaWeightedMean = 0, TopDown_Mean = 1 };

struct BvhTreeParams {
    BvhSplittingAlgorithm splittingAlgorithm = BvhSplittingAlgorithm::TopDown_AreaWeightedMean;
    uint64_t maxLeafSize = 8;  // a node is split only when it holds more elements; at least 1
    int32_t maxDepth = 20;     // number of levels; at least 1
    int32_t refitMinBatchSize = 32;
};

template <typename Bv>
class BvhTree {
public:
    static constexpr int kInvalidIndex = -1;
    static constexpr int kRootNode = 0;

    // One cache line each, so that a search reads one line per node it visits.
    struct alignas(64) Node {
        bool isLeaf = false;
        int32_t parent = kInvalidIndex;
        int32_t children[2] = {kInvalidIndex, kInvalidIndex};
        int32_t elementsBegin = kInvalidIndex;  // half-open range of the element index array
        int32_t elementsEnd = kInvalidIndex;
        Bv bv{};
    };

    // The object must outlive the tree and keep its element count.
    BvhTree(const BvhObject<Bv>* object, const BvhTreeParams& params);

    bool IsValid() const;
    const BvhObject<Bv>* GetObject() const { return _object; }
    const BvhTreeParams& GetParams() const { return _params; }
    Bv GetRootBv() const { return _nodes[kRootNode].bv; }
    Node& GetNode(int node) { return _nodes[static_cast<size_t>(node)]; }
    const Node& GetNode(int node) const { return _nodes[static_cast<size_t>(node)]; }
    int GetNodeCount() const { return static_cast<int>(_nodes.size()); }
    Span<const int32_t> GetElements(const Node& node) const;
    // Leaf nodes, and the nodes of each depth, in creation order (left to right).
    const DynamicArray<int32_t>& GetLeafNodes() const { return _leafNodes; }
    const DynamicArray<DynamicArray<int32_t>>& GetLevels() const { return _levels; }

    // The node's volume from its elements' current volumes, as a leaf is refitted.
    Bv ComputeNodeBv(int node) const;
    // Every volume from the elements' current volumes, children before parents.
    void Refit();
    void RefitNode(int node);

    // Calls back every element whose volume overlaps the given one (touching counts).
    void Query(const Bv& volume, const std::function<void(int)>& callback) const;
    // Calls back (element here, element of other) for every overlapping pair.
    void Intersect(const BvhTree& other, const std::function<void(int, int)>& callback) const;
    // The nearest element (of equally near ones the smallest index, as a search of every
    // element in index order finds); its squared distance goes to *distance when that is not
    // null. Element 0 is measured first, so a tree whose element 0 is not a number answers 0.
    int FindClosest(const NdArray<float, 3>& point, float* distance) const;
    int VFindClosest(Simd4f point, float* distance) const;

private:
    // boxes holds every element's box (a sphere's cube), by element index.
    int BuildNode(int parent, Span<int32_t> elements, int depth, Span<const Aabb> boxes);
    void ShrinkBuffers();
    void QueryNode(const Bv& volume, int node, const std::function<void(int)>& callback) const;
    void IntersectNodes(const BvhTree& other, int a, int b, const std::function<void(int, int)>& callback) const;
    template <typename Measure>
    void FindClosestOnNode(int node, Simd4f point, const Measure& measure, int& best, float& bestDistance) const;

    const BvhObject<Bv>* _object = nullptr;
    BvhTreeParams _params;
    DynamicArray<Node> _nodes;
    DynamicArray<int32_t> _elementIndices;
    DynamicArray<int32_t> _leafNodes;
    DynamicArray<DynamicArray<int32_t>> _levels;
};

extern template class BvhTree<Aabb>;
extern template class BvhTree<Sphere>;

}  // namespace vokra
