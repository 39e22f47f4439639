/*
 * Checks three operations that tie a mesh to other data: baking it into a grid SDF, embedding a
 * visual mesh in a tetrahedral one, and loading a tetrahedral mesh from a model file. The same 2 x
 * 1 x 1 box is built as triangles and as tetrahedra, and results are compared with closed forms:
 * the box distance for the SDF, and the weighted sum of simulation nodes for the embedding.
 * Failure tables check the messages and that the model keeps what it had before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "model_utils_detail.h"
#include "support/log_capture.h"
#include "vokra_core/geometry/grid_sdf.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using vokra::Error;
using vokra::ModelData;
using vokra::test::MessageOf;
using Vec3 = vokra::NdArray<float, 3>;

// Signed distance to the box [lo, hi], in closed form.
float BoxDistance(const Vec3& p, const Vec3& lo, const Vec3& hi) {
    float outside = 0, inside = -1e30f;
    for (int a = 0; a < 3; ++a) {
        const float centre = (lo[a] + hi[a]) / 2, half = (hi[a] - lo[a]) / 2;
        const float q = std::fabs(p[a] - centre) - half;
        outside += std::max(q, 0.0f) * std::max(q, 0.0f);
        inside = std::max(inside, q);
    }
    // At most one term is non-zero: a positive q cancels the second through min, and without a
    // positive q the sum of squares is 0.
    return std::sqrt(outside) + std::min(inside, 0.0f);
}

// The box [0, 2] x [0, 1] x [0, 1] as 2 x 1 x 1 cells of five tetrahedra each.
vokra::MeshData TetBox() {
    // Two cells give 3 * 2 * 2 = 12 shared nodes and 10 tetrahedra, the counts that the load test
    // expects.
    const auto [nodes, tetrahedra] = vokra::UniformCubeTetMeshData({2, 1, 1}, {2, 1, 1});
    vokra::MeshData mesh;
    mesh.nodesPerElement = 4;
    for (const Vec3& p : nodes)
        for (float v : p) mesh.coordinates.push_back(v);
    for (const auto& t : tetrahedra)
        for (int n : t) mesh.connectivity.push_back(n);
    return mesh;
}

// The same box as its twelve boundary triangles, outward wound.
vokra::MeshData TriangleBox() {
    return vokra::test::Mesh(3, {0, 0, 0, 2, 0, 0, 2, 1, 0, 0, 1, 0, 0, 0, 1, 2, 0, 1, 2, 1, 1, 0, 1, 1},
                             {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                              3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5});
}

vokra::GridSdfParams Params() {
    vokra::GridSdfParams params;
    params.resolutionMode = vokra::GridSdfResolutionMode::Absolute;
    // The spacing also sets how strict the distance test is, because its tolerance is the diagonal
    // of one grid cell.
    params.resolutionDelta = {0.1f, 0.1f, 0.1f};
    params.boundaryPadding = 0.3f;
    return params;
}

TEST(BakeSdf, BoxMeshesAgreeWithTheBoxDistanceWithinACellDiagonal) {
    // Both meshes bound the same solid, so one closed form serves for the two ways of baking.
    for (const vokra::MeshData& mesh : {TriangleBox(), TetBox()}) {
        ModelData model = vokra::test::ModelWithMesh(mesh);
        Error error;
        vokra::model::BakeSdf(model, Params(), error);
        ASSERT_TRUE(error.IsOK()) << MessageOf(error);
        ASSERT_TRUE(model.sdf.has_value());
        EXPECT_FALSE(model.sdf->scale || model.sdf->rotation || model.sdf->translation);
        // The bounds of the negative region must equal the box itself exactly, without the padding
        // around it.
        EXPECT_EQ(model.sdf->negativeValueBounds, vokra::Aabb({0, 0, 0}, {2, 1, 1}));

        // The grid is made from a copy, so model.sdf is still there for the sampling bounds below.
        const vokra::GridSdf sdf = vokra::GridSdf::Create(vokra::GridSdfData(*model.sdf));
        const Vec3& h = sdf.GetDistanceGrid()->GetSpacing();
        // The spacing is read back from the grid instead of taken from Params. For a spacing of
        // 0.1 on each axis the tolerance is sqrt(0.03), about 0.17.
        const float diagonal = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        std::mt19937 random(3);
        std::vector<Vec3> points(500);
        for (Vec3& p : points) {
            for (int a = 0; a < 3; ++a) {
                // Points are drawn within the SDF's own bounds, on both sides of the surface, with
                // a fixed seed so that a failure can be repeated.
                p[a] = std::uniform_real_distribution<float>(model.sdf->bounds.min[a], model.sdf->bounds.max[a])(random);
            }
        }
        vokra::DynamicArray<int> indices;
        vokra::DynamicArray<Vec3> contacts;
        vokra::SdfInfo info;
        bool unit = true;
        // The infinite threshold is there so that no point is left out for being too far away; the
        // assertion on the count confirms it. The loop below then pairs distances[k] with
        // points[k], so it relies on results in point order.
        sdf.FindPointContacts(vokra::Span<const Vec3>(points), {}, {INFINITY, true}, indices, contacts, info, unit);
        ASSERT_EQ(indices.size(), points.size());
        for (size_t k = 0; k < points.size(); ++k) {
            EXPECT_NEAR(info.distances[k], BoxDistance(points[k], {0, 0, 0}, {2, 1, 1}), diagonal) << k;
        }
    }
}

TEST(BakeSdf, FailuresLeaveTheModelAsItWas) {
    struct Case { const char* name; ModelData model; vokra::GridSdfParams params; const char* message; };
    vokra::GridSdfParams zeroDelta = Params();
    // A single zero axis has to be enough for a refusal.
    zeroDelta.resolutionDelta[1] = 0;
    vokra::MeshData badIndex = TriangleBox();
    // The mesh has nodes 0 to 7, so 99 in the second triangle points past the end of the
    // coordinates.
    badIndex.connectivity[4] = 99;
    const Case cases[] = {
        {"no mesh", ModelData(), Params(), "Baking an SDF requires a mesh"},
        {"polyline", vokra::test::ModelWithMesh(vokra::test::OpenPolyline()), Params(), "Unsupported mesh type"},
        {"grid parameters", vokra::test::ModelWithMesh(TriangleBox()), zeroDelta,
         "Resolution delta must be finite and positive."},
        {"index beyond the nodes", vokra::test::ModelWithMesh(badIndex), Params(), nullptr},
    };
    for (const Case& c : cases) {
        ModelData model = c.model;
        model.sdf.emplace();
        // An SDF with recognisable dimensions stands in the model beforehand. If it is still there
        // afterwards, the failed bake neither cleared nor partly overwrote it.
        model.sdf->dims = {7, 7, 7};
        Error error;
        vokra::model::BakeSdf(model, c.params, error);
        EXPECT_FALSE(error.IsOK()) << c.name;
        // A null message means that the case requires a failure but leaves its wording open.
        if (c.message != nullptr) {
            EXPECT_STREQ(MessageOf(error), c.message) << c.name;
        }
        ASSERT_TRUE(model.sdf.has_value()) << c.name;
        EXPECT_EQ(model.sdf->dims, (vokra::NdArray<int32_t, 3>{7, 7, 7})) << c.name;
    }
}

// The visual nodes as the skinning puts them back together from the simulation nodes.
std::vector<Vec3> Reconstructed(const ModelData& model) {
    const vokra::SkinningData& skinning = *model.visualMesh->skinning;
    std::vector<Vec3> nodes(skinning.indices.size() / 4);
    for (size_t i = 0; i < nodes.size(); ++i) {
        Vec3 p{};
        for (int k = 0; k < 4; ++k) {
            const int n = skinning.indices[4 * i + k];
            for (int a = 0; a < 3; ++a) p[a] += skinning.weights[4 * i + k] * model.mesh->coordinates[3 * size_t(n) + a];
        }
        nodes[i] = p;
    }
    return nodes;
}

// Visual triangles of consecutive node triples; the node count is a multiple of three.
ModelData EmbeddingModel(vokra::MeshData simulation, const std::vector<Vec3>& visualNodes) {
    ModelData model = vokra::test::ModelWithMesh(std::move(simulation));
    model.visualMesh.emplace();
    model.visualMesh->nodesPerElement = 3;
    for (const Vec3& p : visualNodes)
        for (float v : p) model.visualMesh->coordinates.push_back(v);
    // Nodes are not shared between triangles, so the connectivity simply counts up.
    for (int32_t n = 0; n < int32_t(visualNodes.size()); ++n) model.visualMesh->connectivity.push_back(n);
    return model;
}

TEST(VisualMeshEmbedding, SingleTetrahedronWeights) {
    // Corner 0 at the origin; the face opposite it is x + y + z = 1, one element height away
    // along (1, 1, 1)/√3 is the face's centroid (1/3, 1/3, 1/3).
    const float third = 1.0f / 3.0f;
    struct Case { const char* name; Vec3 node; std::vector<float> weights; bool warns; };
    // In this tetrahedron a point (x, y, z) has the weights (1 - x - y - z, x, y, z). So (1, 1, 1)
    // gives -2 at corner 0 and (0.5, 0.5, 0.5) gives -0.5. A negative weight is the distance
    // beyond the opposite face in element heights, and the cases show a warning at 2 but none at
    // 0.5.
    const Case cases[] = {
        {"corner 1", {1, 0, 0}, {0, 1, 0, 0}, false},
        {"centroid", {0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f, 0.25f}, false},
        // 2 heights beyond the face opposite corner 0: weight -2 there, 1 at each other corner.
        {"two heights beyond", {third * 3, third * 3, third * 3}, {-2, 1, 1, 1}, true},
        {"half a height beyond", {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f, 0.5f}, false},
    };
    for (const Case& c : cases) {
        // Two more nodes, at corners 2 and 3, make the visual triangle.
        ModelData model = EmbeddingModel(vokra::test::Tetrahedron(), {c.node, {0, 1, 0}, {0, 0, 1}});
        // The capture has to exist before the call, or the warning would not be recorded.
        vokra::test::LogCapture sink;
        Error error;
        vokra::model::GenerateVisualMeshEmbedding(model, error);
        ASSERT_TRUE(error.IsOK()) << c.name << ": " << MessageOf(error);
        const vokra::SkinningData& skinning = *model.visualMesh->skinning;
        EXPECT_EQ(skinning.weightsPerNode, 4);
        EXPECT_EQ(std::vector<int32_t>(skinning.indices.begin(), skinning.indices.end()),
                  (std::vector<int32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
        // The weights lie in groups of four. Entry 6 is corner 2 for the second visual node and
        // entry 11 is corner 3 for the third, the corners on which those nodes sit.
        EXPECT_NEAR(skinning.weights[6], 1.0f, 1e-5);
        EXPECT_NEAR(skinning.weights[11], 1.0f, 1e-5);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(skinning.weights[k], c.weights[k], 1e-5) << c.name << " " << k;
        ASSERT_EQ(sink.Records().size(), c.warns ? 1u : 0u) << c.name;
        if (c.warns) {
            EXPECT_EQ(sink.Records()[0].channel, vokra::LogChannel::Warning);
            EXPECT_EQ(sink.Records()[0].message,
                      "Some visual nodes lie up to 2.00 element-heights outside the tetrahedral mesh.\n");
        }
    }
}

class VisualMeshEmbeddingOfABox : public ::testing::Test {
protected:
    VisualMeshEmbeddingOfABox() {
        std::mt19937 random(5);
        // The ranges reach 0.1 past the box on every side, so both interpolation inside and
        // extrapolation outside are tested. With 3000 nodes the work is also large enough to be
        // split, as the table in SplitArithmetic shows for three other threads.
        std::uniform_real_distribution<float> x(-0.1f, 2.1f), yz(-0.1f, 1.1f);
        for (int n = 0; n < 3000; ++n) _nodes.push_back({x(random), yz(random), yz(random)});
    }

    ModelData Embedded() {
        ModelData model = EmbeddingModel(TetBox(), _nodes);
        // An earlier skinning is replaced.
        model.visualMesh->skinning.emplace();
        // One weight per node, all on node 0, makes old data easy to tell from new: a skinning
        // left in place would have a quarter of the expected entries.
        model.visualMesh->skinning->weightsPerNode = 1;
        for (size_t n = 0; n < _nodes.size(); ++n) {
            model.visualMesh->skinning->indices.push_back(0);
            model.visualMesh->skinning->weights.push_back(1);
        }
        Error error;
        vokra::model::GenerateVisualMeshEmbedding(model, error);
        // A fatal assertion is only possible in a function returning void, so this one is
        // non-fatal.
        EXPECT_TRUE(error.IsOK()) << MessageOf(error);
        return model;
    }

    std::vector<Vec3> _nodes;
};

TEST_F(VisualMeshEmbeddingOfABox, SkinningReconstructsTheVisualNodes) {
    const ModelData model = Embedded();
    ASSERT_EQ(model.visualMesh->skinning->indices.size(), 4 * _nodes.size());
    const std::vector<Vec3> rebuilt = Reconstructed(model);
    for (size_t i = 0; i < _nodes.size(); ++i) {
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(rebuilt[i][a], _nodes[i][a], 1e-5) << i;
        float sum = 0;
        // Weights that sum to one keep the embedding correct when the whole mesh is shifted;
        // matching positions alone would not show this.
        for (int k = 0; k < 4; ++k) sum += model.visualMesh->skinning->weights[4 * i + k];
        EXPECT_NEAR(sum, 1.0f, 1e-5);
    }
    // Nodes at most 0.1 outside a mesh whose elements are about 0.5 high.
    const float reach = vokra::model::MaxVisualMeshExtrapolation(vokra::SkinningDataView(*model.visualMesh->skinning));
    // Some nodes lie outside, so the reach is above zero. The worst case is 0.1 on all three axes,
    // about 0.17, roughly a third of an element height.
    EXPECT_GT(reach, 0.0f);
    EXPECT_LT(reach, 1.0f);
}

TEST_F(VisualMeshEmbeddingOfABox, SchedulerGivesTheSerialResult) {
    // The first result has to be made before the scheduler below is constructed, because
    // constructing it makes it the one that TryGet returns.
    const ModelData serial = Embedded();
    vokra::TaskScheduler scheduler(3);
    ASSERT_EQ(vokra::TaskScheduler::TryGet(), &scheduler);
    const ModelData parallel = Embedded();
    const vokra::SkinningData& a = *serial.visualMesh->skinning;
    const vokra::SkinningData& b = *parallel.visualMesh->skinning;
    // The comparison is exact: splitting the nodes may change which thread handles a node, but not
    // the arithmetic or the choice of element.
    EXPECT_EQ(std::vector<int32_t>(a.indices.begin(), a.indices.end()), std::vector<int32_t>(b.indices.begin(), b.indices.end()));
    EXPECT_EQ(std::vector<float>(a.weights.begin(), a.weights.end()), std::vector<float>(b.weights.begin(), b.weights.end()));
}

TEST(VisualMeshEmbedding, SplitArithmetic) {
    // others counts the threads besides the caller, and tasks counts the batches handed to them.
    // The caller keeps one batch for itself, so the batches number tasks + 1.
    struct Case { int nodes, others, batch, tasks; };
    // Three others and the caller are four threads, and 10000 nodes in eight chunks are 1250 each.
    // For 1000 nodes an eighth is only 125, so the batch becomes 256 and four batches are enough:
    // 3 * 256 + 232.
    const Case cases[] = {
        {10000, 3, 1250, 7},  // 8 chunks; the caller takes the last 1250
        {1000, 3, 256, 3},    // below the floor of 257: batches of 256, the caller's last 232
        {3000, 3, 375, 7},
        {100, 3, 256, 0},     // all on the caller
        {5000, 0, 5000, 0},   // no other thread
    };
    for (const Case& c : cases) {
        const auto split = vokra::model::detail::PlanVisualMeshEmbedding(c.nodes, c.others);
        EXPECT_EQ(split.batch, c.batch) << c.nodes << " nodes, " << c.others << " others";
        EXPECT_EQ(split.tasks, c.tasks) << c.nodes << " nodes, " << c.others << " others";
    }
}

TEST(VisualMeshEmbedding, Failures) {
    struct Case { const char* name; ModelData model; const char* message; };
    ModelData noVisual = vokra::test::ModelWithMesh(vokra::test::Tetrahedron());
    // The element size says tetrahedra and the four nodes are there, but the connectivity is
    // empty; this separates a mesh without elements from a mesh of the wrong kind.
    ModelData empty = EmbeddingModel(vokra::test::Mesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {}),
                                     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const Case cases[] = {
        {"triangle mesh", EmbeddingModel(vokra::test::Square(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
         "GenerateVisualMeshEmbedding requires a tetrahedral simulation mesh."},
        {"no mesh at all", ModelData(), "GenerateVisualMeshEmbedding requires a tetrahedral simulation mesh."},
        {"no visual mesh", noVisual, "GenerateVisualMeshEmbedding requires a visual mesh with coordinates."},
        {"no tetrahedra", empty, "Tetrahedral mesh has no elements."},
    };
    for (const Case& c : cases) {
        ModelData model = c.model;
        Error error;
        vokra::model::GenerateVisualMeshEmbedding(model, error);
        EXPECT_STREQ(MessageOf(error), c.message) << c.name;
        // A failure must not leave a skinning behind, whether or not the model has a visual mesh.
        EXPECT_FALSE(model.visualMesh && model.visualMesh->skinning) << c.name;
    }
    EXPECT_EQ(vokra::model::MaxVisualMeshExtrapolation(vokra::SkinningDataView()), 0.0f);
    // The reach comes from negative weights. This node lies on a face, with weight 0 at one corner
    // and none below zero, so the result is exactly 0.
    const vokra::SkinningData inside = vokra::test::Skinning(4, {0, 1, 2, 3}, {0, 0.5f, 0.25f, 0.25f});
    EXPECT_EQ(vokra::model::MaxVisualMeshExtrapolation(vokra::SkinningDataView(inside)), 0.0f);
}

TEST(LoadTetrahedralMesh, FromModelFiles) {
    vokra::TempDirCleanup folder = vokra::CreateTempDirectory("load_tet_mesh_test", vokra::ErrorAssert());
    const std::string tetPath = (folder.GetPath() / "tet.json").string();
    const std::string triPath = (folder.GetPath() / "tri.json").string();
    vokra::model::SaveToFile(vokra::test::ModelWithMesh(TetBox()), tetPath, vokra::FileFormat::Json, vokra::ErrorAssert());
    vokra::model::SaveToFile(vokra::test::ModelWithMesh(TriangleBox()), triPath, vokra::FileFormat::Json,
                             vokra::ErrorAssert());

    Error error;
    const std::unique_ptr<vokra::TetrahedralMesh> mesh = vokra::LoadTetrahedralMesh(tetPath, error);
    ASSERT_NE(mesh, nullptr) << MessageOf(error);
    // Two cells of five tetrahedra each, with the nodes between the cells shared.
    EXPECT_EQ(mesh->_numTetrahedra, 10);
    EXPECT_EQ(mesh->_coordinates.size(), 12u);

    // The triangle file is a valid model, so reading succeeds and the refusal comes from the kind
    // of mesh. The result is null and the message says why.
    Error triError;
    EXPECT_EQ(vokra::LoadTetrahedralMesh(triPath, triError), nullptr);
    EXPECT_STREQ(MessageOf(triError), "File does not contain a tetrahedral mesh");

    // A flat element is refused by the checks of the load instead of stopping the process in the mesh.
    for (const char* name : {"flat_tetrahedron.json", "repeated_node_tetrahedron.json"}) {
        Error flatError;
        // VOKRA_TEST_DATA has to expand to a string literal, since it is joined to the folder name
        // at compile time.
        EXPECT_EQ(vokra::LoadTetrahedralMesh(std::string(VOKRA_TEST_DATA "/model_json/") + name, flatError), nullptr);
        EXPECT_STREQ(MessageOf(flatError), "Tetrahedral mesh elements must have nonzero volume (nodes cannot be coplanar)")
            << name;
    }

    Error missingError;
    EXPECT_EQ(vokra::LoadTetrahedralMesh((folder.GetPath() / "missing.json").string(), missingError), nullptr);
    EXPECT_FALSE(missingError.IsOK());
    // A file that cannot be read must report that failure itself and not be mistaken for a model
    // with the wrong mesh.
    EXPECT_STRNE(MessageOf(missingError), "File does not contain a tetrahedral mesh");
}

}  // namespace
