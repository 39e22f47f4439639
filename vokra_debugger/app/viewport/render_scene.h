#pragma once

#include <math/vec3.h>
#include <math/vec4.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "viewport/actor_record.h"
#include "viewport/debug_geometry.h"
#include "viewport/freed_pages.h"
#include "viewport/render_resources.h"
#include "viewport/render_settings.h"
#include "viewport/scene_sync_target.h"
#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/dynamic_array.h"

namespace filament {
class Engine;
class Renderer;
}  // namespace filament

namespace vokra_renderer {
struct BatchGeometry;
class DebugDraw;
class MaterialInstance;
class Mesh;
class MeshBatch;
class ResourceManager;
class Scene;
class SceneObject;
class VokraRenderer;
}  // namespace vokra_renderer

namespace vokra::dbg {

class DeformableActors;
struct DeformableActor;
class FrameTargets;
class LayoutWorker;
class RenderTarget;
class Renderer;
class RigidActors;
struct RigidActor;
struct ViewportCamera;

// The debugger's 3D viewport: a scene of its own (not the renderer's main scene) with its
// actors (rigid ones in batches, deformable ones as meshes of their own), lights, origin axes and debug geometry, rendered from the orbit camera into
// a GL texture that the GUI draws. Input is in the simulation's units and axes; the scene
// scales it to metres and mirrors a left-handed space along Z. Main thread only, with the GL
// context that the renderer shares current.
class RenderScene final : public SceneSyncTarget {
public:
    // Built on the renderer's engine, Filament renderer and resource manager, which must outlive
    // the scene. A null renderer is an assertion failure and gives null.
    static std::unique_ptr<RenderScene> Create(vokra_renderer::VokraRenderer* vokraRenderer);
    ~RenderScene() override;
    RenderScene(const RenderScene&) = delete;
    RenderScene& operator=(const RenderScene&) = delete;

    void SetSettings(const RenderSettings& settings);
    const RenderSettings& GetSettings() const { return _settings; }
    // The space must be valid (ValidateViewportSpace); an invalid one is an assertion failure
    // and changes nothing.
    void SetCoordinateSpace(const CoordinateSpace& space);
    const CoordinateSpace& GetCoordinateSpace() const { return _coordinateSpace; }
    filament::math::float3 GetScale() const { return _scale; }
    bool IsMirrored() const { return _mirrored; }

    // Stores the object; what the engine draws, its closedness and its bounds are built at the
    // next Update. The indices must address the vertices: the debug client checked them. A
    // rigid object of a mesh key (not 0) shares its geometry with every other object of that
    // key; with owners its arrays are kept until then instead of copied. A dynamic object keeps
    // the arrays that come with an owner for as long as it draws them.
    int32_t AddMesh(const float* positions, size_t positionCount, const float* normals, size_t normalCount,
                    const ObjectTransform& transform, Span<const int32_t> indices, Rgba8 color, bool movable,
                    bool dynamic, uint64_t meshKey = 0, const MeshOwners& owners = {}) override;
    void SetObjectTransform(int32_t id, const ObjectTransform& transform) override;
    // Takes effect at the next Render.
    void SetObjectVisible(int32_t id, bool visible) override;
    // Dynamic objects only, with the vertex count they have.
    void UpdateMeshGeometry(int32_t id, const float* positions, size_t positionCount, const float* normals,
                            size_t normalCount) override;
    void RemoveObject(int32_t id) override;
    // Every object goes; ids keep counting.
    void Clear();
    // What every object holds, and the record of its kind; null when the id names none (of
    // that kind).
    const ActorRecord* GetObject(int32_t id) const;
    const RigidActor* GetRigid(int32_t id) const;
    const DeformableActor* GetDeformable(int32_t id) const;
    size_t GetObjectCount() const;
    // Builds what waits (new objects, objects that wait for room, new vertices, changed batches)
    // and hands it to the engine; Render does this first. Nothing is created on the engine
    // before, so the synchronisation can run under the debug client's lock; nor while a frame is
    // in flight, when this does nothing and the next Render builds it.
    void Update();
    // From now on the layouts of large rigid meshes are built on the worker, so that the frames
    // in the meantime keep their pace: such an object is drawn at the first Update after its
    // layout is done, which the worker's callback tells. Without a worker, Update builds every
    // object itself.
    void BuildLargeMeshesAside(std::unique_ptr<LayoutWorker> worker);
    // Objects waiting for their layout to be built aside; they are neither drawn nor counted
    // as not drawn meanwhile.
    size_t GetAwaitingLayoutCount() const;
    // Objects and debug items (lines and spheres) held but not drawn right now because the
    // engine's budget for them is spent; 0 once the scene fits again. Current after Update.
    std::size_t NotDrawnCount() const { return NotDrawnObjectCount() + _notDrawnDebugItems; }
    std::size_t NotDrawnObjectCount() const;
    bool IsObjectNotDrawn(int32_t id) const override;
    // What a rigid object's part of its batch draws (its layout in the shading it was placed
    // in, held or written into the batch) and that batch; a dynamic object's own mesh. Null
    // when there is none.
    const vokra_renderer::BatchGeometry* GetDrawnGeometry(int32_t id) const;
    const vokra_renderer::MeshBatch* GetBatch(int32_t id) const;
    const vokra_renderer::Mesh* GetOwnMesh(int32_t id) const;
    // The instance an object draws with: its batch's or its own mesh's; null when it draws none.
    std::shared_ptr<vokra_renderer::MaterialInstance> GetMaterial(int32_t id) const;
    size_t GetBatchCount() const;
    const RenderResources& GetResources() const { return *_resources; }
    // What the scene gives back of the memory a larger one took.
    const FreedPages& GetFreedPages() const { return _freedPages; }
    // The driver handles that objects and batches may take, and the line segments that one
    // frame's debug geometry may draw (a line is one, a sphere up to 96). The defaults are
    // measured on this Filament; a smaller one takes effect for what is built next.
    void SetDriverBudget(const vokra_renderer::DriverHandles& limit);
    void SetDebugSegmentBudget(std::size_t segments);
    std::size_t GetDebugSegmentBudget() const { return _debugSegmentBudget; }

