/*
 * Checks how position, normal and index arrays become Filament buffers, bounds and renderables,
 * and how long each of these lives. The engine is a no-op one, so the tests read back counts,
 * boxes and pointers instead of pixels. Bad input is passed while an AssertionRecorder is in
 * scope, and the recorded expression is then compared along with the returned object. Later tests
 * follow lifetimes: instances that outlive their mesh, caller arrays held through an upload, and a
 * material instance with two holders. Uploads are queued, so a test must call flushAndWait()
 * before judging what the engine has let go.
 */
#include <filament/IndexBuffer.h>
#include <filament/RenderableManager.h>
#include <filament/VertexBuffer.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pick_geometry.h"
#include "renderer/box_geometry.h"
#include "renderer/noop_engine_fixture.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/mesh_buffers.h"

namespace {

using filament::math::float3;
using vokra_renderer::Mesh;

class MeshTest : public vokra::test::NoopEngineTest {
protected:
    // Builds the box with half extents of 1 around the origin that the tests below compare
    // against. A null material means a fresh instance from the fixture's lit material, so meshes
    // share culling state only when a test passes the same instance twice.
    std::unique_ptr<Mesh> MakeBoxMesh(bool dynamic, bool cull = true,
                                      std::shared_ptr<vokra_renderer::MaterialInstance> material = nullptr) {
        const vokra::test::BoxGeometry box = vokra::test::MakeBox(1, 1, 1);
        return Mesh::CreateMesh(engine.get(), box.positions, box.normals, box.indices,
                                material ? material : lit->NewInstance(), dynamic, cull);
    }

    // Reads the box held by the renderable manager, which can differ from Mesh::GetBounds(): a
    // point mesh, for example, has a zero extent in one and a tiny extent in the other.
    filament::Box RenderableBox(utils::Entity entity) {
        const filament::RenderableManager& rm = engine->getRenderableManager();
        return rm.getAxisAlignedBoundingBox(rm.getInstance(entity));
    }
};

// Uses non-fatal checks per axis, so one run reports each axis that is off. EXPECT_FLOAT_EQ allows
// a few units in the last place, which absorbs rounding in the centre and extent arithmetic.
void ExpectBox(const filament::Box& box, float3 centre, float3 half) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(box.center[i], centre[i]) << "centre " << i;
        EXPECT_FLOAT_EQ(box.halfExtent[i], half[i]) << "half extent " << i;
    }
}

// The x values 1, -1 and 4 span -1 to 4, giving centre 1.5 and half extent 2.5. In the same way y
// spans -2 to 5 (1.5 and 3.5) and z spans 0 to 3 (1.5 and 1.5).
TEST_F(MeshTest, BuffersOfThreeVerticesAndTheirExactBounds) {
    const float positions[] = {1, 2, 3, -1, 5, 0, 4, -2, 1};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const int indices[] = {0, 1, 2};
    // Both builders take the same arrays and must agree on counts and bounds.
    for (const bool model : {false, true}) {
        const vokra_renderer::MeshBuffers buffers =
            model ? vokra_renderer::CreateModelMeshBuffers(*engine, positions, normals, indices)
                  : vokra_renderer::CreateStaticMeshBuffers(*engine, positions, normals, indices);
        // Fatal, because the next lines dereference the buffer.
        ASSERT_NE(buffers.vertexBuffer, nullptr);
        EXPECT_EQ(buffers.vertexBuffer->getVertexCount(), 3u);
        EXPECT_EQ(buffers.indexBuffer->getIndexCount(), 3u);
        ExpectBox(buffers.bounds, {1.5f, 1.5f, 1.5f}, {2.5f, 3.5f, 1.5f});
        // The returned struct holds plain pointers, so the test destroys both buffers itself
        // before the next round overwrites its only handles.
        engine->destroy(buffers.vertexBuffer);
        engine->destroy(buffers.indexBuffer);
    }
}

TEST_F(MeshTest, TrailingPartialTriplesAreDropped) {
    const float positions[] = {0, 0, 0, 2, 2, 2, 9, 9};  // 8 floats: two vertices
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0};
    // Both arrays have 8 floats, so the lengths match and just the incomplete third vertex is in
    // play. The index span is empty, which must not stop the vertices from being uploaded.
    const vokra_renderer::MeshBuffers buffers =
        vokra_renderer::CreateStaticMeshBuffers(*engine, positions, normals, vokra::Span<const int>());
    ASSERT_NE(buffers.vertexBuffer, nullptr);
    EXPECT_EQ(buffers.vertexBuffer->getVertexCount(), 2u);
    // Vertices (0,0,0) and (2,2,2) give centre 1 and half extent 1. If the stray 9s were counted,
    // x and y would span 0 to 9 and the centre would move to 4.5.
    ExpectBox(buffers.bounds, {1, 1, 1}, {1, 1, 1});
    engine->destroy(buffers.vertexBuffer);
    engine->destroy(buffers.indexBuffer);
}

