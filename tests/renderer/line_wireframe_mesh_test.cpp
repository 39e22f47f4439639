/*
 * Checks line segment meshes and wireframe meshes by their state and not by pixels. The fixture
 * builds both kinds from small fixed shapes; the tests then read counts, boxes, materials and
 * shadow flags back from the engine's renderable manager and compare them with what the mesh
 * objects report. Log captures and assertion recorders catch what a refused call says. Much of it
 * concerns the tie between a mesh and its instances: what an update, a new material or the
 * destruction of the source does to them.
 */
#include <filament/IndexBuffer.h>
#include <filament/RenderableManager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "renderer/noop_engine_fixture.h"
#include "support/log_capture.h"
#include "vokra_renderer/line_segment_mesh.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/wireframe_mesh.h"

namespace {

using filament::math::float3;
using vokra::LogChannel;
using vokra::test::LogCapture;
using vokra_renderer::LineSegmentMesh;
using vokra_renderer::MaterialInstance;
using vokra_renderer::WireframeMesh;

// Two triangles sharing the edge 0-2, and a fifth vertex no corner uses.
const std::vector<float> kQuadPositions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, -3, 2};
// Five normals for five positions, since the two arrays must have the same size even where a
// vertex is unused.
const std::vector<float> kQuadNormals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
const std::vector<int> kQuadIndices = {0, 1, 2, 0, 2, 3};

// Holds one material for each role and makes fresh instances of it for every mesh, so that meshes
// in a test do not share a material instance.
class LineWireframeTest : public vokra::test::NoopEngineTest {
protected:
    void SetUp() override {
        // The base class comes first: the materials below are built on its engine.
        NoopEngineTest::SetUp();
        wire = std::make_unique<vokra::test::PackageMaterial>(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(WIREFRAME));
        depth = std::make_unique<vokra::test::PackageMaterial>(*engine,
                                                               VOKRA_RENDERER_MATERIAL_PACKAGE(WIREFRAMEDEPTH));
        unlit = std::make_unique<vokra::test::PackageMaterial>(*engine,
                                                               VOKRA_RENDERER_MATERIAL_PACKAGE(UNLITSEETHROUGH));
    }
    void TearDown() override {
        // The reverse of SetUp: the materials go while the engine they were built on is still
        // there, and the base class is torn down last.
        unlit.reset();
        wire.reset();
        depth.reset();
        NoopEngineTest::TearDown();
    }

    // Always builds the quad above, so the mesh has six corners; the tests choose whether it can
    // be updated and whether it takes part in shadows.
    std::unique_ptr<WireframeMesh> MakeWireframe(bool dynamic, bool shadows = false) {
        return WireframeMesh::CreateWireframeMesh(engine.get(), kQuadPositions, kQuadNormals, kQuadIndices,
                                                  wire->NewInstance(), depth->NewInstance(), true, shadows, dynamic);
    }
    std::unique_ptr<LineSegmentMesh> MakeLines(bool dynamic) {
        // Three segments along four points. They reach from 0, 0, -6 to 2, 4, 0, which gives the
        // centre 1, 2, -3 and the half extent 1, 2, 3 expected throughout the tests.
        const float positions[] = {0, 0, 0, 2, 0, 0, 2, 4, 0, 0, 4, -6};
        const int indices[] = {0, 1, 1, 2, 2, 3};
        return LineSegmentMesh::CreateLineSegmentMesh(engine.get(), positions, indices, unlit->NewInstance(), dynamic);
    }
    // The result converts to false when the entity has no renderable, which the tests on destroyed
    // sources rely on.
    filament::RenderableManager::Instance Renderable(utils::Entity entity) const {
        return engine->getRenderableManager().getInstance(entity);
    }
    // The box the engine holds for this entity. It can differ from GetBounds(), which is the box
    // stored in the mesh object.
    filament::Box RenderableBox(utils::Entity entity) const {
        return engine->getRenderableManager().getAxisAlignedBoundingBox(Renderable(entity));
    }

    std::unique_ptr<vokra::test::PackageMaterial> wire, depth, unlit;
};

