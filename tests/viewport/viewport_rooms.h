#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/small_meshes.h"
#include "viewport/actor_batches.h"
#include "viewport/deformable_actors.h"
#include "viewport/render_resources.h"
#include "viewport/render_settings.h"
#include "viewport/rigid_actors.h"
#include "vokra_renderer/scene.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {
class ResourceManager;
class VokraRenderer;
}  // namespace vokra_renderer

namespace vokra::dbg::test {

using IndexedMesh = vokra::test::small_mesh::IndexedMesh;

// Arrays shared as the debug client's cache shares them.
template <typename T>
std::shared_ptr<DynamicArray<T>> SharedArrayOf(const std::vector<T>& values) {
    auto array = std::make_shared<DynamicArray<T>>();
    array->append(values.data(), values.size());
    return array;
}

// The viewport's rooms on Filament's no-op engine, made and destroyed in the order the render
// scene makes them: what they decide (which batch holds an actor, what the budget refuses and
// gives back, what waits for the layout worker, when new vertices go to the engine) is read
// without a GL context, and nothing is drawn. Every actor has its own colour unless a test
// shares one.
class ViewportRoomsTest : public testing::Test {
protected:
    // One engine for a whole suite: every engine costs start-up time.
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static filament::Engine* Engine();
    static vokra_renderer::ResourceManager* Manager();

    // A rigid actor as the render scene stores one, waiting to be built (its arrays copied
    // unless owners keep them).
    RigidActor& AddRigid(int32_t id, const IndexedMesh& mesh, Rgba8 color, uint64_t meshKey = 0,
                         const MeshOwners& owners = {});
    // Built as the render scene's Update builds it, its batch's changes handed to the engine.
    Placement BuildRigid(int32_t id);
    // A deformable actor with one normal per position, all alike.
    DeformableActor& AddDeformable(int32_t id, const IndexedMesh& mesh, Rgba8 color);
    bool BuildDeformable(int32_t id);

    // What a placed rigid actor's part draws, and its batch; null when it is in none.
    const vokra_renderer::BatchGeometry* DrawnGeometry(int32_t id) const;
    const vokra_renderer::MeshBatch* BatchOf(int32_t id) const;
    vokra_renderer::DriverHandles Held() const { return resources->Budget().Held(); }

    static inline vokra_renderer::VokraRenderer* s_renderer = nullptr;
    std::unique_ptr<vokra_renderer::Scene> scene;
    std::unique_ptr<RenderResources> resources;
    std::unique_ptr<RigidActors> rigid;
    std::unique_ptr<DeformableActors> deformable;
    RenderSettings settings;
};

}  // namespace vokra::dbg::test