// Pins the result for empty input, which callers have to handle before they use the box. The exact
// zero centre matters: a minimum and maximum started at plus and minus infinity would add up to
// NaN instead.
TEST(ComputeBounds, NoPositionsGiveAZeroCentreAndANegativeInfiniteExtent) {
    const filament::Box box = vokra_renderer::ComputeBounds(nullptr, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(box.center[i], 0.0f);
        EXPECT_TRUE(std::isinf(box.halfExtent[i]) && box.halfExtent[i] < 0.0f);
    }
}

// Meshes come from the network: indices outside the vertices and short normal spans are
// refused before anything is uploaded, even when the assertion callback continues.
TEST_F(MeshTest, BadIndicesAndShortNormalsAreRefusedBeforeUpload) {
    const vokra::test::BoxGeometry box = vokra::test::MakeBox(1, 1, 1);
    // Only the normals are cut to a length, through normalFloats; the positions stay whole, so
    // each row breaks a single rule.
    struct Case { const char* what; std::vector<int> indices; size_t normalFloats; const char* expression; };
    // The box has 72 position floats, so 24 vertices and valid indices 0 to 23. Index 24 is the
    // first one past the end, and 69 normal floats cover just 23 vertices. The huge index is 2^30,
    // which would overflow an int if it were multiplied by 3 before the range check.
    const Case cases[] = {
        {"index equal to the vertex count", {0, 1, 24}, 72, "index >= 0 && index < vertexCount"},
        {"negative index", {0, -1, 2}, 72, "index >= 0 && index < vertexCount"},
        {"huge index", {0, 1, 1 << 30}, 72, "index >= 0 && index < vertexCount"},
        {"normals for fewer vertices", {0, 1, 2}, 69, "normals.size() == positions.size()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool dynamic : {false, true}) {
            // Declared inside the loop so that each attempt starts with an empty record.
            vokra::test::AssertionRecorder asserts;
            const std::unique_ptr<Mesh> mesh =
                Mesh::CreateMesh(engine.get(), box.positions, vokra::Span<const float>(box.normals.data(), c.normalFloats),
                                 c.indices, lit->NewInstance(), dynamic, true);
            EXPECT_EQ(mesh, nullptr);
            // Exactly one entry shows that creation stopped at the first failed check. The check
            // is fatal because the next line indexes the list.
            ASSERT_EQ(asserts.Expressions().size(), 1u);
            EXPECT_EQ(asserts.Expressions()[0], c.expression);
        }
        // Repeats the row on the buffer builder directly, with its own recorder. Null handles for
        // both buffers mean there is nothing for the caller to destroy.
        vokra::test::AssertionRecorder asserts;
        const vokra_renderer::MeshBuffers buffers = vokra_renderer::CreateStaticMeshBuffers(
            *engine, box.positions, vokra::Span<const float>(box.normals.data(), c.normalFloats), c.indices);
        EXPECT_EQ(buffers.vertexBuffer, nullptr);
        EXPECT_EQ(buffers.indexBuffer, nullptr);
        EXPECT_EQ(asserts.Expressions().size(), 1u);
    }
}