void ExpectBox(const filament::Box& box, float3 centre, float3 half, const std::string& what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(box.center[i], centre[i]) << what << " centre " << i;
        EXPECT_FLOAT_EQ(box.halfExtent[i], half[i]) << what << " half extent " << i;
    }
}

std::string NumberAfter(const std::string& name, const std::string& prefix) {
    // "WireframeMesh7" with the prefix "WireframeMesh" gives "7". A name without the prefix gives
    // a text that std::stoi throws on, so the test fails instead of comparing a wrong number.
    return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : "not " + prefix;
}

TEST_F(LineWireframeTest, EachKindCountsItsOwnNames) {
    // A triangle mesh made first takes nothing from the other kinds' counters.
    const float p[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const int t[] = {0, 1, 2};
    // The positions serve as normals too; only the mesh's name counter matters here.
    auto triangles = vokra_renderer::Mesh::CreateMesh(engine.get(), p, p, t, lit->NewInstance(), false, true);
    auto firstLines = MakeLines(false);
    auto secondLines = MakeLines(false);
    auto firstWire = MakeWireframe(false);
    auto secondWire = MakeWireframe(false);
    ASSERT_TRUE(triangles && firstLines && secondLines && firstWire && secondWire);
    // The counters run on through the whole process, so in a full run the first number depends on
    // the tests before. The second name is therefore compared with the first plus one.
    const int lines = std::stoi(NumberAfter(firstLines->GetName(), "LineSegmentMesh"));
    const int wires = std::stoi(NumberAfter(firstWire->GetName(), "WireframeMesh"));
    // Run alone, this test makes the process's first meshes of both kinds.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(lines, 0);
        EXPECT_EQ(wires, 0);
    }
    EXPECT_EQ(secondLines->GetName(), "LineSegmentMesh" + std::to_string(lines + 1));
    EXPECT_EQ(secondWire->GetName(), "WireframeMesh" + std::to_string(wires + 1));
}

TEST_F(LineWireframeTest, ALineSegmentMeshDrawsItsLinesWithoutShadows) {
    auto lines = MakeLines(false);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->GetVertexCount(), 4u);
    EXPECT_EQ(lines->GetIndexCount(), 6u);
    ExpectBox(lines->GetBounds(), {1, 2, -3}, {1, 2, 3}, "bounds");
    const filament::RenderableManager& rm = engine->getRenderableManager();
    const auto renderable = Renderable(lines->GetRootEntity());
    ASSERT_TRUE(renderable);
    EXPECT_EQ(rm.getPrimitiveCount(renderable), 1u);
    EXPECT_FALSE(rm.isShadowCaster(renderable));
    EXPECT_FALSE(rm.isShadowReceiver(renderable));
    ExpectBox(RenderableBox(lines->GetRootEntity()), {1, 2, -3}, {1, 2, 3}, "renderable");
}

// Wrong counts and unusable data are treated differently: an odd index or a partial triple is
// asserted but still gives a mesh, while no positions or an index out of range gives null.
TEST_F(LineWireframeTest, BrokenLineSegmentInput) {
    struct Case {
        const char* name;
        std::vector<float> positions;
        std::vector<int> indices;
        bool made;
        const char* expression;
        // Null means that the message is not compared.
        const char* message;
    };
    const Case cases[] = {
        {"no positions", {}, {}, false, "!positions.empty()", ""},
        {"five indices", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 1, 2, 2}, true, "indices.size() % 2 == 0",
         "Expected 2 per line segment"},
        {"a partial triple", {0, 0, 0, 1, 0, 0, 7}, {0, 1}, true, "positions.size() % 3 == 0", "Expected 3 per vertex"},
        {"an index past the vertices", {0, 0, 0, 1, 0, 0}, {0, 2}, false, "index >= 0 && index < vertexCount", nullptr},
        {"a negative index", {0, 0, 0, 1, 0, 0}, {-1, 0}, false, "index >= 0 && index < vertexCount", nullptr},
    };
    for (const Case& c : cases) {
        // One recorder for each case, so that the expected count of one assertion belongs to this
        // call alone.
        vokra::test::AssertionRecorder asserts;
        auto lines = LineSegmentMesh::CreateLineSegmentMesh(engine.get(), c.positions, c.indices,
                                                            unlit->NewInstance(), false);
        EXPECT_EQ(lines != nullptr, c.made) << c.name;
        // Stops the test if nothing was recorded, as the lines below read element 0.
        ASSERT_EQ(asserts.Expressions().size(), 1u) << c.name;
        EXPECT_EQ(asserts.Expressions()[0], c.expression) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(asserts.Messages()[0], c.message) << c.name;
        }
    }
}

