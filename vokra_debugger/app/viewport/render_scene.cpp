#include "viewport/render_scene.h"

#include <filament/Engine.h>
#include <filament/MaterialInstance.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "viewport/check.h"
#include "viewport/render_target.h"
#include "viewport/renderer.h"
#include "viewport/vector_conversion.h"
#include "viewport/viewport_camera.h"
#include "vokra_core/geometry/edge_maps.h"
#include "vokra_core/utils/matrix_utils.h"
#include "vokra_renderer/debug_draw.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/renderer.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"

namespace vokra::dbg {
namespace {

using filament::math::double3;
using filament::math::float3;
using filament::math::float4;

constexpr int kInitialSize = 512;
constexpr float kTiny = 1.1754944e-38f;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr int kSphereSegments = 32;
// A debug sphere is three circles of this many segments.
constexpr size_t kSegmentsPerSphere = 3 * kSphereSegments;
// Line segments one frame's debug geometry may draw. Each costs about 64 bytes in the draw
// arrays, as much again in the copy the engine uploads and twice that in the GL buffers, which
// grow to twice their use: about 150 MB at the budget, where 200,000 unbounded spheres took
// gigabytes.
constexpr size_t kDebugSegmentBudget = size_t{1} << 19;

vokra_renderer::SceneViewSettings ViewportViewSettings() {
    vokra_renderer::SceneViewSettings settings;
    settings.msaaEnabled = true;
    // Eight samples are asked for; the context may offer fewer (four on Mesa's software
    // rasteriser), and a view asking for more than it offers draws nothing.
    settings.msaaSampleCount = std::min(8, GetMaxGlSamples());
    settings.shadowsEnabled = true;
    settings.ambientOcclusionEnabled = true;
    settings.postProcessingEnabled = true;
    settings.bloomEnabled = true;
    settings.bloomStrength = 0.05f;
    settings.vignetteEnabled = true;
    settings.exposure = 0.0f;
    settings.toneMapper = vokra_renderer::ToneMapperType::Filmic;
    settings.skyboxVisible = false;
    return settings;
}

float4 ColorOf(const uint8_t* rgba) {
    return float4(rgba[0], rgba[1], rgba[2], rgba[3]) / 255.0f;
}

float3 Rotate(const Quaternion& q, const float3& p) {
    const float3 u(q.x, q.y, q.z);
    return p + 2.0f * cross(u, cross(u, p) + q.w * p);
}

// Object bounds: the box of the positions placed by the object's pose, in simulation units.
void UpdateObjectBounds(RenderObject& object) {
    const size_t vertices = object.positions.size() / 3;
    object.hasBounds = vertices > 0;
    if (!object.hasBounds) return;
    float3 lo(INFINITY), hi(-INFINITY);
    for (size_t v = 0; v < vertices; ++v) {
        const float* p = object.positions.data() + 3 * v;
        const float3 q = Rotate(object.rotation, float3(p[0], p[1], p[2])) + object.position;
        lo = min(lo, q);
        hi = max(hi, q);
    }
    object.boundsMin = float4(lo, 1.0f);
    object.boundsMax = float4(hi, 1.0f);
}

bool IndicesAddressVertices(Span<const int32_t> indices, size_t vertexCount) {
    for (const int32_t index : indices) {
        if (index < 0 || static_cast<size_t>(index) >= vertexCount) return false;
    }
    return true;
}

bool IsClosed(Span<const int32_t> indices) {
    const Span<const NdArray<int, 3>> triangles(reinterpret_cast<const NdArray<int, 3>*>(indices.data),
                                                indices.size / 3);
    return IsMeshClosed(GenerateEdgeToElementsMap(triangles));
}

template <typename T>
void CopyInto(DynamicArray<T>& out, const T* values, size_t count) {
    // Arrays that shrink a lot give their memory back: a server that once sent a flood of
    // debug geometry must not keep it resident.
    if (out.capacity() > 2 * count + 4096) out = DynamicArray<T>();
    out.resize(count);
    if (count > 0) std::copy(values, values + count, out.data());
}

template <typename T>
bool SameValues(const DynamicArray<T>& stored, const T* values, size_t count) {
    return stored.size() == count && (count == 0 || std::equal(values, values + count, stored.data()));
}

// A server that is paused keeps sending the same poses: they must not count as a change.
bool SamePose(const RenderObject& object, const ObjectTransform& transform) {
    const Quaternion& q = transform.rotation;
    const float3 p = ToFloat3(transform.position);
    return object.rotation.x == q.x && object.rotation.y == q.y && object.rotation.z == q.z &&
           object.rotation.w == q.w && object.position == p;
}

bool SameCamera(const ViewportCamera& a, const ViewportCamera& b) {
    return a.preset == b.preset && a.position == b.position && a.yaw == b.yaw && a.pitch == b.pitch &&
           a.nearPlane == b.nearPlane && a.farPlane == b.farPlane && a.fovY == b.fovY &&
           a.orthoHeight == b.orthoHeight && a.coordinateSpace.axes == b.coordinateSpace.axes &&
           a.coordinateSpace.unitsPerMeter == b.coordinateSpace.unitsPerMeter;
}

}  // namespace

void ValidateViewportSpace(const CoordinateSpace& space, Error& error) {
    space.Validate(error);
    if (!error.IsOK()) return;
    const float units = static_cast<float>(space.unitsPerMeter);
    const float scale = static_cast<float>(1.0 / space.unitsPerMeter);
    if (!(std::isfinite(units) && units > 0.0f && std::isfinite(scale) && scale > 0.0f)) {
        VOKRA_SET_ERROR(error, "CoordinateSpace::unitsPerMeter gives no finite positive scale in single precision.");
    }
}

std::unique_ptr<RenderScene> RenderScene::Create(vokra_renderer::VokraRenderer* vokraRenderer) {
    if (!VOKRA_VIEWPORT_CHECK(vokraRenderer != nullptr, "vokraRenderer != nullptr")) return nullptr;
    return std::unique_ptr<RenderScene>(new RenderScene(vokraRenderer->GetEngine(), vokraRenderer->GetRenderer(),
                                                        vokraRenderer->GetResourceManager()));
}

RenderScene::RenderScene(filament::Engine* engine, filament::Renderer* renderer,
                         vokra_renderer::ResourceManager* resourceManager)
    : _engine(engine), _resourceManager(resourceManager), _debugSegmentBudget(kDebugSegmentBudget) {
    _scene = vokra_renderer::Scene::Create(engine, ViewportViewSettings());
    _resources = std::make_unique<RenderResources>(engine, resourceManager);
    _scene->SetViewport(kInitialSize, kInitialSize, 45.0f, 0.003f, 100.0f);
    _scene->CreateSkybox({0.0f, 1.0f, 0.0f, 1.0f});
    _scene->SetSkyboxVisible(false);
    _scene->CreateSunlight(100000.0f, {0.6f, -1.0f, 0.8f});
    _scene->CreateIndirectLight(30000.0f);
    _scene->CreateDebugDraw();
    _debugDraw = _scene->GetDebugDraw();
    _debugDraw->EnableLineDepthTest(true);
    _renderer = Renderer::Create(engine, renderer, kInitialSize, kInitialSize);
    _renderer->SetClearColor({0.048f, 0.048f, 0.055f, 1.0f});
    _renderTarget = RenderTarget::Create(engine, kInitialSize, kInitialSize);
}

RenderScene::~RenderScene() {
    ClearDebugData();
    // Instances leave the scene before the shared buffers they draw.
    Clear();
    _resources.reset();
    _renderTarget.reset();
    _renderer.reset();
    _scene.reset();
}

void RenderScene::SetCoordinateSpace(const CoordinateSpace& space) {
    Error error;
    ValidateViewportSpace(space, error);
    if (!VOKRA_VIEWPORT_CHECK(error.IsOK(), "space is valid", "%s", error.message)) return;
    _coordinateSpace = space;
    _unitScale = static_cast<float>(1.0 / space.unitsPerMeter);
    const float3 r = ToFloat3(space.GetRight()), u = ToFloat3(space.GetUp()), f = ToFloat3(space.GetForward());
    _mirrored = dot(f, cross(r, u)) > 0.0f;
    const float s = _unitScale;
    _scale = _mirrored ? float3(s, s, -s) : float3(s, s, s);
    for (auto& [id, object] : _objects) ApplyObjectTransform(object);
    _lightsApplied = false;
    _changed = true;
}

void RenderScene::SetSettings(const RenderSettings& settings) {
    if (settings == _settings) return;
    _settings = settings;
    _changed = true;
    UpdateDebugBudget();
}

void RenderScene::SetDriverBudget(const vokra_renderer::DriverHandles& limit) {
    _resources->Budget().SetLimit(limit);
    _resources->MarkFreed();
    _changed = true;
}

void RenderScene::SetDebugSegmentBudget(size_t segments) {
    _debugSegmentBudget = segments;
    UpdateDebugBudget();
    _changed = true;
}

const vokra_renderer::Mesh* RenderScene::GetDrawnMesh(int32_t id) const {
    const RenderObject* object = GetObject(id);
    if (object == nullptr || object->sceneObject == nullptr) return nullptr;
    if (object->geometry != nullptr) return object->geometry->source.get();
    return static_cast<const vokra_renderer::Mesh*>(object->sceneObject);
}

RenderObject* RenderScene::Find(int32_t id) {
    const auto found = _objects.find(id);
    return found == _objects.end() ? nullptr : &found->second;
}

const RenderObject* RenderScene::GetObject(int32_t id) const {
    const auto found = _objects.find(id);
    return found == _objects.end() ? nullptr : &found->second;
}

int32_t RenderScene::AddMesh(const float* positions, size_t positionCount, const float* normals, size_t normalCount,
                             const ObjectTransform& transform, Span<const int32_t> indices, Rgba8 color, bool movable,
                             bool dynamic) {
    const bool accepted = positionCount != 0 && positionCount % 3 == 0 && indices.size != 0 &&
                          indices.size % 3 == 0 && (normalCount == 0 || normalCount == positionCount) &&
                          IndicesAddressVertices(indices, positionCount / 3);
    if (!accepted) return 0;
    const int32_t id = _nextObjectId++;
    RenderObject& object = _objects[id];
    object.color = color;
    object.isMovable = movable;
    object.isDynamic = dynamic;
    object.rotation = transform.rotation;
    object.position = ToFloat3(transform.position);
    CopyInto(object.positions, positions, positionCount);
    CopyInto(object.normals, normals, normalCount);
    CopyInto(object.indices, indices.data, indices.size);
    object.closed = IsClosed(indices);
    BuildMeshObject(object);
    UpdateObjectBounds(object);
    _changed = true;
    return id;
}

// Past the budget the object stays without a scene object, and nothing already drawn is given
// up for it; it is built again once room is freed (RetryNotDrawn).
bool RenderScene::BuildMeshObject(RenderObject& object) {
    DestroyDrawing(object);
    const bool built = [&] {
        // Everything the object needs is checked against the budget before anything is made.
        const vokra_renderer::DriverHandles own =
            object.isDynamic ? OwnMeshCost() : vokra_renderer::RenderableCost(1);
        vokra_renderer::DriverHandles needed = own;
        if (!object.isDynamic &&
            !_resources->HasStaticGeometry(object.positions, object.indices, _settings.flatShading, object.closed)) {
            // With the material of all sources, the first time.
            needed += SharedGeometryCost() + vokra_renderer::MaterialInstanceCost();
        }
        const MaterialKey key = SelectMaterialKey(object);
        if (!_resources->HasMaterial(key)) needed += vokra_renderer::MaterialInstanceCost();
        if (!Fits(needed)) return false;
        if (!ApplyMaterial(object)) return false;
        if (object.isDynamic) {
            // A dynamic object draws its own arrays, which hold one normal per position.
            object.sceneObject = _scene->AddSceneObject(vokra_renderer::Mesh::CreateMesh(
                _engine, object.positions, object.normals, object.indices, object.material, true, object.closed));
        } else {
            // A static one draws the buffers of its geometry in the layout of the current
            // shading, shared with every object of the same data.
            object.geometry = _resources->AcquireStaticGeometry(object.positions, object.indices,
                                                                _settings.flatShading, object.closed);
            if (object.geometry == nullptr) return false;
            std::unique_ptr<vokra_renderer::SceneObject> instance = object.geometry->source->GetInstance();
            instance->SetMaterial(object.material);
            object.sceneObject = _scene->AddSceneObject(std::move(instance));
        }
        if (object.sceneObject == nullptr) return false;
        _resources->Budget().TryTake(own);
        object.held = own;
        return true;
    }();
    if (!built) {
        DestroyDrawing(object);
        object.material.reset();
    }
    SetNotDrawn(object, !built);
    ApplyObjectTransform(object);
    return built;
}

// Handles of destroyed objects return to the driver's pools only once the engine has run the
// destructions; the engine is made to do so only when that is what the object waits for.
bool RenderScene::Fits(const vokra_renderer::DriverHandles& cost) {
    vokra_renderer::DriverBudget& budget = _resources->Budget();
    if (budget.Fits(cost)) return true;
    if (budget.Pending() == vokra_renderer::DriverHandles{}) return false;
    _engine->flushAndWait();
    budget.Reclaim();
    return budget.Fits(cost);
}

void RenderScene::DestroyDrawing(RenderObject& object) {
    if (object.sceneObject != nullptr) _scene->DestroySceneObject(object.sceneObject);
    object.sceneObject = nullptr;
    _resources->ReleaseStaticGeometry(object.geometry);
    object.geometry = nullptr;
    if (object.held != vokra_renderer::DriverHandles{}) {
        _resources->Budget().Give(object.held);
        _resources->MarkFreed();
    }
    object.held = {};
}

void RenderScene::SetNotDrawn(RenderObject& object, bool notDrawn) {
    if (object.notDrawn == notDrawn) return;
    object.notDrawn = notDrawn;
    if (notDrawn) {
        ++_notDrawnObjects;
    } else {
        --_notDrawnObjects;
    }
}

// Objects refused earlier, oldest first, once something was given back.
void RenderScene::RetryNotDrawn() {
    _resources->PruneMaterials();
    if (!_resources->TakeFreedFlag() || _notDrawnObjects == 0) return;
    std::vector<int32_t> waiting;
    for (const auto& [id, object] : _objects) {
        if (object.notDrawn) waiting.push_back(id);
    }
    std::sort(waiting.begin(), waiting.end());
    for (const int32_t id : waiting) {
        if (BuildMeshObject(_objects.at(id))) _changed = true;
    }
    // What the refused attempts took and gave back is no news.
    _resources->TakeFreedFlag();
}

void RenderScene::ReportNotDrawn() {
    if (_notDrawnObjects == 0) _warnedObjects = false;
    if (_notDrawnDebugItems == 0) _warnedDebugItems = false;
    if (_notDrawnObjects > 0 && !_warnedObjects) {
        VOKRA_LOG_WARNING("%zu objects are not drawn: the viewport holds as many as the graphics engine can take; "
                          "they are drawn again when the scene shrinks",
                          _notDrawnObjects);
        _warnedObjects = true;
    }
    if (_notDrawnDebugItems > 0 && !_warnedDebugItems) {
        VOKRA_LOG_WARNING("%zu debug items are not drawn: the debug geometry is more than the viewport draws in one "
                          "frame",
                          _notDrawnDebugItems);
        _warnedDebugItems = true;
    }
}

// Lines first, then spheres, each in array order, until the segment budget is spent.
void RenderScene::UpdateDebugBudget() {
    if (!_settings.showDebugDraw) {
        _notDrawnDebugItems = 0;
        return;
    }
    const size_t lines = _lineVertices.size() / 6;
    const size_t drawnLines = std::min(lines, _debugSegmentBudget);
    const size_t spheres = _sphereRadii.size();
    const size_t drawnSpheres = std::min(spheres, (_debugSegmentBudget - drawnLines) / kSegmentsPerSphere);
    _notDrawnDebugItems = (lines - drawnLines) + (spheres - drawnSpheres);
}

void RenderScene::ApplyObjectTransform(RenderObject& object) const {
    if (object.sceneObject == nullptr) return;
    Quaternion rotation = object.rotation;
    if (_mirrored) {
        rotation.x = -rotation.x;
        rotation.y = -rotation.y;
    }
    const float3 p = object.position * _scale;
    object.sceneObject->SetLocalTransform(rotation, {p.x, p.y, p.z}, {_scale.x, _scale.y, _scale.z}, nullptr);
}

MaterialKey RenderScene::SelectMaterialKey(const RenderObject& object) const {
    Rgba8 color = object.color;
    if (object.isMovable && _settings.dynamicUseSharedMaterial) color = _settings.dynamicColor;
    if (!object.isMovable && _settings.staticUseSharedMaterial) color = _settings.staticColor;
    return {color, object.isDynamic && _settings.flatShading, object.closed};
}

// An object whose colour or kind changes moves to the instance of its new key; a shared
// instance is never written for one object. When no instance of the new key fits the budget
// the object keeps the one it has. False only when the object has none.
bool RenderScene::ApplyMaterial(RenderObject& object) {
    const MaterialKey key = SelectMaterialKey(object);
    if (object.material != nullptr && key == object.materialKey) return true;
    std::shared_ptr<vokra_renderer::MaterialInstance> material = _resources->AcquireMaterial(key);
    if (material == nullptr) return object.material != nullptr;
    object.material = std::move(material);
    object.materialKey = key;
    object.seeThrough = Rgba8Channel(key.color, 3) != 255;
    object.flatMaterial = key.flat;
    object.appliedColor = key.color;
    if (object.sceneObject != nullptr) object.sceneObject->SetMaterial(object.material);
    return true;
}

void RenderScene::SetObjectTransform(int32_t id, const ObjectTransform& transform) {
    RenderObject* object = Find(id);
    if (object == nullptr || SamePose(*object, transform)) return;
    object->rotation = transform.rotation;
    object->position = ToFloat3(transform.position);
    ApplyObjectTransform(*object);
    UpdateObjectBounds(*object);
    _changed = true;
}

void RenderScene::SetObjectVisible(int32_t id, bool visible) {
    RenderObject* object = Find(id);
    if (object == nullptr || object->visible == visible) return;
    object->visible = visible;
    _changed = true;
}

void RenderScene::UpdateMeshGeometry(int32_t id, const float* positions, size_t positionCount, const float* normals,
                                     size_t normalCount) {
    RenderObject* object = Find(id);
    if (object == nullptr) return;
    if (!VOKRA_VIEWPORT_CHECK(object->isDynamic, "st.isDynamic", "UpdateMeshGeometry is only valid for dynamic meshes.")) {
        return;
    }
    if (SameValues(object->positions, positions, positionCount) && SameValues(object->normals, normals, normalCount)) {
        return;
    }
    _changed = true;
    CopyInto(object->positions, positions, positionCount);
    CopyInto(object->normals, normals, normalCount);
    if (object->sceneObject != nullptr) {
        static_cast<vokra_renderer::Mesh*>(object->sceneObject)
            ->Update({positions, positionCount}, {normals, normalCount});
    }
    UpdateObjectBounds(*object);
}

void RenderScene::RemoveObject(int32_t id) {
    const auto found = _objects.find(id);
    if (found == _objects.end()) return;
    DestroyDrawing(found->second);
    SetNotDrawn(found->second, false);
    _objects.erase(found);
    _changed = true;
}

void RenderScene::Clear() {
    if (!_objects.empty()) _changed = true;
    for (auto& [id, object] : _objects) DestroyDrawing(object);
    _objects.clear();
    _notDrawnObjects = 0;
    _resources->PruneMaterials();
}

void RenderScene::SetDebugLines(const float* vertices, size_t floatCount, const uint8_t* colors, size_t byteCount) {
    if (SameValues(_lineVertices, vertices, floatCount) && SameValues(_lineColors, colors, byteCount)) return;
    _changed = true;
    CopyInto(_lineVertices, vertices, floatCount);
    CopyInto(_lineColors, colors, byteCount);
    UpdateDebugBudget();
}

void RenderScene::SetDebugSpheres(const float* positions, size_t floatCount, const float* radii, size_t radiusCount,
                                  const uint8_t* colors, size_t byteCount) {
    if (SameValues(_spherePositions, positions, floatCount) && SameValues(_sphereRadii, radii, radiusCount) &&
        SameValues(_sphereColors, colors, byteCount)) {
        return;
    }
    _changed = true;
    CopyInto(_spherePositions, positions, floatCount);
    CopyInto(_sphereRadii, radii, radiusCount);
    CopyInto(_sphereColors, colors, byteCount);
    UpdateDebugBudget();
}

void RenderScene::ClearDebugData() {
    if (!_lineVertices.empty() || !_lineColors.empty() || !_spherePositions.empty() || !_sphereRadii.empty() ||
        !_sphereColors.empty()) {
        _changed = true;
    }
    // Emptied with their memory, which a flood of debug geometry may have made large.
    _lineVertices = DynamicArray<float>();
    _lineColors = DynamicArray<uint8_t>();
    _spherePositions = DynamicArray<float>();
    _sphereRadii = DynamicArray<float>();
    _sphereColors = DynamicArray<uint8_t>();
    UpdateDebugBudget();
}

void RenderScene::SetSize(int width, int height, float scale) {
    const int w = std::max(1, static_cast<int>(static_cast<float>(width) * scale));
    const int h = std::max(1, static_cast<int>(static_cast<float>(height) * scale));
    int currentWidth = 0, currentHeight = 0;
    _renderTarget->GetSize(currentWidth, currentHeight);
    if (w == currentWidth && h == currentHeight) return;
    _renderTarget->Resize(w, h);
    _changed = true;
}

uint64_t RenderScene::GetTextureId() const { return _renderTarget != nullptr ? _renderTarget->GetTextureId() : 0; }

void RenderScene::UpdateSceneBounds() {
    float3 lo(INFINITY), hi(-INFINITY);
    _hasBounds = false;
    for (const auto& [id, object] : _objects) {
        if (!object.hasBounds || !object.visible) continue;
        lo = min(lo, object.boundsMin.xyz);
        hi = max(hi, object.boundsMax.xyz);
        _hasBounds = true;
    }
    if (!_hasBounds) return;
    _boundsMin = float4(lo, 1.0f);
    _boundsMax = float4(hi, 1.0f);
}

bool RenderScene::Render(const ViewportCamera& camera) {
    RetryNotDrawn();
    ReportNotDrawn();
    if (!_changed && _renderedCamera != nullptr && SameCamera(camera, *_renderedCamera)) return false;
    int width = 0, height = 0;
    _renderTarget->GetSize(width, height);
    UpdateSceneBounds();
    ApplyCamera(camera, width, height);
    UpdateLights();
    if (_settings.flatShading != _appliedFlatShading) {
        // Every static object gives its buffers up before any is built in the new layout, so
        // the budget holds the new layout as it held the old one.
        for (auto& [id, object] : _objects) {
            if (!object.isDynamic) DestroyDrawing(object);
        }
        for (auto& [id, object] : _objects) {
            if (!object.isDynamic) BuildMeshObject(object);
        }
        _appliedFlatShading = _settings.flatShading;
        ReportNotDrawn();
    }
    for (auto& [id, object] : _objects) {
        if (object.sceneObject == nullptr) continue;
        if (_settings.showMeshes) ApplyMaterial(object);
        object.sceneObject->SetVisible(_settings.showMeshes && object.visible);
    }
    _resources->PruneMaterials();
    const float roughness = std::clamp(_settings.roughness, 0.0f, 1.0f);
    const float metallic = std::clamp(_settings.metallic, 0.0f, 1.0f);
    const float reflectance = std::clamp(_settings.reflectance, 0.0f, 1.0f);
    _resources->ForEachMaterial([&](vokra_renderer::MaterialInstance& material) {
        material.Get()->setParameter("roughness", roughness);
        material.Get()->setParameter("metallic", metallic);
        material.Get()->setParameter("reflectance", reflectance);
    });
    DrawDebugGeometry(_eye);
    _debugDraw->Commit(std::nullopt);
    const bool rendered = _renderer->Render(*_scene, *_renderTarget, true);
    _debugDraw->Clear();
    // A frame that Filament skipped is tried again at the next Render.
    if (!rendered) return false;
    // The frame was flushed and waited for: every destruction before it has run.
    _resources->Budget().Reclaim();
    _changed = false;
    if (_renderedCamera == nullptr) _renderedCamera = std::make_unique<ViewportCamera>();
    *_renderedCamera = camera;
    return true;
}

void RenderScene::ApplyCamera(const ViewportCamera& camera, int width, int height) {
    const float s = _unitScale;
    const float u = static_cast<float>(_coordinateSpace.unitsPerMeter);
    const float fov = camera.fovY * 57.295776f;
    _eye = camera.position;
    if (camera.preset == ViewPreset::Perspective) {
        _scene->SetCameraMode(vokra_renderer::CameraMode::Perspective);
        _scene->SetViewport(width, height, fov, camera.nearPlane * s, camera.farPlane * s);
    } else {
        float nearPlane = camera.nearPlane, farPlane = camera.farPlane;
        const bool finite = std::isfinite(_boundsMin.x) && std::isfinite(_boundsMin.y) &&
                            std::isfinite(_boundsMin.z) && std::isfinite(_boundsMax.x) &&
                            std::isfinite(_boundsMax.y) && std::isfinite(_boundsMax.z);
        if (_hasBounds && finite) {
            const float3 c = (_boundsMin.xyz + _boundsMax.xyz) / 2.0f;
            const float3 d = camera.GetForward();
            const float r = std::max(0.001f * u, length(_boundsMax.xyz - _boundsMin.xyz) / 2.0f);
            const float n = std::max(0.1f * r, u);
            nearPlane = n;
            farPlane = 3.0f * n + 2.0f * r;
            _eye = camera.position - d * (dot(d, camera.position - c) + r + 2.0f * n);
        }
        _scene->SetCameraMode(vokra_renderer::CameraMode::Orthographic);
        _scene->SetOrthographicHeight(camera.orthoHeight * s);
        _scene->SetViewport(width, height, fov, nearPlane * s, farPlane * s);
    }

    const float3 columns[3] = {camera.GetRight(), camera.GetUp(), -camera.GetForward()};
    NdArray<float, 3, 3> basis{};
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) basis(row, column) = columns[column][row];
    }
    if (_mirrored) {
        for (int column = 0; column < 3; ++column) basis(2, column) = -basis(2, column);
    }
    const AxisAngle axisAngle = details::MatrixToAxisAngleImpl(basis, 0.001f);
    const float3 axis = ToFloat3(axisAngle.axis);
    const float3 unitAxis = axis / (length(axis) + kTiny);
    const float half = axisAngle.angle / 2.0f;
    const float3 xyz = unitAxis * std::sin(half);
    const filament::math::quatf rotation(std::cos(half), xyz.x, xyz.y, xyz.z);
    _scene->CameraSetTransform(double3(_eye * _scale), filament::math::quat(rotation));
}

