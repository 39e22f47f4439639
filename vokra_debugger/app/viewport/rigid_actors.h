#pragma once

#include <math/vec3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "viewport/actor_batches.h"
#include "viewport/actor_record.h"
#include "viewport/actor_table.h"
#include "viewport/render_resources.h"
#include "viewport/vector_conversion.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {
class Scene;
}

namespace vokra::dbg {

class LayoutWorker;

// A rigid actor: a part of a batch (its pose a bone of the batch), which shares its geometry
// with every actor of the same mesh.
struct RigidActor : ActorRecord {
    std::shared_ptr<RigidGeometry> geometry;
    BatchSlot slot;
};

// The viewport's rigid actors, drawn in batches by material key. An actor is built when the
// scene's build queue reaches it; a large mesh's layout may be built on the layout worker first,
// and its actor waits for it aside meanwhile.
class RigidActors : public ActorTable<RigidActor> {
public:
    RigidActors(filament::Engine* engine, vokra_renderer::Scene& scene, RenderResources& resources);
    ~RigidActors();
    RigidActors(const RigidActors&) = delete;
    RigidActors& operator=(const RigidActors&) = delete;

    // The actor shows the geometry, which counts it.
    RigidActor& Add(int32_t id, std::shared_ptr<RigidGeometry> geometry);
    // False when the id is not a rigid actor's.
    bool Remove(int32_t id);
    void Clear();

    void BuildLargeMeshesAside(std::unique_ptr<LayoutWorker> worker);
    // A pending actor whose layout is being built aside waits for it, still pending: whatever
    // else would queue it again finds it queued.
    bool AwaitsLayout(RigidActor& actor, bool flatShading);
    void Await(int32_t id) { _awaitingLayout.push_back(id); }
    size_t GetAwaitingLayoutCount() const { return _awaitingLayout.size(); }
    // Appends the actors whose layout is done, in the order they came.
    void TakeBuiltLayouts(bool flatShading, std::vector<int32_t>& ready);

    // Past the budget the actor stays without a part, and nothing already drawn is given up for
    // it; Later: it waits for the next frame.
    Placement Build(int32_t id, RigidActor& actor, const RenderSettings& settings);
    void ReleaseDrawing(RigidActor& actor);
    void ApplyPose(const RigidActor& actor) { _batches.SetPose(actor.slot, ToQuatf(actor.rotation), actor.position); }
    void SetVisible(const RigidActor& actor) { _batches.SetVisible(actor.slot, actor.visible); }
    // The union of the visible actors' boxes, in simulation units: the batches keep the union of
    // their parts, so only the actors outside any batch are visited one by one.
    bool UniteBounds(filament::math::float3& lo, filament::math::float3& hi) const;

    ActorBatches& Batches() { return _batches; }
    const ActorBatches& Batches() const { return _batches; }

private:
    // The actor's drawing, and its count on the geometry it shows, on its way out.
    void Release(RigidActor& actor);

    RenderResources& _resources;
    ActorBatches _batches;
    // Actors built but in no batch (refused), which the bounds visit one by one.
    std::unordered_set<int32_t> _unplaced;
    // Pending actors whose layout the worker builds; they join the build queue once it is done.
    std::unique_ptr<LayoutWorker> _layoutWorker;
    std::vector<int32_t> _awaitingLayout;
};

}  // namespace vokra::dbg