// Separates the failed check that prevents a mesh from the two that are reported while a mesh is
// still made.
TEST_F(MeshTest, CreationPreconditions) {
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 7};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    struct Case { const char* what; vokra::Span<const float> positions, normals; bool made; const char* expression; const char* message; };
    // Each row trips one check alone. Ten positions with ten normals fail the multiple-of-three
    // check but match in length; nine positions with ten normals do the reverse. With no positions
    // the normals are empty too, so the length check stays quiet.
    const Case cases[] = {
        {"no positions", {}, {}, false, "!positions.empty()", ""},
        {"a trailing float", {positions, 10}, {normals, 10}, true, "positions.size() % 3 == 0", "Expected 3 per triangle"},
        {"more normals than positions", {positions, 9}, {normals, 10}, true, "normals.size() == positions.size()",
         "Expected one normal vector per vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vokra::test::AssertionRecorder asserts;
        const std::unique_ptr<Mesh> mesh =
            Mesh::CreateMesh(engine.get(), c.positions, c.normals, vokra::Span<const int>(), lit->NewInstance(), false, true);
        EXPECT_EQ(mesh != nullptr, c.made);
        ASSERT_EQ(asserts.Expressions().size(), 1u);
        EXPECT_EQ(asserts.Expressions()[0], c.expression);
        // Messages and expressions are recorded side by side, so index 0 of both belongs to the
        // same assertion.
        EXPECT_EQ(asserts.Messages()[0], c.message);
        if (mesh) {
            // Ten floats give 10 / 3 = 3 whole vertices, and nine give 3 as well, so surplus
            // floats don't add a vertex.
            EXPECT_EQ(mesh->GetVertexCount(), 3u);
        }
    }
}

// The counter belongs to the process, not to the engine or the test, so the numbers are checked
// relative to the first mesh made here.
TEST_F(MeshTest, NamesComeFromOneCounterThatNeverGoesBack) {
    std::unique_ptr<Mesh> first = MakeBoxMesh(false);
    ASSERT_TRUE(first);
    // Skips the four letters of "Mesh" and parses the rest, so "Mesh7" gives 7.
    const int n = std::stoi(first->GetName().substr(4));
    // Rebuilding the whole name catches a wrong prefix or trailing characters, which std::stoi
    // would ignore.
    ASSERT_EQ(first->GetName(), "Mesh" + std::to_string(n));
    // Run alone (as CTest runs every test), this is the process's first mesh.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        // With other tests in the same process, earlier meshes have already used up numbers, so
        // zero can be expected only in a lone run.
        EXPECT_EQ(n, 0);
    }
    std::unique_ptr<Mesh> second = MakeBoxMesh(true);
    // Frees a mesh before the third is made. A counter that went down on destruction would give
    // the third mesh n + 1, which the second still carries.
    first.reset();
    std::unique_ptr<Mesh> third = MakeBoxMesh(false);
    EXPECT_EQ(second->GetName(), "Mesh" + std::to_string(n + 1));
    EXPECT_EQ(third->GetName(), "Mesh" + std::to_string(n + 2));
}

// A single point is the smallest mesh allowed: minimum and maximum coincide, so the exact bounds
// have a zero extent on each axis.
TEST_F(MeshTest, OneVertexWithoutIndicesDrawsNothingAndHasAPointBox) {
    const float p[] = {2, 3, 4}, nrm[] = {0, 1, 0};
    const std::unique_ptr<Mesh> mesh = Mesh::CreateMesh(engine.get(), p, nrm, {}, lit->NewInstance(), false, false);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->GetVertexCount(), 1u);
    EXPECT_EQ(mesh->GetIndexCount(), 0u);
    ExpectBox(mesh->GetBounds(), {2, 3, 4}, {0, 0, 0});
    // Filament refuses an empty box on a culled renderable: it gets a vanishing extent instead.
    const filament::Box drawn = RenderableBox(mesh->GetRootEntity());
    // Puts a zero extent into the left-hand box so that this line compares just the centre; the
    // real extent is checked below.
    ExpectBox({drawn.center, float3(0)}, {2, 3, 4}, {0, 0, 0});
    EXPECT_FALSE(drawn.isEmpty());
    // Together with the line above this brackets the extent: large enough not to count as empty,
    // small enough not to matter.
    EXPECT_LT(drawn.halfExtent.x, 1e-5f);
}

// The culling mode is stored in the material instance, not in the mesh. Handing the shared
// instance to the closed mesh therefore changes how the open mesh is drawn too.
TEST_F(MeshTest, CullingFollowsTheLastMeshGivenTheSharedMaterial) {
    const auto shared = lit->NewInstance();
    const std::unique_ptr<Mesh> open = MakeBoxMesh(false, false, shared);
    EXPECT_EQ(shared->GetCullingMode(), filament::backend::CullingMode::NONE);
    // Starts with an instance of its own, so that the change to the shared one can come only from
    // SetMaterial.
    const std::unique_ptr<Mesh> closed = MakeBoxMesh(false, true, lit->NewInstance());
    closed->SetMaterial(shared);
    EXPECT_EQ(shared->GetCullingMode(), filament::backend::CullingMode::BACK);
}