TEST_F(LineWireframeTest, OnlyADynamicLineSegmentMeshUpdates) {
    const float moved[] = {0, 0, 0, 4, 0, 0, 4, 2, 0, 0, 2, 0};
    auto fixed = MakeLines(false);
    // A mesh that is not dynamic refuses by its return value.
    EXPECT_FALSE(fixed->Update(moved));
    auto lines = MakeLines(true);
    EXPECT_TRUE(lines->Update(moved));
    // The root shows the new extent; the stored bounds, which instances get, stay.
    ExpectBox(RenderableBox(lines->GetRootEntity()), {2, 1, 0}, {2, 1, 0}, "renderable");
    ExpectBox(lines->GetBounds(), {1, 2, -3}, {1, 2, 3}, "stored");
    vokra::test::AssertionRecorder asserts;
    // Two points where the mesh has four. Update cannot change the number of vertices, so this is
    // asserted and refused.
    const float fewer[] = {0, 0, 0, 1, 1, 1};
    EXPECT_FALSE(lines->Update(fewer));
    EXPECT_EQ(asserts.Expressions(), (std::vector<std::string>{"positions.size() / 3 == _vertexCount"}));
}

TEST_F(LineWireframeTest, InstancesOfADynamicLineSegmentMeshWarnEachTime) {
    const std::string warning =
        "Creating LineSegmentMeshInstance from dynamic LineSegmentMesh; updating LineSegmentMesh vertex positions "
        "will affect instances\n";
    // The static mesh is the control: the same two instances must bring no warning there.
    for (const bool dynamic : {false, true}) {
        auto lines = MakeLines(dynamic);
        LogCapture sink;
        auto a = lines->GetInstance();
        auto b = lines->GetInstance();
        EXPECT_EQ(lines->GetInstanceCount(), 2);
        const std::vector<std::string> logged = sink.Messages(LogChannel::Warning);
        const auto warnings = std::count(logged.begin(), logged.end(), warning);
        EXPECT_EQ(warnings, dynamic ? 2 : 0);
        // The instance's renderable gets the bounds stored in its source.
        ExpectBox(RenderableBox(a->GetRootEntity()), {1, 2, -3}, {1, 2, 3}, "instance");
        // Destroying an instance must tell the source, whose count goes down while it lives on.
        a.reset();
        EXPECT_EQ(lines->GetInstanceCount(), 1);
    }
}

// An instance draws from its source's geometry, so it cannot go on drawing once the source is
// gone. The instance object itself must survive and stay usable.
TEST_F(LineWireframeTest, SourcesDestroyedBeforeTheirInstancesTakeTheirRenderablesWithThem) {
    std::unique_ptr<vokra_renderer::SceneObject> source;
    for (const bool wireframe : {false, true}) {
        if (wireframe) {
            source = MakeWireframe(true);
        } else {
            source = MakeLines(false);
        }
        ASSERT_TRUE(source);
        // Goes through the general interface, so one body covers both kinds of mesh.
        std::unique_ptr<vokra_renderer::SceneObject> instance = source->GetInstanceable()->GetInstance();
        ASSERT_TRUE(Renderable(instance->GetRootEntity()));
        source.reset();
        const filament::RenderableManager& rm = engine->getRenderableManager();
        EXPECT_FALSE(rm.getInstance(instance->GetRootEntity())) << wireframe;
        // The link back to the source must be cleared, or it would point to a destroyed object.
        EXPECT_EQ(instance->GetInstanceable(), nullptr) << wireframe;
        // Both calls act on an entity that no longer has a renderable, and must cope with that.
        instance->SetVisible(false);
        instance.reset();
    }
}

