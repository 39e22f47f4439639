#pragma once

#include <math/vec3.h>
#include <math/vec4.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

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
class DebugDraw;
class MaterialInstance;
class Mesh;
class ResourceManager;
class Scene;
class SceneObject;
class VokraRenderer;
}  // namespace vokra_renderer

namespace vokra::dbg {

class RenderTarget;
class Renderer;
struct ViewportCamera;

// One actor mesh of the viewport. The scene owns the scene object; the record only points at it.
// A static object draws an instance of the shared buffers of its geometry, a dynamic one a mesh
// of its own; the material instance is shared by every object of the same colour and kind.
struct RenderObject {
    vokra_renderer::SceneObject* sceneObject = nullptr;
    std::shared_ptr<vokra_renderer::MaterialInstance> material;
    MaterialKey materialKey;
    SharedGeometry* geometry = nullptr;
    // What the scene object itself holds of the driver budget (its renderable, its own buffers).
    vokra_renderer::DriverHandles held;
    // Kept, listed and moved, but not drawn: the budget had no room for it.
    bool notDrawn = false;
    Quaternion rotation = Quaternion::Identity();
    filament::math::float3 position = {0.0f, 0.0f, 0.0f};
    Rgba8 color = 0;
    bool isDynamic = false;
    bool isMovable = true;
    bool visible = true;
    bool seeThrough = false;
    bool flatMaterial = false;
    bool closed = true;
    filament::math::float4 boundsMin = {0.0f, 0.0f, 0.0f, 1.0f};
    filament::math::float4 boundsMax = {0.0f, 0.0f, 0.0f, 1.0f};
    bool hasBounds = false;
    DynamicArray<float> positions;
    DynamicArray<float> normals;
    DynamicArray<int> indices;
    // What the material shows now; a shared colour never overwrites the object's own.
    Rgba8 appliedColor = 0;
};

// The debugger's 3D viewport: a scene of its own (not the renderer's main scene) with one mesh
// object per actor, lights, origin axes and debug geometry, rendered from the orbit camera into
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

    int32_t AddMesh(const float* positions, size_t positionCount, const float* normals, size_t normalCount,
                    const ObjectTransform& transform, Span<const int32_t> indices, Rgba8 color, bool movable,
                    bool dynamic) override;
    void SetObjectTransform(int32_t id, const ObjectTransform& transform) override;
    // Takes effect at the next Render.
    void SetObjectVisible(int32_t id, bool visible) override;
    // Dynamic objects only, with the vertex count they have.
    void UpdateMeshGeometry(int32_t id, const float* positions, size_t positionCount, const float* normals,
                            size_t normalCount) override;
    void RemoveObject(int32_t id) override;
    // Every object goes; ids keep counting.
    void Clear();
    const RenderObject* GetObject(int32_t id) const;
    size_t GetObjectCount() const { return _objects.size(); }
    // Objects and debug items (lines and spheres) held but not drawn right now because the
    // engine's budget for them is spent; 0 once the scene fits again.
    std::size_t NotDrawnCount() const { return _notDrawnObjects + _notDrawnDebugItems; }
    std::size_t NotDrawnObjectCount() const { return _notDrawnObjects; }
    std::size_t NotDrawnDebugItemCount() const { return _notDrawnDebugItems; }
    // The mesh whose buffers the object draws: the shared source of a static object, the
    // object's own mesh for a dynamic one; null when it is not drawn.
    const vokra_renderer::Mesh* GetDrawnMesh(int32_t id) const;
    const RenderResources& GetResources() const { return *_resources; }
    // The driver handles that objects may take, and the line segments that one frame's debug
    // geometry may draw (a line is one, a sphere 96). The defaults are measured on this
    // Filament; a smaller one takes effect for what is built next.
    void SetDriverBudget(const vokra_renderer::DriverHandles& limit);
    void SetDebugSegmentBudget(std::size_t segments);
    std::size_t GetDebugSegmentBudget() const { return _debugSegmentBudget; }

    void SetDebugLines(const float* vertices, size_t floatCount, const uint8_t* colors, size_t byteCount) override;
    void SetDebugSpheres(const float* positions, size_t floatCount, const float* radii, size_t radiusCount,
                         const uint8_t* colors, size_t byteCount) override;
    void ClearDebugData();