TEST_F(MeshTest, UpdateOfStaticAndDynamicMeshes) {
    // The same box moved to x = 100, so its vertex count matches and an accepted update shows up
    // clearly in the bounds.
    const vokra::test::BoxGeometry far = vokra::test::MakeBox(1, 1, 1, 100, 0, 0);
    const std::unique_ptr<Mesh> fixed = MakeBoxMesh(false);
    // A static mesh refuses new vertices through its return value, and its renderable keeps the
    // old box.
    EXPECT_FALSE(fixed->Update(far.positions, far.normals));
    ExpectBox(RenderableBox(fixed->GetRootEntity()), {0, 0, 0}, {1, 1, 1});

    const std::unique_ptr<Mesh> moving = MakeBoxMesh(true);
    EXPECT_TRUE(moving->Update(far.positions, far.normals));
    ExpectBox(RenderableBox(moving->GetRootEntity()), {100, 0, 0}, {1, 1, 1});
    // Instances made afterwards carry the bounds from creation time.
    const std::unique_ptr<vokra_renderer::SceneObject> instance = moving->GetInstance();
    ExpectBox(RenderableBox(instance->GetRootEntity()), {0, 0, 0}, {1, 1, 1});
}

TEST_F(MeshTest, UpdateWithAnotherVertexCountChangesNothing) {
    const std::unique_ptr<Mesh> mesh = MakeBoxMesh(true);
    const vokra::test::BoxGeometry far = vokra::test::MakeBox(1, 1, 1, 100, 0, 0);
    struct Case { size_t positionFloats, normalFloats; const char* expression; };
    // The mesh has 24 vertices. 69 floats make 23 and 75 make 25, so both fail the count check; in
    // the last row 72 positions pass it and the 60 normals fail the second check.
    const Case cases[] = {{69, 69, "positions.size() / 3 == _vertexCount"},
                          {75, 75, "positions.size() / 3 == _vertexCount"},
                          {72, 60, "normals.size() == positions.size()"}};
    // Padded to 75 floats so that the longest row stays inside the array. It serves as positions
    // and normals alike, because the rows differ in length, not in content.
    std::vector<float> longer = far.positions;
    longer.resize(75, 0.0f);
    for (const Case& c : cases) {
        vokra::test::AssertionRecorder asserts;
        EXPECT_FALSE(mesh->Update({longer.data(), c.positionFloats}, {longer.data(), c.normalFloats}));
        ASSERT_EQ(asserts.Expressions().size(), 1u);
        EXPECT_EQ(asserts.Expressions()[0], c.expression);
        // The refused positions lie around x = 100, so a box still centred on the origin shows
        // that nothing was applied.
        ExpectBox(RenderableBox(mesh->GetRootEntity()), {0, 0, 0}, {1, 1, 1});
    }
}

TEST_F(MeshTest, InstancesAreCountedAndKeepTheirMaterial) {
    const std::unique_ptr<Mesh> mesh = MakeBoxMesh(false);
    EXPECT_EQ(mesh->GetInstanceCount(), 0);
    // A mesh is its own source for instancing, while an instance points back to the mesh it came
    // from.
    EXPECT_EQ(mesh->GetInstanceable(), mesh.get());
    std::unique_ptr<vokra_renderer::SceneObject> a = mesh->GetInstance();
    const std::unique_ptr<vokra_renderer::SceneObject> b = mesh->GetInstance();
    EXPECT_EQ(mesh->GetInstanceCount(), 2);
    EXPECT_EQ(b->GetInstanceable(), mesh.get());
    // The count covers living instances, so destroying one lowers it from 2 to 1.
    a.reset();
    EXPECT_EQ(mesh->GetInstanceCount(), 1);

    const filament::RenderableManager& rm = engine->getRenderableManager();
    const filament::MaterialInstance* before = rm.getMaterialInstanceAt(rm.getInstance(b->GetRootEntity()), 0);
    const auto replacement = lit->NewInstance();
    // Replaces the material on the mesh's own renderable. Instances made earlier keep the one they
    // were created with.
    mesh->SetMaterial(replacement);
    EXPECT_EQ(rm.getMaterialInstanceAt(rm.getInstance(mesh->GetRootEntity()), 0), replacement->Get());
    EXPECT_EQ(rm.getMaterialInstanceAt(rm.getInstance(b->GetRootEntity()), 0), before);
}