TEST_F(LineWireframeTest, SetMaterialOnALineSegmentMeshChangesItsOwnRenderableOnly) {
    auto lines = MakeLines(false);
    auto instance = lines->GetInstance();
    const filament::RenderableManager& rm = engine->getRenderableManager();
    // Taken before the change, to show by address that the instance still has the material it was
    // made with.
    filament::MaterialInstance* before = rm.getMaterialInstanceAt(Renderable(instance->GetRootEntity()), 0);
    auto other = unlit->NewInstance();
    lines->SetMaterial(other);
    EXPECT_EQ(rm.getMaterialInstanceAt(Renderable(lines->GetRootEntity()), 0), other->Get());
    EXPECT_EQ(rm.getMaterialInstanceAt(Renderable(instance->GetRootEntity()), 0), before);
}

// A wireframe does not share vertices between triangles: the quad's two triangles become six
// corners, though its indices name just four vertices.
TEST_F(LineWireframeTest, AWireframeHasACornerPerTriangleVertexAndBothMaterials) {
    for (const bool shadows : {false, true}) {
        auto mesh = MakeWireframe(false, shadows);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->GetVertexCount(), 6u);
        EXPECT_EQ(mesh->GetIndexCount(), 6u);
        // Over all five given positions, the unused one included.
        ExpectBox(mesh->GetBounds(), {2.5f, -1, 1}, {2.5f, 2, 1}, "bounds");
        const filament::RenderableManager& rm = engine->getRenderableManager();
        const auto renderable = Renderable(mesh->GetRootEntity());
        // Primitive 0 carries the depth material and primitive 1 the wire material; other tests
        // rely on this order too.
        ASSERT_EQ(rm.getPrimitiveCount(renderable), 2u);
        EXPECT_EQ(rm.getMaterialInstanceAt(renderable, 0), mesh->GetDepthMaterial()->Get());
        EXPECT_EQ(rm.getMaterialInstanceAt(renderable, 1), mesh->GetWireMaterial()->Get());
        // One argument governs both casting and receiving.
        EXPECT_EQ(rm.isShadowCaster(renderable), shadows);
        EXPECT_EQ(rm.isShadowReceiver(renderable), shadows);
        EXPECT_EQ(mesh->GetWireMaterial()->GetCullingMode(), filament::backend::CullingMode::BACK);
        EXPECT_EQ(mesh->GetDepthMaterial()->GetCullingMode(), filament::backend::CullingMode::BACK);
    }
}

// As with line segments, a wrong count is asserted and the mesh still made, while missing
// positions or an index out of range gives null. The partial triple has ten floats in both arrays,
// so that the check comparing their sizes stays quiet and one assertion remains.
TEST_F(LineWireframeTest, BrokenWireframeInput) {
    struct Case {
        const char* name;
        std::vector<float> positions, normals;
        std::vector<int> indices;
        bool made;
        const char* expression;
        const char* message;
    };
    const std::vector<float> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Case cases[] = {
        {"no positions", {}, {}, {}, false, "!positions.empty()", ""},
        {"a partial triple", {0, 0, 0, 1, 0, 0, 0, 1, 0, 4}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, {0, 1, 2}, true,
         "positions.size() % 3 == 0", "Expected 3 floats per vertex"},
        {"four indices", tri, tri, {0, 1, 2, 0}, true, "indices.size() % 3 == 0", "Expected 3 indices per triangle"},
        {"an index past the vertices", tri, tri, {0, 1, 3}, false, "index >= 0 && index < vertexCount", nullptr},
    };
    for (const Case& c : cases) {
        vokra::test::AssertionRecorder asserts;
        auto mesh = WireframeMesh::CreateWireframeMesh(engine.get(), c.positions, c.normals, c.indices,
                                                       wire->NewInstance(), depth->NewInstance(), true, false, false);
        EXPECT_EQ(mesh != nullptr, c.made) << c.name;
        ASSERT_EQ(asserts.Expressions().size(), 1u) << c.name;
        EXPECT_EQ(asserts.Expressions()[0], c.expression) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(asserts.Messages()[0], c.message) << c.name;
        }
    }
    // Normals of another size: the message, and null only when too few to read.
    const std::vector<float> longer = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    // One normal for three vertices: the second corner would already read past its end. The longer
    // array has four, so all three corners find theirs.
    const std::vector<float> shorter = {0, 0, 1};
    for (const auto* normals : {&longer, &shorter}) {
        vokra::test::AssertionRecorder asserts;
        const std::vector<int> indices = {0, 1, 2};
        auto mesh = WireframeMesh::CreateWireframeMesh(engine.get(), tri, *normals, indices,
                                                       wire->NewInstance(), depth->NewInstance(), true, false, false);
        EXPECT_EQ(mesh != nullptr, normals == &longer);
        // Further assertions may follow the first, so the count is left open and just the first
        // one is compared.
        ASSERT_FALSE(asserts.Expressions().empty());
        EXPECT_EQ(asserts.Expressions()[0], "normals.size() == positions.size()");
        EXPECT_EQ(asserts.Messages()[0], "Expected one normal per vertex");
    }
}