    // The target becomes max(1, width x scale) by max(1, height x scale) pixels.
    void SetSize(int width, int height, float scale);
    // The GL texture name of the render target, 0 when there is none.
    uint64_t GetTextureId() const;
    // Renders only when something the image shows changed since the last rendered frame (the
    // objects, the debug geometry, the settings, the space, the size or the camera), so a still
    // scene costs nothing; true when the texture was drawn anew.
    bool Render(const ViewportCamera& camera);

    // The union of the visible objects' bounds at the last Render, in simulation units.
    const filament::math::float4& GetBoundsMin() const { return _boundsMin; }
    const filament::math::float4& GetBoundsMax() const { return _boundsMax; }
    bool HasBounds() const { return _hasBounds; }

    vokra_renderer::Scene& GetScene() const { return *_scene; }
    const RenderTarget& GetRenderTarget() const { return *_renderTarget; }

private:
    struct AppliedLights {
        float ambientIntensity, sunIntensity, sunYaw, sunPitch;
        bool operator==(const AppliedLights&) const = default;
    };

    RenderScene(filament::Engine* engine, filament::Renderer* renderer,
                vokra_renderer::ResourceManager* resourceManager);
    RenderObject* Find(int32_t id);
    bool BuildMeshObject(RenderObject& object);
    bool Fits(const vokra_renderer::DriverHandles& cost);
    void DestroyDrawing(RenderObject& object);
    void SetNotDrawn(RenderObject& object, bool notDrawn);
    void RetryNotDrawn();
    void ReportNotDrawn();
    void UpdateDebugBudget();
    MaterialKey SelectMaterialKey(const RenderObject& object) const;
    bool ApplyMaterial(RenderObject& object);
    void ApplyObjectTransform(RenderObject& object) const;
    void UpdateSceneBounds();
    void ApplyCamera(const ViewportCamera& camera, int width, int height);
    void UpdateLights();
    void DrawDebugGeometry(const filament::math::float3& cameraPosition);

    filament::Engine* _engine = nullptr;
    vokra_renderer::ResourceManager* _resourceManager = nullptr;
    std::unique_ptr<vokra_renderer::Scene> _scene;
    std::unique_ptr<RenderResources> _resources;
    std::unique_ptr<Renderer> _renderer;
    std::unique_ptr<RenderTarget> _renderTarget;
    vokra_renderer::DebugDraw* _debugDraw = nullptr;
    RenderSettings _settings;
    CoordinateSpace _coordinateSpace = {CoordinateSpaceAxes::RUB, 1.0};
    filament::math::float3 _scale = {1.0f, 1.0f, 1.0f};
    float _unitScale = 1.0f;
    bool _mirrored = false;
    std::unordered_map<int32_t, RenderObject> _objects;
    int32_t _nextObjectId = 1;
    bool _appliedFlatShading = false;
    DynamicArray<float> _lineVertices;
    DynamicArray<uint8_t> _lineColors;
    DynamicArray<float> _spherePositions;
    DynamicArray<float> _sphereRadii;
    DynamicArray<uint8_t> _sphereColors;
    bool _lightsApplied = false;
    AppliedLights _appliedLights = {};
    filament::math::float4 _boundsMin = {0.0f, 0.0f, 0.0f, 1.0f};
    filament::math::float4 _boundsMax = {0.0f, 0.0f, 0.0f, 1.0f};
    bool _hasBounds = false;
    std::size_t _notDrawnObjects = 0;
    std::size_t _notDrawnDebugItems = 0;
    std::size_t _debugSegmentBudget;
    // One Warning per stretch of time in which something is not drawn.
    bool _warnedObjects = false;
    bool _warnedDebugItems = false;
    // The eye of the last Render, in simulation units: debug geometry is pulled toward it.
    filament::math::float3 _eye = {0.0f, 0.0f, 0.0f};
    // Whether the texture is behind what the scene now holds, and the camera it was drawn from.
    bool _changed = true;
    std::unique_ptr<ViewportCamera> _renderedCamera;
};

// Valid for the viewport: CoordinateSpace::Validate, and the unit scale 1 / unitsPerMeter in
// single precision finite and positive, so no transform the viewport builds becomes infinite
// or collapses to zero. Does nothing when the error already holds a message.
void ValidateViewportSpace(const CoordinateSpace& space, Error& error);

}  // namespace vokra::dbg