TEST_F(MeshTest, AMeshDestroyedBeforeItsInstancesTakesTheirRenderablesWithIt) {
    // Destroying one object of a scene may destroy a source while its instances live on.
    std::unique_ptr<Mesh> mesh = MakeBoxMesh(false);
    std::unique_ptr<vokra_renderer::SceneObject> instance = mesh->GetInstance();
    const filament::RenderableManager& rm = engine->getRenderableManager();
    // A filament instance handle converts to false when the entity has no renderable, so this
    // first proves that there is one to lose.
    ASSERT_TRUE(rm.getInstance(instance->GetRootEntity()));
    ASSERT_NE(mesh->GetPickGeometry(), nullptr);
    EXPECT_EQ(instance->GetPickGeometry(), mesh->GetPickGeometry()) << "picked by the mesh's triangles";
    // The buffers go with the mesh, so the instance's renderable must go as well or it would draw
    // from destroyed buffers. The back pointers checked below must read null instead of dangling.
    mesh.reset();
    EXPECT_FALSE(rm.getInstance(instance->GetRootEntity())) << "nothing draws the destroyed buffers";
    EXPECT_EQ(instance->GetInstanceable(), nullptr);
    EXPECT_EQ(instance->GetPickGeometry(), nullptr);
    // Still an object of its scene: it moves, hides and goes without touching the mesh.
    instance->SetLocalTransform(vokra::Quaternion::Identity(), {{1.0f, 2.0f, 3.0f}}, nullptr);
    instance->SetVisible(false);
    instance.reset();
}

// Arrays that come with their owners are uploaded and picked as they are: the engine holds them
// until it has read them and the mesh holds them for its picking, so the mesh makes no copy of
// them; nothing holds them once the mesh is gone.
TEST_F(MeshTest, SharedArraysAreUploadedAndPickedWithoutACopy) {
    const vokra::test::BoxGeometry box = vokra::test::MakeBox(1, 1, 1);
    const auto positions = std::make_shared<const std::vector<float>>(box.positions);
    const auto indices = std::make_shared<const std::vector<int>>(box.indices);
    // A SharedSpan pairs a view of the data with the shared_ptr that keeps it alive. The normals
    // are passed as a plain vector, so ownership is tested for positions and indices.
    std::unique_ptr<Mesh> mesh = Mesh::CreateMesh(
        engine.get(), vokra_renderer::SharedSpan<float>{{positions->data(), positions->size()}, positions},
        box.normals, vokra_renderer::SharedSpan<int>{{indices->data(), indices->size()}, indices}, lit->NewInstance(),
        true, true);
    ASSERT_NE(mesh, nullptr);
    // Taken while the upload is still queued. The exact count is left open; what matters is that
    // it drops later.
    const long whileUploading = positions.use_count();
    const long indicesWhileUploading = indices.use_count();
    // Runs the queued upload, after which the engine can give up its hold on the arrays.
    engine->flushAndWait();
    EXPECT_LT(positions.use_count(), whileUploading) << "the engine read a copy, not the caller's array";
    EXPECT_LT(indices.use_count(), indicesWhileUploading);
    // One reference is the test's own, so a count above 1 means the mesh still holds the array for
    // picking.
    EXPECT_GT(positions.use_count(), 1) << "picking reads a copy";
    // The ray starts at z = 5 and points down the z axis. It meets the top face at z = 1, so the
    // distance is 5 - 1 = 4.
    const std::optional<float> t = mesh->GetPickGeometry()->Intersect(float3(0.0f, 0.0f, 5.0f), float3(0.0f, 0.0f, -1.0f));
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(*t, 4.0f, 1e-5f);

    mesh.reset();
    engine->flushAndWait();
    EXPECT_EQ(positions.use_count(), 1) << "held past the mesh";
    EXPECT_EQ(indices.use_count(), 1);
}

TEST(MaterialInstanceOwner, LastHolderDestroysTheInstanceOnce) {
    vokra::test::EnginePtr engine = vokra::test::CreateNoopEngine();
    // Declared after the engine, so it is destroyed first and the engine is still there when the
    // material goes.
    vokra::test::PackageMaterial material(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(UNLITSEETHROUGH));
    auto first = material.NewInstance();
    filament::MaterialInstance* raw = first->Get();
    auto second = first;
    EXPECT_EQ(second->Get(), raw);
    // Dropping one of two holders must leave the instance alive; the second reset releases it.
    first.reset();
    EXPECT_EQ(second->Get(), raw);
    second.reset();
    // A second destruction of the same instance would make Filament panic here or at teardown.
    EXPECT_NO_THROW(engine->destroy(material.Get()->createInstance()));
}

}  // namespace