TEST_F(LineWireframeTest, AWireframeKeepsItsMaterials) {
    auto mesh = MakeWireframe(false);
    LogCapture sink;
    auto other = lit->NewInstance();
    mesh->SetMaterial(other);
    // The test holds the sole reference, so the mesh has not kept the material it was offered.
    EXPECT_EQ(other.use_count(), 1);
    const filament::RenderableManager& rm = engine->getRenderableManager();
    EXPECT_EQ(rm.getMaterialInstanceAt(Renderable(mesh->GetRootEntity()), 1), mesh->GetWireMaterial()->Get());
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].channel, LogChannel::Warning);
    EXPECT_EQ(sink.Records()[0].message, "WireframeMesh manages its own material; SetMaterial is ignored.\n");
}

// Three refused calls, told apart by their logs: a warning for a static mesh, and an error when a
// dynamic one gets no indices or no vertices.
TEST_F(LineWireframeTest, UpdateGeometryIsForDynamicWireframesWithGeometry) {
    auto fixed = MakeWireframe(false);
    LogCapture sink;
    EXPECT_FALSE(fixed->UpdateGeometry(kQuadPositions, kQuadNormals, kQuadIndices));
    auto mesh = MakeWireframe(true);
    const std::vector<float> none;
    const std::vector<int> noIndices;
    EXPECT_FALSE(mesh->UpdateGeometry(kQuadPositions, kQuadNormals, noIndices));
    EXPECT_FALSE(mesh->UpdateGeometry(none, none, kQuadIndices));
    // The records come in the order of the calls, which the indices below depend on.
    ASSERT_EQ(sink.Records().size(), 3u);
    EXPECT_EQ(sink.Records()[0].channel, LogChannel::Warning);
    EXPECT_EQ(sink.Records()[0].message, "WireframeMesh::UpdateGeometry called on a non-dynamic mesh; ignored.\n");
    for (size_t r = 1; r < 3; ++r) {
        EXPECT_EQ(sink.Records()[r].channel, LogChannel::Error);
        EXPECT_EQ(sink.Records()[r].message, "WireframeMesh::UpdateGeometry called with empty geometry.\n");
    }
    // A refused update leaves the old geometry in place: still two triangles of three corners.
    EXPECT_EQ(mesh->GetVertexCount(), 6u);
}

