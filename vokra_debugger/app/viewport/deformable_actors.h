#pragma once

#include <math/vec3.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "viewport/actor_record.h"
#include "viewport/actor_table.h"
#include "viewport/render_resources.h"
#include "viewport/scene_sync_target.h"
#include "vokra_core/utils/span.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {
class MaterialInstance;
class Mesh;
class Scene;
}  // namespace vokra_renderer

namespace vokra::dbg {

// A deformable actor: a mesh of its own in the scene, whose vertices change one by one. It
// draws the arrays it keeps, held by owners: the caller's when it shares them, else a copy of
// them; the mesh uploads them and picks from them as they are. The material instance is shared
// by every actor of the same colour and kind.
struct DeformableActor : ActorRecord {
    vokra_renderer::Mesh* mesh = nullptr;  // owned by the scene; null while not drawn
    // Held with the mesh, of the key applied.
    std::shared_ptr<vokra_renderer::MaterialInstance> material;
    Span<const float> positions;
    Span<const float> normals;
    Span<const int> indices;
    MeshOwners owners;
    // New vertices wait for the next Update.
    bool geometryChanged = false;
};

// The viewport's deformable actors, each drawn by a mesh of its own.
class DeformableActors : public ActorTable<DeformableActor> {
public:
    DeformableActors(filament::Engine* engine, vokra_renderer::Scene& scene, RenderResources& resources);
    ~DeformableActors();
    DeformableActors(const DeformableActors&) = delete;
    DeformableActors& operator=(const DeformableActors&) = delete;

    // Keeps the arrays that come with an owner for as long as the actor draws them, else copies.
    DeformableActor& Add(int32_t id, Span<const float> positions, Span<const float> normals,
                         Span<const int32_t> indices, const MeshOwners& owners);
    // False when the id is not a deformable actor's.
    bool Remove(int32_t id);
    void Clear();

    // True when the actor is drawn; false (nothing held) when the budget has no room for it.
    bool Build(DeformableActor& actor, const RenderSettings& settings);
    // Vertices of the count the actor has, which wait for the next Update; false when they are
    // the ones it has.
    bool SetVertices(DeformableActor& actor, Span<const float> positions, Span<const float> normals);
    // An actor whose colour or kind changes moves to the instance of its new key; a shared
    // instance is never written for one actor. When no instance of the new key fits the budget
    // the actor keeps the one it has.
    void ApplyMaterial(DeformableActor& actor, const RenderSettings& settings);
    // Hands the engine the new vertices, materials and visibility of the drawn actors.
    void Refresh(const RenderSettings& settings);
    void ApplyPose(const DeformableActor& actor);
    // The viewport's scale and mirroring, which every mesh takes.
    void SetScale(const filament::math::float3& scale, bool mirrored);
    bool UniteBounds(filament::math::float3& lo, filament::math::float3& hi) const;

private:
    bool BuildOwnMesh(DeformableActor& actor, bool shown);
    void ReleaseDrawing(DeformableActor& actor);

    filament::Engine* _engine;
    vokra_renderer::Scene& _scene;
    RenderResources& _resources;
    filament::math::float3 _scale = {1.0f, 1.0f, 1.0f};
    bool _mirrored = false;
};

}  // namespace vokra::dbg
