/*
 * Runs the viewport's actor rooms on one renderer shared by the suite, with a new scene, resources
 * and rooms for each test. A test adds an actor, builds it by id, then looks at where it landed.
 * Adding stores the actor with its colour and material key; a rigid actor has a batch and geometry
 * to look up only once it is placed.
 */
#include "viewport/viewport_rooms.h"

#include <filament/Engine.h>

#include <utility>

#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/renderer.h"
#include "vokra_renderer/scene.h"

namespace vokra::dbg::test {

void ViewportRoomsTest::SetUpTestSuite() {
    vokra_renderer::VokraRenderer::Config config;
    config.backend = static_cast<uint8_t>(filament::Engine::Backend::NOOP);
    // The static pointer owns the renderer until TearDownTestSuite deletes it.
    s_renderer = vokra_renderer::VokraRenderer::Create(config).release();
}

void ViewportRoomsTest::TearDownTestSuite() {
    delete s_renderer;
    s_renderer = nullptr;
}

filament::Engine* ViewportRoomsTest::Engine() { return s_renderer->GetEngine(); }

vokra_renderer::ResourceManager* ViewportRoomsTest::Manager() { return s_renderer->GetResourceManager(); }

void ViewportRoomsTest::SetUp() {
    // A failed assertion returns from SetUp here, before Engine() would dereference null.
    ASSERT_NE(s_renderer, nullptr) << "no engine on Filament's no-op backend";
    scene = vokra_renderer::Scene::Create(Engine(), vokra_renderer::SceneViewSettings{});
    ASSERT_NE(scene, nullptr);
    resources = std::make_unique<RenderResources>(Engine(), Manager());
    rigid = std::make_unique<RigidActors>(Engine(), *scene, *resources);
    deformable = std::make_unique<DeformableActors>(Engine(), *scene, *resources);
}

void ViewportRoomsTest::TearDown() {
    // The rooms were built on the scene and resources, so they go first.
    rigid.reset();
    deformable.reset();
    resources.reset();
    scene.reset();
    // TearDown also runs after a failed SetUp, when there may be no renderer to flush.
    if (s_renderer != nullptr) Engine()->flushAndWait();
}

RigidActor& ViewportRoomsTest::AddRigid(int32_t id, const IndexedMesh& mesh, Rgba8 color, uint64_t meshKey,
                                        const MeshOwners& owners) {
    RigidActor& actor = rigid->Add(id, resources->AcquireRigidGeometry(meshKey, {mesh.positions.data(), mesh.positions.size()},
                                                                       {mesh.indices.data(), mesh.indices.size()},
                                                                       owners));
    actor.color = color;
    actor.materialKey = actor.SelectMaterialKey(settings, false);
    return actor;
}

Placement ViewportRoomsTest::BuildRigid(int32_t id) {
    // The id must have been added already: the result of Find is dereferenced unchecked.
    const Placement placement = rigid->Build(id, *rigid->Find(id), settings);
    rigid->Batches().Commit();
    return placement;
}

DeformableActor& ViewportRoomsTest::AddDeformable(int32_t id, const IndexedMesh& mesh, Rgba8 color) {
    // One normal component per position component: a cube's 8 vertices need 24 floats.
    const std::vector<float> normals(mesh.positions.size(), 0.5f);
    DeformableActor& actor = deformable->Add(id, {mesh.positions.data(), mesh.positions.size()},
                                             {normals.data(), normals.size()},
                                             {mesh.indices.data(), mesh.indices.size()}, {});
    actor.color = color;
    actor.materialKey = actor.SelectMaterialKey(settings, true);
    return actor;
}

bool ViewportRoomsTest::BuildDeformable(int32_t id) { return deformable->Build(*deformable->Find(id), settings); }

const vokra_renderer::BatchGeometry* ViewportRoomsTest::DrawnGeometry(int32_t id) const {
    // A const unique_ptr still gives a mutable object, so as_const is what selects the const Find.
    const RigidActor* actor = std::as_const(*rigid).Find(id);
    if (actor == nullptr || !actor->slot.IsPlaced()) return nullptr;
    return actor->slot.batch->mesh->GetPartGeometry(actor->slot.part);
}

const vokra_renderer::MeshBatch* ViewportRoomsTest::BatchOf(int32_t id) const {
    const RigidActor* actor = std::as_const(*rigid).Find(id);
    return actor != nullptr && actor->slot.IsPlaced() ? actor->slot.batch->mesh : nullptr;
}

}  // namespace vokra::dbg::test