// UpdateGeometry may change the number of corners, which Update cannot. Every renderable that uses
// the geometry has to follow, instances made earlier included.
TEST_F(LineWireframeTest, UpdateGeometryRepointsTheMeshAndEveryInstance) {
    auto mesh = MakeWireframe(true);
    auto a = mesh->GetInstance();
    auto b = mesh->GetInstance();
    EXPECT_EQ(mesh->GetInstanceCount(), 2);
    // One triangle over three of four new vertices, far from the old ones.
    const std::vector<float> positions = {10, 10, 10, 12, 10, 10, 10, 14, 10, 10, 10, 16};
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<int> triangle = {0, 1, 2};
    // The new box runs from 10, 10, 10 to 12, 14, 16, so its centre is 11, 12, 13 and its half
    // extent 1, 2, 3. The 16 comes from the fourth vertex, which the triangle does not use but the
    // box includes.
    ASSERT_TRUE(mesh->UpdateGeometry(positions, normals, triangle));
    EXPECT_EQ(mesh->GetVertexCount(), 3u);
    EXPECT_EQ(mesh->GetIndexCount(), 3u);
    // The cast gives the list one element type; the instances are converted to it.
    for (const vokra_renderer::SceneObject* object : {static_cast<vokra_renderer::SceneObject*>(mesh.get()),
                                                       a.get(), b.get()}) {
        ExpectBox(RenderableBox(object->GetRootEntity()), {11, 12, 13}, {1, 2, 3}, object->GetName());
    }
    // Update now works on the three new corners.
    const std::vector<float> moved = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    const std::vector<float> up = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    EXPECT_TRUE(mesh->Update(moved, up));
    // The instance's renderable moves along with the mesh's geometry.
    ExpectBox(RenderableBox(b->GetRootEntity()), {1, 1, 0}, {1, 1, 0}, "after Update");
    // Here the stored bounds follow the update, unlike those of a line segment mesh, which keep
    // their first extent.
    ExpectBox(mesh->GetBounds(), {1, 1, 0}, {1, 1, 0}, "stored after Update");

    // An index past the new vertices is refused before anything is read.
    vokra::test::AssertionRecorder asserts;
    // Four vertices allow the indices 0 to 3, so 4 is the first one out of range.
    const std::vector<int> past = {0, 1, 4};
    EXPECT_FALSE(mesh->UpdateGeometry(positions, normals, past));
    EXPECT_EQ(asserts.Expressions(), (std::vector<std::string>{"index >= 0 && index < vertexCount"}));
    // The refused call must leave the geometry of the last successful one.
    EXPECT_EQ(mesh->GetVertexCount(), 3u);
}

// Update takes one entry per vertex and spreads them over the corners by the indices the mesh was
// made with. What counts is thus the highest index in use and not the original number of vertices.
TEST_F(LineWireframeTest, UpdateChecksTheNewArraysCoverEveryCorner) {
    auto fixed = MakeWireframe(false);
    EXPECT_FALSE(fixed->Update(kQuadPositions, kQuadNormals));
    auto mesh = MakeWireframe(true);
    struct Case {
        const char* name;
        std::vector<float> positions, normals;
        bool updated;
        // Null means that the update must go through without any assertion.
        const char* expression;
    };
    // The quad's highest index is 3. Four vertices satisfy 4 > 3; three fail, as 3 > 3 is false.
    const Case cases[] = {
        {"same vertices", kQuadPositions, kQuadNormals, true, nullptr},
        // The corners name vertices 0 to 3: four are enough, the unused fifth is not needed.
        {"only the used vertices", {0, 0, 0, 3, 0, 0, 3, 3, 0, 0, 3, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, true,
         nullptr},
        {"too few for the corners", {0, 0, 0, 3, 0, 0, 3, 3, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, false,
         "positions.size() / 3 > every corner index"},
        {"normals of another size", kQuadPositions, {0, 0, 1}, false, "normals.size() == positions.size()"},
    };
    // All cases run on the same mesh, so a refused update must leave it fit for the next one.
    for (const Case& c : cases) {
        vokra::test::AssertionRecorder asserts;
        EXPECT_EQ(mesh->Update(c.positions, c.normals), c.updated) << c.name;
        if (c.expression == nullptr) {
            EXPECT_TRUE(asserts.Expressions().empty()) << c.name;
        } else {
            EXPECT_EQ(asserts.Expressions(), (std::vector<std::string>{c.expression})) << c.name;
        }
    }
}

// The instances go in another order than they were made, the middle one first, so the count must
// not depend on the last one leaving first.
TEST_F(LineWireframeTest, DestroyingAWireframeInstanceRemovesItsEntity) {
    auto mesh = MakeWireframe(false);
    auto a = mesh->GetInstance();
    auto b = mesh->GetInstance();
    auto c = mesh->GetInstance();
    EXPECT_EQ(mesh->GetInstanceCount(), 3);
    b.reset();
    EXPECT_EQ(mesh->GetInstanceCount(), 2);
    a.reset();
    c.reset();
    EXPECT_EQ(mesh->GetInstanceCount(), 0);
}

}  // namespace
