#include "viewport/rigid_actors.h"

#include <algorithm>

#include "viewport/layout_worker.h"
#include "vokra_core/utils/spare_room.h"

namespace vokra::dbg {
namespace {

using filament::math::float3;

// Once per actor, the first time it is built: a shared geometry is built by the first of its
// actors, the others take what it learnt.
bool LearnShape(RigidActor& actor) {
    if (actor.shapeKnown) return true;
    if (!actor.geometry->Build()) return false;
    actor.closed = actor.geometry->closed;
    actor.SetLocalBox(actor.geometry->boundsMin, actor.geometry->boundsMax);
    actor.shapeKnown = true;
    actor.PlaceBox();
    return true;
}

// A mesh that this actor alone shows is laid out straight into its batch; one that others show
// too, or too large to pack, holds its layout once for all of them, and so does a large one,
// whose layout is built on the layout worker rather than in the frame.
bool HoldsLayout(const RigidGeometry& geometry) {
    return geometry.objectCount > 1 || geometry.IsLarge() || geometry.vertexCount > ActorBatches::kMaxBatchVertices;
}

}  // namespace

RigidActors::RigidActors(filament::Engine* engine, vokra_renderer::Scene& scene, RenderResources& resources)
    : _resources(resources), _batches(engine, scene, resources) {}

// A layout still being built is given up before the actors it was for.
RigidActors::~RigidActors() {
    _layoutWorker.reset();
    Clear();
}

RigidActor& RigidActors::Add(int32_t id, std::shared_ptr<RigidGeometry> geometry) {
    RigidActor& actor = _actors[id];
    ++geometry->objectCount;
    actor.geometry = std::move(geometry);
    return actor;
}

bool RigidActors::Remove(int32_t id) {
    if (_unplaced.erase(id) != 0) ReleaseSpareBuckets(_unplaced);
    return Erase(id, [this](RigidActor& actor) { Release(actor); });
}

void RigidActors::Clear() {
    for (auto& [id, actor] : _actors) Release(actor);
    EraseAll();
    _unplaced.clear();
    ReleaseSpareBuckets(_unplaced);
    _awaitingLayout.clear();
    _batches.Commit();
}

void RigidActors::BuildLargeMeshesAside(std::unique_ptr<LayoutWorker> worker) { _layoutWorker = std::move(worker); }

bool RigidActors::AwaitsLayout(RigidActor& actor, bool flatShading) {
    if (_layoutWorker == nullptr) return false;
    return !actor.geometry->Prepare(flatShading, *_layoutWorker);
}

void RigidActors::TakeBuiltLayouts(bool flatShading, std::vector<int32_t>& ready) {
    std::erase_if(_awaitingLayout, [&](int32_t id) {
        RigidActor* actor = Find(id);
        if (actor == nullptr || !actor->pending) return true;
        if (AwaitsLayout(*actor, flatShading)) return false;
        ready.push_back(id);
        return true;
    });
}

Placement RigidActors::Build(int32_t id, RigidActor& actor, const RenderSettings& settings) {
    ReleaseDrawing(actor);
    // Data that gives no layout is held and listed, never drawn.
    const bool shaped = LearnShape(actor);
    actor.materialKey = actor.SelectMaterialKey(settings, false);
    Placement placement = Placement::Refused;
    if (shaped) {
        placement = _batches.Add(actor.materialKey,
                                 actor.geometry->Layout(settings.flatShading, HoldsLayout(*actor.geometry)), actor.slot);
    }
    if (placement == Placement::Later) return placement;
    if (placement == Placement::Placed) {
        ApplyPose(actor);
        SetVisible(actor);
        actor.applied = actor.materialKey;
        _unplaced.erase(id);
    } else {
        _unplaced.insert(id);
    }
    SetNotDrawn(actor, placement != Placement::Placed, _notDrawn);
    return placement;
}

void RigidActors::ReleaseDrawing(RigidActor& actor) { _batches.Remove(actor.slot); }

void RigidActors::Release(RigidActor& actor) {
    ReleaseDrawing(actor);
    if (--actor.geometry->objectCount == 0) _resources.ForgetRigidGeometry(*actor.geometry);
}

bool RigidActors::UniteBounds(float3& lo, float3& hi) const {
    bool any = _batches.UniteBounds(lo, hi);
    for (const int32_t id : _unplaced) any = _actors.at(id).UniteBounds(lo, hi) || any;
    return any;
}

}  // namespace vokra::dbg