    void SetDebugDraw(const protocol::DbgDrawData& draw) override;
    void ClearDebugData();

    // Frames from now on are max(1, width x scale) by max(1, height x scale) pixels; the image
    // shown keeps its size until a frame of the new one is complete.
    void SetSize(int width, int height, float scale);
    // The GL texture name of the last complete frame, and its size; 0 (and 0 by 0) before the
    // first one is complete.
    uint64_t GetTextureId() const;
    void GetShownSize(int& width, int& height) const;
    // Starts a frame only when none is in flight and something the image shows changed since
    // the last frame (the objects, the debug geometry, the settings, the space, the size or the
    // camera), so a still scene costs nothing; true when a frame was started. The frame is drawn
    // by the engine's threads and shown once CollectFrame finds it complete: Render never waits
    // for it.
    bool Render(const ViewportCamera& camera);
    bool IsFrameInFlight() const;
    // Never waits: true when the frame in flight was found complete, which is then the image
    // shown (GetTextureId).
    bool CollectFrame();
    // Waits for the frame in flight, if any, and shows it: for tests and measurements.
    void FinishFrame();

    // The union of the visible objects' bounds at the last Render, in simulation units.
    const filament::math::float4& GetBoundsMin() const { return _boundsMin; }
    const filament::math::float4& GetBoundsMax() const { return _boundsMax; }
    bool HasBounds() const { return _hasBounds; }

    vokra_renderer::Scene& GetScene() const { return *_scene; }
    // Null until the first frame is complete.
    const RenderTarget* GetShownTarget() const;

private:
    struct AppliedLights {
        float ambientIntensity, sunIntensity, sunYaw, sunPitch;
        bool operator==(const AppliedLights&) const = default;
    };

    RenderScene(filament::Engine* engine, filament::Renderer* renderer,
                vokra_renderer::ResourceManager* resourceManager);
    ActorRecord* Find(int32_t id);
    uint64_t VertexCountOf(int32_t id) const;
    void UpdateHeld();
    void Queue(int32_t id, ActorRecord& actor);
    void BuildPending();
    void BuildRigid(int32_t id, RigidActor& actor);
    void QueueNotDrawn();
    void ApplyMaterialKeys();
    void ApplyFlatShading();
    void ReportNotDrawn();
    void UpdateDebugBudget();
    void UpdateSceneBounds();
    void ApplyCamera(const ViewportCamera& camera, int width, int height);
    void UpdateLights();
    void ShowFinishedFrame();
    void DebugGeometryChanged();
    void UpdateDebugDrawing();

    std::unique_ptr<vokra_renderer::Scene> _scene;
    std::unique_ptr<RenderResources> _resources;
    std::unique_ptr<RigidActors> _rigid;
    std::unique_ptr<DeformableActors> _deformable;
    std::unique_ptr<Renderer> _renderer;
    std::unique_ptr<FrameTargets> _targets;
    // What was given back to the driver budget before the frame in flight was started.
    vokra_renderer::DriverHandles _destroyedBeforeFrame;
    vokra_renderer::DebugDraw* _debugDraw = nullptr;
    RenderSettings _settings;
    CoordinateSpace _coordinateSpace = {CoordinateSpaceAxes::RUB, 1.0};
    filament::math::float3 _scale = {1.0f, 1.0f, 1.0f};
    float _unitScale = 1.0f;
    bool _mirrored = false;
    int32_t _nextObjectId = 1;
    // Actors to build at the next Update, rigid and deformable, in the order they came: which of
    // them gets the room that is left depends on it.
    std::vector<int32_t> _pending;
    // The settings changed what material key some objects have.
    bool _materialKeysChanged = false;
    bool _appliedShowMeshes = true;
    bool _appliedFlatShading = false;
    DebugGeometry _debugGeometry;
    // The view of the last camera, and the view and placement the debug drawing was built for:
    // it is built again only when they or the debug geometry (_debugChanged) differ.
    DebugView _debugView;
    DebugView _drawnDebugView;
    DebugPlacement _drawnDebugPlacement;
    bool _debugChanged = true;
    bool _lightsApplied = false;
    AppliedLights _appliedLights = {};
    filament::math::float4 _boundsMin = {0.0f, 0.0f, 0.0f, 1.0f};
    filament::math::float4 _boundsMax = {0.0f, 0.0f, 0.0f, 1.0f};
    bool _hasBounds = false;
    std::size_t _notDrawnDebugItems = 0;
    std::size_t _debugSegmentBudget;
    // One Warning per stretch of time in which something is not drawn.
    bool _warnedObjects = false;
    bool _warnedDebugItems = false;
    // Whether the texture is behind what the scene now holds, and the camera it was drawn from.
    bool _changed = true;
    std::unique_ptr<ViewportCamera> _renderedCamera;
    // The vertices of the objects as they came.
    uint64_t _objectVertices = 0;
    FreedPages _freedPages;
};

// Valid for the viewport: CoordinateSpace::Validate, and the unit scale 1 / unitsPerMeter in
// single precision finite and positive, so no transform the viewport builds becomes infinite
// or collapses to zero. Does nothing when the error already holds a message.
void ValidateViewportSpace(const CoordinateSpace& space, Error& error);

}  // namespace vokra::dbg
