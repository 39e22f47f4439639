/*
 * Draws each deformable actor as a mesh of its own, whose vertices may change while their count
 * stays fixed. Add keeps the arrays, and Build measures them and makes the mesh if the budget has
 * room. SetVertices only stores new vertices and marks them; Refresh hands them to the mesh along
 * with colour and visibility. An actor with a mesh holds one material reference under applied and
 * one OwnMeshCost, which ReleaseDrawing gives back.
 */
#include "viewport/deformable_actors.h"

#include <algorithm>
#include <cmath>

#include "viewport/mesh_layout.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/scene.h"

namespace vokra::dbg {
namespace {

using filament::math::float3;

void MeasureVertices(ActorRecord& actor, Span<const float> positions) {
    const size_t vertices = positions.size / 3;
    if (vertices == 0) return;
    // Starting inside out lets the first vertex set both corners: (0, 1, 0) and then (2, -1, 0)
    // give lo (0, -1, 0) and hi (2, 1, 0).
    float3 lo(INFINITY), hi(-INFINITY);
    for (size_t v = 0; v < vertices; ++v) {
        const float3 p(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
        lo = min(lo, p);
        hi = max(hi, p);
    }
    actor.SetLocalBox(lo, hi);
}

// Once per actor, the first time it is built.
void LearnShape(DeformableActor& actor) {
    if (actor.shapeKnown) return;
    actor.closed = IsClosedSurface(actor.indices);
    MeasureVertices(actor, actor.positions);
    actor.shapeKnown = true;
    actor.PlaceBox();
}

// Sizes are compared first, so std::equal cannot read past the stored array. NaN differs from
// itself, so vertices holding one count as changed.
template <typename T>
bool SameValues(Span<const T> stored, Span<const T> values) {
    return stored.size == values.size &&
           (values.size == 0 || std::equal(values.data, values.data + values.size, stored.data));
}

}  // namespace

DeformableActors::DeformableActors(filament::Engine* engine, vokra_renderer::Scene& scene, RenderResources& resources)
    : _engine(engine), _scene(scene), _resources(resources) {}

// Clear reaches the scene and the resources, so both must outlive this object.
DeformableActors::~DeformableActors() { Clear(); }

DeformableActor& DeformableActors::Add(int32_t id, Span<const float> positions, Span<const float> normals,
                                       Span<const int32_t> indices, const MeshOwners& owners) {
    DeformableActor& actor = _actors[id];
    actor.owners.positions = KeepShared<float>(positions, owners.positions, actor.positions);
    actor.owners.normals = KeepShared<float>(normals, owners.normals, actor.normals);
    actor.owners.indices = KeepShared(indices, owners.indices, actor.indices);
    return actor;
}

bool DeformableActors::Remove(int32_t id) {
    return Erase(id, [this](DeformableActor& actor) { ReleaseDrawing(actor); });
}

void DeformableActors::Clear() {
    // The records only point to meshes the scene holds, so dropping them alone would leave the
    // meshes and their cost behind.
    for (auto& [id, actor] : _actors) ReleaseDrawing(actor);
    EraseAll();
}

bool DeformableActors::Build(DeformableActor& actor, const RenderSettings& settings) {
    // The old drawing goes first, so that a rebuild does not need room for both.
    ReleaseDrawing(actor);
    // The key includes closedness, so the shape is learnt before the key is chosen.
    LearnShape(actor);
    actor.materialKey = actor.SelectMaterialKey(settings, true);
    const bool built = BuildOwnMesh(actor, settings.showMeshes);
    if (built) actor.applied = actor.materialKey;
    SetNotDrawn(actor, !built, _notDrawn);
    return built;
}

// Everything the actor needs is checked against the budget before anything is made.
bool DeformableActors::BuildOwnMesh(DeformableActor& actor, bool shown) {
    std::shared_ptr<vokra_renderer::MaterialInstance> material = _resources.Reserve(OwnMeshCost(), actor.materialKey);
    if (material == nullptr) return false;
    // The actor draws the arrays it keeps, which hold one normal per position.
    vokra_renderer::SceneObject* mesh = _scene.AddSceneObject(vokra_renderer::Mesh::CreateMesh(
        _engine, vokra_renderer::SharedSpan<float>{actor.positions, actor.owners.positions}, actor.normals,
        vokra_renderer::SharedSpan<int>{actor.indices, actor.owners.indices}, material, true, actor.closed));
    if (mesh == nullptr) {
        // Only the material reference goes back, under materialKey: the mesh's cost is not taken
        // yet, and applied is set only once Build succeeds.
        _resources.ReleaseMaterial(actor.materialKey);
        return false;
    }
    _resources.Take(OwnMeshCost());
    actor.mesh = static_cast<vokra_renderer::Mesh*>(mesh);
    actor.material = std::move(material);
    actor.geometryChanged = false;
    // Poses set while there was no mesh reached only the record.
    ApplyPose(actor);
    actor.mesh->SetVisible(shown && actor.visible);
    return true;
}

void DeformableActors::ReleaseDrawing(DeformableActor& actor) {
    // A null mesh means nothing is held, so a second call gives nothing back twice.
    if (actor.mesh == nullptr) return;
    _scene.DestroySceneObject(actor.mesh);
    actor.mesh = nullptr;
    actor.material.reset();
    _resources.ReleaseMaterial(actor.applied);
    _resources.GiveBack(OwnMeshCost());
}

bool DeformableActors::SetVertices(DeformableActor& actor, Span<const float> positions, Span<const float> normals) {
    // The vertex count is the mesh's: other data would be read past the engine's buffers.
    if (positions.size != actor.positions.size || normals.size != actor.normals.size) return false;
    if (SameValues(actor.positions, positions) && SameValues(actor.normals, normals)) return false;
    actor.owners.positions = KeepCopy<float>(positions, actor.positions);
    actor.owners.normals = KeepCopy<float>(normals, actor.normals);
    // Several changes before the next Refresh cost one upload, of the last.
    actor.geometryChanged = true;
    MeasureVertices(actor, actor.positions);
    actor.PlaceBox();
    return true;
}

void DeformableActors::ApplyMaterial(DeformableActor& actor, const RenderSettings& settings) {
    const MaterialKey key = actor.SelectMaterialKey(settings, true);
    if (actor.material != nullptr && key == actor.materialKey) return;
    std::shared_ptr<vokra_renderer::MaterialInstance> material = _resources.AcquireMaterial(key);
    // A refusal keeps the old material and the old materialKey, so the next Refresh that shows
    // meshes tries again.
    if (material == nullptr) return;
    if (actor.material != nullptr) _resources.ReleaseMaterial(actor.applied);
    actor.material = std::move(material);
    actor.materialKey = key;
    actor.applied = key;
    actor.mesh->SetMaterial(actor.material);
}

void DeformableActors::Refresh(const RenderSettings& settings) {
    for (auto& [id, actor] : _actors) {
        if (actor.mesh == nullptr) continue;
        if (actor.geometryChanged) {
            actor.mesh->Update(actor.positions, actor.normals);
            actor.geometryChanged = false;
        }
        if (settings.showMeshes) ApplyMaterial(actor, settings);
        actor.mesh->SetVisible(settings.showMeshes && actor.visible);
    }
}

void DeformableActors::ApplyPose(const DeformableActor& actor) {
    if (actor.mesh == nullptr) return;
    Quaternion rotation = actor.rotation;
    // Mirroring Z reverses turns about X and Y and keeps those about Z: a quarter turn about X, x
    // = 0.707, becomes x = -0.707.
    if (_mirrored) {
        rotation.x = -rotation.x;
        rotation.y = -rotation.y;
    }
    const float3 p = actor.position * _scale;
    actor.mesh->SetLocalTransform(rotation, {p.x, p.y, p.z}, {_scale.x, _scale.y, _scale.z}, nullptr);
}

void DeformableActors::SetScale(const float3& scale, bool mirrored) {
    _scale = scale;
    _mirrored = mirrored;
    for (const auto& [id, actor] : _actors) ApplyPose(actor);
}

// The actors built once are framed, drawn or not.
bool DeformableActors::UniteBounds(float3& lo, float3& hi) const {
    bool any = false;
    for (const auto& [id, actor] : _actors) {
        // The call stands before any: the other way round, || would skip every box after the first
        // one found.
        if (actor.shapeKnown) any = actor.UniteBounds(lo, hi) || any;
    }
    return any;
}

}  // namespace vokra::dbg
