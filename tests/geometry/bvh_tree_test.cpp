/*
 * Tests a bounding volume tree over triangles, tetrahedra and points by comparing its answers with
 * plain loops over the elements. Generators build random or deliberately tied geometry, a BVH
 * object wraps it, a tree is built over that object, and helper checks either walk the nodes or
 * repeat a search by brute force. Objects and trees are built over geometry that stays alive in
 * the test body, and the refit tests depend on this by moving coordinates in place before calling
 * Refit. Within a test one seeded generator feeds the random data, so adding or reordering a draw
 * changes the data drawn after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "support/assertion_recorder.h"
#include "vokra_core/geometry/bvh_tree.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using Tri = vokra::NdArray<int, 3>;
using Tet = vokra::NdArray<int, 4>;
using vokra::Aabb;
using vokra::BvhSplittingAlgorithm;
using vokra::BvhTreeParams;
using vokra::Sphere;

// A tree over a PointSetBvhObject refuses the default area weighted split with an assertion, as
// ConstructionChecks shows, so tests that build over points start from these params.
BvhTreeParams MeanParams() {
    BvhTreeParams params;
    params.splittingAlgorithm = BvhSplittingAlgorithm::TopDown_Mean;
    return params;
}

// Copies into a std::vector so that results can be compared with literal lists and printed by
// gtest on failure. This overload serves spans such as GetElements returns, the next one the
// tree's own arrays.
template <typename T>
std::vector<T> ToVector(vokra::Span<const T> span) {
    return std::vector<T>(span.begin(), span.end());
}
template <typename T>
std::vector<T> ToVector(const vokra::DynamicArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

// Compares without tolerance, and shared faces count as inside. A node box that is even one float
// step too small for an element therefore fails ExpectWellFormed.
bool Contains(const Aabb& outer, const Aabb& inner) {
    for (int k = 0; k < 3; ++k) {
        if (inner.min[k] < outer.min[k] || inner.max[k] > outer.max[k]) return false;
    }
    return true;
}
// The inner sphere fits when centre distance plus inner radius stays within the outer radius.
// Rounding in merged spheres needs slack: an outer radius of 2 is accepted up to 2 * 1.00001 +
// 0.000001 = 2.000021. The absolute part still leaves room when the radius is 0.
bool Contains(const Sphere& outer, const Sphere& inner) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += double(outer.center[k] - inner.center[k]) * (outer.center[k] - inner.center[k]);
    return std::sqrt(d) + inner.radius <= outer.radius * (1 + 1e-5) + 1e-6;
}

// What every built tree must hold: preorder numbering, children splitting their parent's range,
// every element in exactly one leaf, ascending leaves within the leaf limit, volumes that hold
// their elements, the fourth floats of boxes at 1.0, and no more levels than maxDepth.
template <typename Bv>
void ExpectWellFormed(const vokra::BvhTree<Bv>& tree, const std::string& what) {
    // ASSERT leaves this helper only, so the calling test carries on after a failure here. The
    // return matters because the code below dereferences the object and indexes the nodes.
    ASSERT_TRUE(tree.IsValid()) << what;
    const auto* object = tree.GetObject();
    // One counter per element, raised by the leaves and expected to be exactly 1 at the end: 0
    // means an element was lost, 2 that leaves overlap.
    std::vector<int> seen(static_cast<size_t>(object->GetNumElements()), 0);
    for (int i = 0; i < tree.GetNodeCount(); ++i) {
        const auto& node = tree.GetNode(i);
        const std::vector<int32_t> elements = ToVector(tree.GetElements(node));
        ASSERT_FALSE(elements.empty()) << what << " node " << i;
        // Checked for inner nodes too, against the elements themselves and not the child volumes,
        // so a volume that is wrong high up in the tree shows even when its children are right.
        for (int32_t e : elements) EXPECT_TRUE(Contains(node.bv, object->GetBv(e))) << what << " node " << i;
        if constexpr (std::is_same_v<Bv, Aabb>) {
            EXPECT_EQ(node.bv.minW, 1.0f);
            EXPECT_EQ(node.bv.maxW, 1.0f);
        }
        // Counting is done in leaves alone. An inner node's range covers the ranges of its
        // children, so counting it as well would push the counters above 1.
        if (node.isLeaf) {
            EXPECT_TRUE(std::is_sorted(elements.begin(), elements.end())) << what;
            EXPECT_LE(elements.size(), tree.GetParams().maxLeafSize) << what;
            for (int32_t e : elements) ++seen[static_cast<size_t>(e)];
        } else {
            const auto& left = tree.GetNode(node.children[0]);
            const auto& right = tree.GetNode(node.children[1]);
            // In preorder the left child directly follows its parent. The right child comes after
            // the whole left subtree, so its index has no fixed offset and is tied down by its
            // parent link instead.
            EXPECT_EQ(node.children[0], i + 1) << what;
            EXPECT_EQ(left.parent, i);
            EXPECT_EQ(right.parent, i);
            // The three range checks together make the children a gapless split of the parent. For
            // nine points cut after four, the root holds [0, 9), the left child [0, 4) and the
            // right child [4, 9).
            EXPECT_EQ(left.elementsBegin, node.elementsBegin) << what;
            EXPECT_EQ(left.elementsEnd, right.elementsBegin) << what;
            EXPECT_EQ(right.elementsEnd, node.elementsEnd) << what;
        }
    }
    for (int count : seen) EXPECT_EQ(count, 1) << what;
    // The root counts as a level, so a tree that is a single leaf has one level and fits a
    // maxDepth of 1.
    EXPECT_LE(tree.GetLevels().size(), static_cast<size_t>(tree.GetParams().maxDepth)) << what;
}

// Coordinates lie in a cube from -scale to scale. The braces make the three draws run from left to
// right, so x, y and z take the generator's values in a fixed order.
std::vector<Vec3> RandomPoints(std::mt19937& random, size_t count, float scale) {
    std::uniform_real_distribution<float> coordinate(-scale, scale);
    std::vector<Vec3> points(count);
    for (Vec3& p : points) p = {coordinate(random), coordinate(random), coordinate(random)};
    return points;
}

// A soup of random small triangles, some without area.
std::shared_ptr<const vokra::TriangularMesh> RandomTriangles(std::mt19937& random, int count) {
    // Corners lie within 0.5 of a centre on each axis, so with centres inside ±5 the whole soup
    // stays inside ±5.5. Tests with wider queries rely on this to reach points outside the root
    // box.
    const std::vector<Vec3> centres = RandomPoints(random, static_cast<size_t>(count), 5.0f);
    std::uniform_real_distribution<float> offset(-0.5f, 0.5f);
    std::vector<Vec3> coordinates;
    std::vector<Tri> triangles;
    for (int t = 0; t < count; ++t) {
        for (int k = 0; k < 3; ++k) {
            const Vec3& c = centres[static_cast<size_t>(t)];
            coordinates.push_back({c[0] + offset(random), c[1] + offset(random), c[2] + offset(random)});
        }
        // Every ninth triangle gets its third corner set equal to its second, which collapses it
        // to a segment. With count 500 that is t = 0, 9, ..., 495, so 56 triangles have no area.
        if (t % 9 == 0) coordinates.back() = coordinates[coordinates.size() - 2];
        // Each triangle owns three vertices of its own; none are shared, unlike in WavySurface.
        triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
    }
    return std::make_shared<const vokra::TriangularMesh>(coordinates, triangles);
}

// A grid of cubes, five tetrahedra each, over jittered nodes.
std::shared_ptr<const vokra::TetrahedralMesh> RandomTetrahedra(std::mt19937& random, int cells) {
    // A jitter of at most 0.2 keeps neighbouring nodes at least about 0.6 apart along their axis,
    // so the grid cannot fold over itself.
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    std::vector<Vec3> coordinates;
    const int n = cells + 1;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) coordinates.push_back({i + jitter(random), j + jitter(random), k + jitter(random)});
    // Must match the push order above, with k running fastest. For cells = 4, n is 5 and node (1,
    // 2, 3) is (1 * 5 + 2) * 5 + 3 = 38.
    auto node = [n](int i, int j, int k) { return (i * n + j) * n + k; };
    std::vector<Tet> elements;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j)
            for (int k = 0; k < cells; ++k) {
                // Corner numbers are bit patterns: bit 0 steps i, bit 1 steps j and bit 2 steps k,
                // so v[6] is node(i, j + 1, k + 1). The table below depends on this order.
                const int v[8] = {node(i, j, k),         node(i + 1, j, k),     node(i, j + 1, k),     node(i + 1, j + 1, k),
                                  node(i, j, k + 1),     node(i + 1, j, k + 1), node(i, j + 1, k + 1), node(i + 1, j + 1, k + 1)};
                // The first four tetrahedra cut off cube corners 0, 3, 5 and 6; the last one is
                // the middle piece spanned by the remaining corners 1, 2, 4 and 7.
                const int corners[5][4] = {{0, 1, 2, 4}, {1, 3, 2, 7}, {1, 4, 5, 7}, {2, 7, 6, 4}, {1, 2, 4, 7}};
                for (const auto& c : corners) elements.push_back({v[c[0]], v[c[1]], v[c[2]], v[c[3]]});
            }
    return std::make_shared<const vokra::TetrahedralMesh>(coordinates, elements);
}

// Gives the smallest squared distance without saying which element has it. An object with no
// elements yields infinity.
template <typename Bv>
float BruteClosest(const vokra::BvhObject<Bv>& object, const Vec3& p) {
    float best = std::numeric_limits<float>::infinity();
    for (int e = 0; e < object.GetNumElements(); ++e) best = std::min(best, object.GetDistanceSqr(p, e));
    return best;
}

// Compares distances and not indices, so any of several equally near elements is accepted.
// ExpectSameElementAsBruteForce is the stricter check that also fixes the index.
template <typename Bv>
void ExpectClosestLikeBruteForce(const vokra::BvhTree<Bv>& tree, const std::vector<Vec3>& queries,
                                 const std::string& what) {
    for (const Vec3& q : queries) {
        // A squared distance is never negative, so a search that leaves the output unwritten shows
        // up as -1.
        float distance = -1.0f;
        const int found = tree.FindClosest(q, &distance);
        ASSERT_GE(found, 0) << what;
        const float expected = BruteClosest(*tree.GetObject(), q);
        // Exact float equality is intended: the tree has to report the value GetDistanceSqr gives
        // for the element, not one computed in another way. The next check ties the returned index
        // to the same value.
        EXPECT_EQ(distance, expected) << what;
        EXPECT_EQ(tree.GetObject()->GetDistanceSqr(q, found), expected) << what;
    }
}

TEST(BvhTreeBuild, NinePointsOnALine) {
    std::vector<Vec3> points;
    // Nine points are one more than the default leaf limit of 8, so exactly one split is needed.
    // The mean of x = 0..8 is 36 / 9 = 4, and the expected lists place the point at 4 itself on
    // the right, leaving four points left and five right.
    for (int x = 0; x < 9; ++x) points.push_back({static_cast<float>(x), 0, 0});
    const vokra::PointSetBvhObject<Aabb> object(points);
    const vokra::BvhTree<Aabb> tree(&object, MeanParams());
    ASSERT_EQ(tree.GetNodeCount(), 3);
    const auto& root = tree.GetNode(vokra::BvhTree<Aabb>::kRootNode);
    EXPECT_FALSE(root.isLeaf);
    EXPECT_EQ(root.parent, vokra::BvhTree<Aabb>::kInvalidIndex);
    EXPECT_EQ(ToVector(tree.GetElements(tree.GetNode(root.children[0]))), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(ToVector(tree.GetElements(tree.GetNode(root.children[1]))), (std::vector<int32_t>{4, 5, 6, 7, 8}));
    EXPECT_TRUE(tree.GetNode(1).isLeaf);
    EXPECT_TRUE(tree.GetNode(2).isLeaf);
    EXPECT_EQ(ToVector(tree.GetLeafNodes()), (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(tree.GetLevels().size(), 2u);
    EXPECT_EQ(ToVector(tree.GetLevels()[1]), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(tree.GetRootBv(), Aabb({0, 0, 0}, {8, 0, 0}));
    ExpectWellFormed(tree, "line");
}

TEST(BvhTreeBuild, SingleLeafCases) {
    std::mt19937 random(3);
    const std::vector<Vec3> points = RandomPoints(random, 100, 1.0f);
    // ExpectWellFormed would reject the "one level" tree, whose single leaf holds 100 elements
    // against a limit of 8, so the expectations are spelled out per case.
    struct Case {
        const char* what;
        size_t count;
        int maxDepth;
        size_t leafSize;
    };
    // Eight elements still fit one leaf because the limit is inclusive. With maxDepth 1 the depth
    // limit wins over the leaf limit and all 100 elements stay in the root.
    const Case cases[] = {{"one element", 1, 20, 1}, {"eight elements", 8, 20, 8}, {"one level", 100, 1, 100}};
    for (const Case& c : cases) {
        const vokra::PointSetBvhObject<Sphere> object(vokra::Span<const Vec3>(points.data(), c.count));
        BvhTreeParams params = MeanParams();
        params.maxDepth = c.maxDepth;
        const vokra::BvhTree<Sphere> tree(&object, params);
        EXPECT_EQ(tree.GetNodeCount(), 1) << c.what;
        EXPECT_TRUE(tree.GetNode(0).isLeaf) << c.what;
        EXPECT_EQ(tree.GetElements(tree.GetNode(0)).size, c.leafSize) << c.what;
        EXPECT_EQ(tree.GetLevels().size(), 1u) << c.what;
        EXPECT_EQ(ToVector(tree.GetLeafNodes()), (std::vector<int32_t>{0})) << c.what;
    }
}

TEST(BvhTreeBuild, ConstructionChecks) {
    // Has to exist before the trees below, whose failed assertions it collects in order. The
    // indices 0 to 2 further down follow the order of construction.
    vokra::test::AssertionRecorder recorder;
    const vokra::BvhTree<Aabb> none(nullptr, BvhTreeParams());
    const vokra::PointSetBvhObject<Aabb> empty({});
    const vokra::BvhTree<Aabb> emptyTree(&empty, MeanParams());
    const Vec3 point[] = {{1, 2, 3}};
    const vokra::PointSetBvhObject<Aabb> points(point);
    const vokra::BvhTree<Aabb> refused(&points, BvhTreeParams());
    ASSERT_EQ(recorder.Records().size(), 3u);
    EXPECT_EQ(recorder.Records()[0].expression, "object");
    EXPECT_EQ(recorder.Records()[0].message, "Invalid BVH object supplied");
    EXPECT_EQ(recorder.Records()[1].expression, "object->GetNumElements() > 0");
    EXPECT_EQ(recorder.Records()[1].message, "Cannot build BVH tree from empty object.");
    // The text of the asserted condition is compared as well as the message, so renaming a
    // variable or rearranging that condition in the tree's constructor also means changing this
    // string.
    EXPECT_EQ(recorder.Records()[2].expression,
              "(dynamic_cast<PointSetBvhObject<Bv> const*>(object) == nullptr) || "
              "(params.splittingAlgorithm != BvhSplittingAlgorithm::TopDown_AreaWeightedMean)");
    EXPECT_EQ(recorder.Records()[2].message,
              "PointSetBvhObject does not support area-weighted splitting. Use BvhSplitting::AlgorithmTopDown_Mean "
              "instead.");
    // None of them was built, and querying them finds nothing.
    for (const auto* tree : {&none, &emptyTree, &refused}) {
        EXPECT_FALSE(tree->IsValid());
        EXPECT_EQ(tree->GetNodeCount(), 0);
        EXPECT_EQ(tree->FindClosest({0, 0, 0}, nullptr), -1);
        // The box contains the point (1, 2, 3) of the refused tree, so the callback would fire if
        // that tree had been built after all.
        tree->Query(Aabb({-9, -9, -9}, {9, 9, 9}), [](int) { ADD_FAILURE(); });
    }
    // Other tests lean on these defaults, such as NinePointsOnALine on the leaf limit of 8 and the
    // mesh tests on the area weighted split.
    const BvhTreeParams defaults;
    EXPECT_EQ(defaults.maxLeafSize, 8u);
    EXPECT_EQ(defaults.maxDepth, 20);
    EXPECT_EQ(defaults.refitMinBatchSize, 32);
    EXPECT_EQ(defaults.splittingAlgorithm, BvhSplittingAlgorithm::TopDown_AreaWeightedMean);
}

// Coincident centres all go right and NaN means (area weights of flat boxes summing to zero)
// send everything right: both are cut in half, so the depth stays logarithmic and every level
// limit holds.
TEST(BvhTreeBuild, DegenerateSplitsStopAtHalves) {
    const std::vector<Vec3> same(100, Vec3{1, 1, 1});
    const vokra::PointSetBvhObject<Aabb> coincident(same);
    BvhTreeParams params = MeanParams();
    params.maxLeafSize = 1;
    // Even splitting off one element at a time would need only 100 levels, so this limit never
    // ends the recursion and the level count below comes from the halving alone.
    params.maxDepth = 1000;
    const vokra::BvhTree<Aabb> tree(&coincident, params);
    ExpectWellFormed(tree, "coincident");
    // An odd count leaves the larger part on the right, and the deepest path follows the larger
    // part: 100, 50, 25, 13, 7, 4, 2, 1 makes eight levels.
    EXPECT_EQ(tree.GetLevels().size(), 8u);  // 100 -> 50 -> 25 -> 12 -> 6 -> 3 -> 1 -> 1
    EXPECT_EQ(tree.GetNode(1).elementsEnd - tree.GetNode(1).elementsBegin, 50);

    // Segments along x: every box has zero surface area.
    std::vector<Vec3> coordinates;
    std::vector<Tri> triangles;
    for (int t = 0; t < 64; ++t) {
        const float x = static_cast<float>(t);
        // The three corners are collinear and share y = 0 and z = 0, so the box has length along x
        // only. Its area weight is 0, and the weighted mean becomes 0 / 0.
        coordinates.insert(coordinates.end(), {{x, 0, 0}, {x + 0.5f, 0, 0}, {x + 0.25f, 0, 0}});
        triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
    }
    const auto flat = std::make_shared<const vokra::TriangularMesh>(coordinates, triangles);
    const vokra::TriangularMeshBvhObject segments(flat, {});
    BvhTreeParams areaParams;
    areaParams.maxLeafSize = 1;
    areaParams.maxDepth = 1000;
    const vokra::BvhTree<Aabb> nanTree(&segments, areaParams);
    ExpectWellFormed(nanTree, "NaN mean");
    // 64, 32, 16, 8, 4, 2, 1 makes seven levels, the root included.
    EXPECT_EQ(nanTree.GetLevels().size(), 7u);  // 64 halves six times
    // Cut at count / 2 in the partition's order: with everything right, the order is untouched.
    EXPECT_EQ(ToVector(nanTree.GetElements(nanTree.GetNode(1))).front(), 0);
}

TEST(BvhTreeBuild, RandomMeshesAreWellFormed) {
    std::mt19937 random(5);
    const auto triangles = RandomTriangles(random, 500);
    const vokra::TriangularMeshBvhObject triangleObject(triangles, {});
    // The temporary tree lives until the end of the full expression, which covers the whole check.
    ExpectWellFormed(vokra::BvhTree<Aabb>(&triangleObject, BvhTreeParams()), "triangles, area weighted");
    ExpectWellFormed(vokra::BvhTree<Aabb>(&triangleObject, MeanParams()), "triangles, mean");
    const std::vector<Vec3> points = RandomPoints(random, 700, 3.0f);
    const vokra::PointSetBvhObject<Sphere> sphereObject(points);
    BvhTreeParams small = MeanParams();
    small.maxLeafSize = 3;
    ExpectWellFormed(vokra::BvhTree<Sphere>(&sphereObject, small), "spheres");
}

TEST(BvhTreeQueries, FindClosestEqualsBruteForce) {
    std::mt19937 random(7);
    // Queries reach ±7 while the triangles end at ±5.5, so some start outside the root volume and
    // others inside it.
    const std::vector<Vec3> queries = RandomPoints(random, 300, 7.0f);

    const auto triangles = RandomTriangles(random, 400);
    const vokra::TriangularMeshBvhObject triangleObject(triangles, {});
    ExpectClosestLikeBruteForce(vokra::BvhTree<Aabb>(&triangleObject, BvhTreeParams()), queries, "triangles");

    const auto tetrahedra = RandomTetrahedra(random, 4);
    const vokra::TetrahedralMeshBvhObject tetrahedronObject(tetrahedra, {});
    ExpectClosestLikeBruteForce(vokra::BvhTree<Aabb>(&tetrahedronObject, BvhTreeParams()), queries, "tetrahedra");

    const std::vector<Vec3> points = RandomPoints(random, 500, 5.0f);
    const vokra::PointSetBvhObject<Aabb> boxPoints(points);
    const vokra::PointSetBvhObject<Sphere> spherePoints(points);
    ExpectClosestLikeBruteForce(vokra::BvhTree<Aabb>(&boxPoints, MeanParams()), queries, "points in boxes");
    ExpectClosestLikeBruteForce(vokra::BvhTree<Sphere>(&spherePoints, MeanParams()), queries, "points in spheres");
}

TEST(BvhTreeQueries, ClosestEdgeCases) {
    const Vec3 one[] = {{1, 2, 3}};
    const vokra::PointSetBvhObject<Sphere> single(one);
    const vokra::BvhTree<Sphere> singleTree(&single, MeanParams());
    float distance = -1;
    EXPECT_EQ(singleTree.FindClosest({1, 2, 5}, &distance), 0);
    // The reported distance is squared: the point and the query differ by 2 along z, giving 4.
    EXPECT_EQ(distance, 4.0f);
    EXPECT_EQ(singleTree.FindClosest({0, 0, 0}, nullptr), 0);

    // Points 1 and 2 are equally near the query, in one leaf: the smaller index wins; element 0
    // wins whenever it is among the nearest.
    const Vec3 points[] = {{5, 5, 5}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}};
    const vokra::PointSetBvhObject<Aabb> object(points);
    const vokra::BvhTree<Aabb> tree(&object, MeanParams());
    // Squared distances are 1 + 0.25 = 1.25 for points 1 and 2, 1.5 * 1.5 = 2.25 for point 3 and
    // 80.25 for point 0, so the tie is between 1 and 2.
    EXPECT_EQ(tree.FindClosest({0, -0.5f, 0}, nullptr), 1);
    const Vec3 tied[] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 9}};
    const vokra::PointSetBvhObject<Aabb> tiedObject(tied);
    // Elements 0 and 1 are both at squared distance 1 and element 2 is at 81, so 0 has to win the
    // tie.
    EXPECT_EQ(vokra::BvhTree<Aabb>(&tiedObject, MeanParams()).FindClosest({0, 0, 0}, nullptr), 0);

    // A point inside a tetrahedron finds one that contains it.
    std::mt19937 random(9);
    const auto tetrahedra = RandomTetrahedra(random, 3);
    const vokra::TetrahedralMeshBvhObject tetObject(tetrahedra, {});
    const vokra::BvhTree<Aabb> tetTree(&tetObject, BvhTreeParams());
    for (size_t t = 0; t < tetrahedra->_elementBarycenters.size(); t += 7) {
        const int found = tetTree.FindClosest(tetrahedra->_elementBarycenters[t], &distance);
        EXPECT_EQ(distance, 0.0f);
        // Element t contains its own barycentre at distance 0, so t is always a candidate. Ties go
        // to the smallest index, so the answer may be an earlier element that also touches the
        // point but never a later one.
        EXPECT_LE(found, static_cast<int>(t));
    }
}

// The answer of a search of every element in index order: element 0 first, then only a strictly
// smaller distance replaces the best, so of equally near elements the smallest index stays.
template <typename Bv>
std::pair<int, float> BruteClosestElement(const vokra::BvhObject<Bv>& object, const Vec3& p) {
    // Element 0 is measured without a check, so the object must hold at least one element.
    int best = 0;
    float bestDistance = object.GetDistanceSqr(p, 0);
    for (int e = 1; e < object.GetNumElements(); ++e) {
        const float d = object.GetDistanceSqr(p, e);
        if (d < bestDistance) {
            best = e;
            bestDistance = d;
        }
    }
    return {best, bestDistance};
}

// The same element and distance as brute force for every query; returns how many queries had a
// second element within a millionth of the nearest distance (near or exact ties).
template <typename Bv>
int ExpectSameElementAsBruteForce(const vokra::BvhTree<Bv>& tree, const std::vector<Vec3>& queries,
                                  const std::string& what) {
    const vokra::BvhObject<Bv>& object = *tree.GetObject();
    int ties = 0;
    for (const Vec3& q : queries) {
        float distance = -1.0f;
        const int found = tree.FindClosest(q, &distance);
        const auto [expected, expectedDistance] = BruteClosestElement(object, q);
        // Demands the same index and not merely the same distance. A tree that visits the far
        // child first, or prunes a node at exactly the best distance, has to preserve the
        // smallest-index rule to pass.
        EXPECT_EQ(found, expected) << what << " at " << q[0] << " " << q[1] << " " << q[2];
        EXPECT_EQ(distance, expectedDistance) << what;
        int near = 0;
        for (int e = 0; e < object.GetNumElements(); ++e) {
            // The small constant keeps the margin above zero when the nearest distance is 0:
            // elements within a squared distance of 1e-18 then count as tied.
            near += object.GetDistanceSqr(q, e) <= expectedDistance + 1e-6f * (expectedDistance + 1e-12f) ? 1 : 0;
        }
        // The nearest element counts itself, so a tie needs at least two.
        ties += near > 1 ? 1 : 0;
    }
    return ties;
}

// A wavy height field over a grid: neighbouring triangles share their vertices and edges.
std::shared_ptr<const vokra::TriangularMesh> WavySurface(std::mt19937& random, int cells) {
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    std::vector<Vec3> coordinates;
    for (int i = 0; i <= cells; ++i)
        for (int j = 0; j <= cells; ++j)
            coordinates.push_back({i + jitter(random), j + jitter(random), std::sin(0.7f * i) * std::cos(0.5f * j)});
    std::vector<Tri> triangles;
    // A side has cells + 1 vertices. For cells = 14, node(2, 3) is 2 * 15 + 3 = 33, in step with
    // the push order above.
    auto node = [cells](int i, int j) { return i * (cells + 1) + j; };
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            // Both triangles of a cell use the diagonal from (i, j) to (i + 1, j + 1), so they
            // share that edge exactly, and cells next to each other share their border edges.
            triangles.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1)});
            triangles.push_back({node(i, j), node(i + 1, j + 1), node(i, j + 1)});
        }
    return std::make_shared<const vokra::TriangularMesh>(coordinates, triangles);
}

// Pairs of triangles mirrored through the plane x = 0: negating x is exact, so a point of that
// plane is exactly as far from both, and one a float step off it almost so.
std::shared_ptr<const vokra::TriangularMesh> MirroredPairs(std::mt19937& random, int pairs) {
    std::uniform_real_distribution<float> along(-4.0f, 4.0f), offset(-0.6f, 0.6f), gap(0.05f, 1.0f);
    std::vector<Vec3> coordinates;
    std::vector<Tri> triangles;
    for (int k = 0; k < pairs; ++k) {
        // The gap is at least 0.05 and the x offsets are made non-negative below, so the original
        // lies wholly at x > 0 and its mirror image at x < 0. Neither reaches the plane.
        const Vec3 c{gap(random), along(random), along(random)};
        const int base = static_cast<int>(coordinates.size());
        for (int i = 0; i < 3; ++i) coordinates.push_back({c[0] + std::fabs(offset(random)), c[1] + offset(random), c[2] + offset(random)});
        for (int i = 0; i < 3; ++i) {
            const Vec3& m = coordinates[static_cast<size_t>(base + i)];
            // The new vertex is built from m before push_back can reallocate the vector, so the
            // reference is still valid when it is read. It must not be used after this call.
            coordinates.push_back({-m[0], m[1], m[2]});
        }
        // The mirror image first half the time, so that the smaller index lies on either side.
        const bool mirrorFirst = k % 2 == 1;
        // Each pair owns six vertices, the original at base + 0..2 and the mirror image at base +
        // 3..5. For k = 1 the base is 6, so the first triangle is {9, 10, 11} and the second {6,
        // 7, 8}.
        triangles.push_back({base + (mirrorFirst ? 3 : 0), base + (mirrorFirst ? 4 : 1), base + (mirrorFirst ? 5 : 2)});
        triangles.push_back({base + (mirrorFirst ? 0 : 3), base + (mirrorFirst ? 1 : 4), base + (mirrorFirst ? 2 : 5)});
    }
    return std::make_shared<const vokra::TriangularMesh>(coordinates, triangles);
}

// Points at, and a little off, the given ones, where several elements are (almost) equally near.
std::vector<Vec3> AroundPoints(std::mt19937& random, const std::vector<Vec3>& anchors, float reach) {
    std::uniform_real_distribution<float> offset(-reach, reach);
    std::vector<Vec3> points;
    for (const Vec3& a : anchors) {
        points.push_back(a);
        points.push_back({a[0] + offset(random), a[1] + offset(random), a[2] + offset(random)});
        // One float step up in x, the smallest change that can break an exact tie.
        points.push_back({std::nextafter(a[0], 100.0f), a[1], a[2]});
    }
    return points;
}

TEST(BvhTreeQueries, FindClosestAgreesWithBruteForceOnNearTies) {
    std::mt19937 random(23);
    const BvhTreeParams params;

    // Vertices (every triangle around them at distance 0) and edge midpoints of a shared surface.
    const auto surface = WavySurface(random, 14);
    std::vector<Vec3> anchors(surface->_coordinates.begin(), surface->_coordinates.end());
    for (const auto& e : surface->_edges) {
        const Vec3& a = surface->_coordinates[static_cast<size_t>(e[0])];
        const Vec3& b = surface->_coordinates[static_cast<size_t>(e[1])];
        anchors.push_back({0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]), 0.5f * (a[2] + b[2])});
    }
    // The surface spans about 0 to 14 in x and y, so shifting by 7 centres these free queries on
    // it, with some falling outside.
    for (const Vec3& p : RandomPoints(random, 200, 9.0f)) anchors.push_back({p[0] + 7, p[1] + 7, p[2]});
    const vokra::TriangularMeshBvhObject surfaceObject(surface, {});
    // With one element per leaf, ties have to be settled between nodes; with eight, also among the
    // elements inside a leaf.
    for (uint64_t leaf : {uint64_t{1}, uint64_t{8}}) {
        BvhTreeParams p = params;
        p.maxLeafSize = leaf;
        const int ties = ExpectSameElementAsBruteForce(vokra::BvhTree<Aabb>(&surfaceObject, p),
                                                       AroundPoints(random, anchors, 0.05f), "surface");
        // Guards the test itself: without enough ties in the queries, agreeing with brute force
        // would say little about how ties are resolved.
        EXPECT_GT(ties, 500) << "the surface queries meet shared vertices and edges";
    }

    // Points on and beside the mirror plane of mirrored triangle pairs.
    const auto pairs = MirroredPairs(random, 150);
    std::vector<Vec3> plane;
    std::uniform_real_distribution<float> across(-5.0f, 5.0f), side(-0.3f, 0.3f);
    for (int k = 0; k < 1500; ++k) {
        // Cycles through a point on the plane, one at the smallest positive float, and one at most
        // 3e-7 to either side, so exact and near ties both occur.
        const float x = k % 3 == 0 ? 0.0f : (k % 3 == 1 ? std::nextafter(0.0f, 1.0f) : side(random) * 1e-6f);
        plane.push_back({x, across(random), across(random)});
    }
    const vokra::TriangularMeshBvhObject pairObject(pairs, {});
    EXPECT_GT(ExpectSameElementAsBruteForce(vokra::BvhTree<Aabb>(&pairObject, params), plane, "mirrored pairs"), 1000);

    // Vertices and face centres of tetrahedra, each shared by several elements at distance ~0.
    const auto tetrahedra = RandomTetrahedra(random, 5);
    std::vector<Vec3> tetAnchors(tetrahedra->_coordinates.begin(), tetrahedra->_coordinates.end());
    for (const auto& f : tetrahedra->_boundaryFacesConnectivity) {
        Vec3 c{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) c[i] += tetrahedra->_coordinates[static_cast<size_t>(f[k])][i] / 3.0f;
        tetAnchors.push_back(c);
    }
    for (size_t t = 0; t < tetrahedra->_elementBarycenters.size(); ++t) {
        // The centre of the face shared by consecutive tetrahedra of one cube.
        const int32_t* n = &tetrahedra->_connectivity[4 * t];
        tetAnchors.push_back(tetrahedra->_coordinates[static_cast<size_t>(n[t % 4])]);
    }
    const vokra::TetrahedralMeshBvhObject tetObject(tetrahedra, {});
    EXPECT_GT(ExpectSameElementAsBruteForce(vokra::BvhTree<Aabb>(&tetObject, params),
                                            AroundPoints(random, tetAnchors, 0.3f), "tetrahedra"),
              1500);

    // Repeated points (exact ties) and midpoints of neighbours.
    std::vector<Vec3> points = RandomPoints(random, 300, 3.0f);
    // Copies points 0, 3, ..., 297 to indices 300 to 399. A copy always has the larger index, so
    // the original must win. Passing push_back an element of the same vector is allowed by the
    // standard library.
    for (int k = 0; k < 100; ++k) points.push_back(points[static_cast<size_t>(3 * k)]);
    std::vector<Vec3> midpoints;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        const Vec3& a = points[k];
        const Vec3& b = points[k + 1];
        midpoints.push_back({0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]), 0.5f * (a[2] + b[2])});
    }
    const std::vector<Vec3> pointQueries = AroundPoints(random, points, 0.01f);
    midpoints.insert(midpoints.end(), pointQueries.begin(), pointQueries.end());
    const vokra::PointSetBvhObject<Aabb> boxPoints(points);
    const vokra::PointSetBvhObject<Sphere> spherePoints(points);
    BvhTreeParams small = MeanParams();
    small.maxLeafSize = 2;
    // Of the 400 anchors, 200 belong to a doubled position, and three queries around each give
    // about 600 ties, which supports the bound of 500.
    EXPECT_GT(ExpectSameElementAsBruteForce(vokra::BvhTree<Aabb>(&boxPoints, small), midpoints, "points in boxes"), 500);
    EXPECT_GT(ExpectSameElementAsBruteForce(vokra::BvhTree<Sphere>(&spherePoints, small), midpoints, "points in spheres"),
              500);
}

template <typename Bv>
std::vector<int> QueryResult(const vokra::BvhTree<Bv>& tree, const Bv& volume) {
    std::vector<int> found;
    // The callback order follows the traversal, so the result is sorted for comparison. Duplicates
    // are kept on purpose: an element reported twice makes the comparison with BruteQuery fail.
    tree.Query(volume, [&](int e) { found.push_back(e); });
    std::sort(found.begin(), found.end());
    return found;
}

// Boxes are closed, so touching faces overlap. Since the comparison is negated, a NaN coordinate
// means no overlap.
bool BruteOverlap(const Aabb& a, const Aabb& b) {
    for (int k = 0; k < 3; ++k)
        if (!(a.min[k] <= b.max[k] && b.min[k] <= a.max[k])) return false;
    return true;
}
// Compares squares to avoid a root, and touching spheres overlap.
bool BruteOverlap(const Sphere& a, const Sphere& b) {
    float d = 0;
    for (int k = 0; k < 3; ++k) d += (a.center[k] - b.center[k]) * (a.center[k] - b.center[k]);
    return (a.radius + b.radius) * (a.radius + b.radius) >= d;
}

template <typename Bv>
std::vector<int> BruteQuery(const vokra::BvhObject<Bv>& object, const Bv& volume) {
    std::vector<int> found;
    // Walks the indices upwards, so the result is already in the sorted order QueryResult returns.
    for (int e = 0; e < object.GetNumElements(); ++e)
        if (BruteOverlap(object.GetBv(e), volume)) found.push_back(e);
    return found;
}

TEST(BvhTreeQueries, QueryEqualsBruteForce) {
    std::mt19937 random(11);
    const auto triangles = RandomTriangles(random, 400);
    const vokra::TriangularMeshBvhObject object(triangles, {});
    const vokra::BvhTree<Aabb> tree(&object, BvhTreeParams());
    std::uniform_real_distribution<float> size(0.0f, 3.0f);
    for (const Vec3& c : RandomPoints(random, 100, 6.0f)) {
        const float h = size(random);
        const Aabb box({c[0] - h, c[1] - h, c[2] - h}, {c[0] + h, c[1] + h, c[2] + h});
        EXPECT_EQ(QueryResult(tree, box), BruteQuery(object, box));
    }
    const std::vector<Vec3> points = RandomPoints(random, 300, 4.0f);
    const vokra::PointSetBvhObject<Sphere> sphereObject(points);
    const vokra::BvhTree<Sphere> sphereTree(&sphereObject, MeanParams());
    for (const Vec3& c : RandomPoints(random, 100, 5.0f)) {
        const Sphere s{c, size(random)};
        EXPECT_EQ(QueryResult(sphereTree, s), BruteQuery(sphereObject, s));
    }
    // A box that only touches an element's box reports it; a far one calls nothing.
    const Aabb element = object.GetBv(17);
    // Starts exactly at the element's maximum x and extends one unit further, with the same y and
    // z range. The two boxes share only that face, which tells a closed comparison from a strict
    // one.
    const Aabb touching({element.max[0], element.min[1], element.min[2]}, {element.max[0] + 1, element.max[1], element.max[2]});
    const std::vector<int> touched = QueryResult(tree, touching);
    EXPECT_TRUE(std::find(touched.begin(), touched.end(), 17) != touched.end());
    EXPECT_TRUE(QueryResult(tree, Aabb({100, 100, 100}, {101, 101, 101})).empty());
}

TEST(BvhTreeQueries, IntersectEqualsBruteForceAndIsSymmetricWithItself) {
    std::mt19937 random(13);
    const auto a = RandomTriangles(random, 200);
    const auto b = RandomTriangles(random, 150);
    const vokra::TriangularMeshBvhObject objectA(a, {}), objectB(b, {});
    const vokra::BvhTree<Aabb> treeA(&objectA, BvhTreeParams()), treeB(&objectB, BvhTreeParams());
    auto pairs = [](const vokra::BvhTree<Aabb>& x, const vokra::BvhTree<Aabb>& y) {
        std::vector<std::pair<int, int>> found;
        // The first index belongs to the tree Intersect is called on, the second to its argument.
        // Swapping them would break the comparison with the expected pairs.
        x.Intersect(y, [&](int e, int f) { found.push_back({e, f}); });
        return found;
    };
    std::vector<std::pair<int, int>> expected;
    // The nested loops produce the pairs in ascending order, so the expected list needs no
    // sorting.
    for (int e = 0; e < objectA.GetNumElements(); ++e)
        for (int f = 0; f < objectB.GetNumElements(); ++f)
            if (BruteOverlap(objectA.GetBv(e), objectB.GetBv(f))) expected.push_back({e, f});
    std::vector<std::pair<int, int>> found = pairs(treeA, treeB);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);  // sorted and equal: each pair exactly once

    std::vector<std::pair<int, int>> self = pairs(treeA, treeA);
    const std::set<std::pair<int, int>> selfSet(self.begin(), self.end());
    // A set drops repeats, so equal sizes show that no pair was reported twice. Intersecting a
    // tree with itself still reports (e, e), and both (e, f) and (f, e).
    EXPECT_EQ(selfSet.size(), self.size());
    for (int e = 0; e < objectA.GetNumElements(); ++e) EXPECT_TRUE(selfSet.count({e, e})) << e;
    for (const auto& [e, f] : self) EXPECT_TRUE(selfSet.count({f, e})) << e << " " << f;

    // Disjoint root volumes: nothing is called.
    const Vec3 far[] = {{100, 100, 100}, {101, 100, 100}};
    const vokra::PointSetBvhObject<Aabb> farObject(far);
    const vokra::BvhTree<Aabb> farTree(&farObject, MeanParams());
    EXPECT_TRUE(pairs(treeA, farTree).empty());
}

// Moving the nodes and refitting answers like a tree built fresh on the moved nodes, and a
// constant offset moves every box by that offset without changing the structure.
TEST(BvhTreeRefit, AnswersLikeAFreshBuild) {
    std::mt19937 random(17);
    const auto triangles = RandomTriangles(random, 300);
    std::vector<Vec3> coordinates(triangles->_coordinates.begin(), triangles->_coordinates.end());
    // The object is given this vector, which is later changed in place, and the tree has to pick
    // up the new values on Refit. The vector must therefore outlive the object and must not be
    // resized.
    const vokra::TriangularMeshBvhObject object(triangles, coordinates);
    vokra::BvhTree<Aabb> tree(&object, BvhTreeParams());
    std::vector<Aabb> before;
    for (int i = 0; i < tree.GetNodeCount(); ++i) before.push_back(tree.GetNode(i).bv);

    for (Vec3& p : coordinates) p = {p[0] + 1.5f, p[1] - 2.0f, p[2] + 0.25f};
    tree.Refit();
    // Stops before the loop indexes the saved boxes. Comparing node by node makes sense only while
    // refitting keeps the node numbering.
    ASSERT_EQ(tree.GetNodeCount(), static_cast<int>(before.size()));
    for (int i = 0; i < tree.GetNodeCount(); ++i) {
        const Aabb& now = tree.GetNode(i).bv;
        const float offset[3] = {1.5f, -2.0f, 0.25f};
        for (int k = 0; k < 3; ++k) {
            // Adding the offset rounds in float, so the moved bounds can differ slightly from the
            // saved bounds plus the offset.
            EXPECT_NEAR(now.min[k], before[static_cast<size_t>(i)].min[k] + offset[k], 1e-5f);
            EXPECT_NEAR(now.max[k], before[static_cast<size_t>(i)].max[k] + offset[k], 1e-5f);
        }
        EXPECT_EQ(now.minW, 1.0f);
    }

    std::uniform_real_distribution<float> wobble(-1.0f, 1.0f);
    for (Vec3& p : coordinates) p = {p[0] + wobble(random), p[1] + wobble(random), p[2] + wobble(random)};
    tree.Refit();
    ExpectWellFormed(tree, "refitted");
    // Built from the same object, so it sees the moved coordinates, but it may group the elements
    // differently from the refitted tree.
    const vokra::BvhTree<Aabb> fresh(&object, BvhTreeParams());
    for (const Vec3& q : RandomPoints(random, 200, 7.0f)) {
        float refitted = 0, rebuilt = 0;
        tree.FindClosest(q, &refitted);
        fresh.FindClosest(q, &rebuilt);
        // Only distances are compared here. The box query below compares whole element sets, which
        // do not depend on how either tree is arranged.
        EXPECT_EQ(refitted, rebuilt);
        const Aabb box({q[0] - 1, q[1] - 1, q[2] - 1}, {q[0] + 1, q[1] + 1, q[2] + 1});
        EXPECT_EQ(QueryResult(tree, box), QueryResult(fresh, box));
    }
}

TEST(BvhTreeRefit, SphereInnerNodesMergeTheirChildren) {
    std::mt19937 random(19);
    std::vector<Vec3> points = RandomPoints(random, 200, 2.0f);
    const vokra::PointSetBvhObject<Sphere> object(points);
    BvhTreeParams params = MeanParams();
    params.maxLeafSize = 4;
    vokra::BvhTree<Sphere> tree(&object, params);
    // Stretches the cloud in place to ±6 along z, so leaf spheres computed before the move no
    // longer hold their points until Refit runs.
    for (Vec3& p : points) p[2] *= 3.0f;
    tree.Refit();
    ExpectWellFormed(tree, "refitted spheres");
    for (const Vec3& q : RandomPoints(random, 100, 6.0f)) {
        float distance = 0;
        tree.FindClosest(q, &distance);
        // BruteClosest reads the same object, so both sides measure against the stretched points.
        EXPECT_EQ(distance, BruteClosest(object, q));
    }
}

}  // namespace