void RenderScene::UpdateLights() {
    const AppliedLights wanted = {_settings.ambientIntensity, _settings.sunIntensity, _settings.sunYaw,
                                  _settings.sunPitch};
    if (_lightsApplied && wanted == _appliedLights) return;
    float3 direction = DirectionFromAngles(_coordinateSpace, _settings.sunYaw * kDegreesToRadians,
                                           _settings.sunPitch * kDegreesToRadians);
    if (_mirrored) direction.z = -direction.z;
    _scene->CreateSunlight(_settings.sunIntensity * 100000.0f, direction);
    _scene->CreateIndirectLight(_settings.ambientIntensity * 30000.0f);
    _lightsApplied = true;
    _appliedLights = wanted;
}

void RenderScene::DrawDebugGeometry(const float3& cameraPosition) {
    const float3 eye = cameraPosition * _scale;
    // Pulled a quarter of a percent toward the camera, so that geometry lying on a surface is
    // not hidden by it.
    const auto place = [&](const float3& p) {
        const float3 scaled = p * _scale;
        return scaled + (eye - scaled) * 0.0025f;
    };
    if (_settings.showOrigin) {
        const float l = static_cast<float>(0.1 * _coordinateSpace.unitsPerMeter);
        const float3 origin = place({0.0f, 0.0f, 0.0f});
        _debugDraw->DrawLine(origin, place({l, 0.0f, 0.0f}), {1.0f, 0.0f, 0.0f, 1.0f});
        _debugDraw->DrawLine(origin, place({0.0f, l, 0.0f}), {0.0f, 1.0f, 0.0f, 1.0f});
        _debugDraw->DrawLine(origin, place({0.0f, 0.0f, l}), {0.0f, 0.0f, 1.0f, 1.0f});
    }
    if (!_settings.showDebugDraw) return;
    const size_t lines = std::min(_lineVertices.size() / 6, _debugSegmentBudget);
    for (size_t v = 0; v < 2 * lines; v += 2) {
        const float* a = _lineVertices.data() + 3 * v;
        const float4 color = 4 * v + 4 <= _lineColors.size() ? ColorOf(_lineColors.data() + 4 * v) : float4(1.0f);
        _debugDraw->DrawLine(place({a[0], a[1], a[2]}), place({a[3], a[4], a[5]}), color);
    }
    const size_t spheres = std::min(_sphereRadii.size(), (_debugSegmentBudget - lines) / kSegmentsPerSphere);
    for (size_t j = 0; j < spheres; ++j) {
        // The arrays come from the server: a sphere without its centre or colour is drawn at the
        // origin or in white rather than read past the arrays.
        float3 centre(0.0f);
        if (3 * j + 3 <= _spherePositions.size()) {
            const float* c = _spherePositions.data() + 3 * j;
            centre = {c[0], c[1], c[2]};
        }
        const float4 color = 4 * j + 4 <= _sphereColors.size() ? ColorOf(_sphereColors.data() + 4 * j) : float4(1.0f);
        _debugDraw->DrawSphere(place(centre), _sphereRadii[j] * _unitScale, color, kSphereSegments);
    }
}

}  // namespace vokra::dbg
