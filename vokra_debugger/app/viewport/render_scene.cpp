#include "viewport/render_scene.h"

#include <filament/Engine.h>
#include <filament/MaterialInstance.h>
#include <filament/View.h>
#include <math/mat3.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "viewport/debug_geometry.h"
#include "viewport/frame_targets.h"
#include "viewport/layout_worker.h"
#include "viewport/mesh_layout.h"
#include "viewport/render_target.h"
#include "viewport/renderer.h"
#include "viewport/vector_conversion.h"
#include "viewport/viewport_camera.h"
#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/matrix_utils.h"
#include "vokra_renderer/debug_draw.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/mesh_batch.h"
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
// Line segments one frame's debug geometry may draw. Each costs about 64 bytes in the draw
// arrays, as much again in the copy the engine uploads and twice that in the GL buffers, which
// grow to twice their use: about 650 MB at the budget. A million lines and 200,000 spheres of
// a few pixels (4 to 8 segments each) fit.
constexpr size_t kDebugSegmentBudget = size_t{5} << 19;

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

// The box of the object's own box turned and moved by its pose, in simulation units: what
// every vertex placed by the pose lies in, without visiting the vertices.
void UpdateObjectBounds(RenderObject& object) {
    if (!object.hasBounds) return;
    const float3 centre = (object.localMin + object.localMax) * 0.5f;
    const float3 half = (object.localMax - object.localMin) * 0.5f;
    const filament::math::mat3f r(ToQuatf(object.rotation));
    float3 spread(0.0f);
    for (int column = 0; column < 3; ++column) spread += abs(r[column]) * half[column];
    const float3 placed = r * centre + object.position;
    object.boundsMin = float4(placed - spread, 1.0f);
    object.boundsMax = float4(placed + spread, 1.0f);
}

void SetLocalBox(RenderObject& object, const float* positions, size_t vertices) {
    object.hasBounds = vertices > 0;
    if (!object.hasBounds) return;
    float3 lo(INFINITY), hi(-INFINITY);
    for (size_t v = 0; v < vertices; ++v) {
        const float3 p(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
        lo = min(lo, p);
        hi = max(hi, p);
    }
    object.localMin = lo;
    object.localMax = hi;
}

bool IndicesAddressVertices(Span<const int32_t> indices, size_t vertexCount) {
    for (const int32_t index : indices) {
        if (index < 0 || static_cast<size_t>(index) >= vertexCount) return false;
    }
    return true;
}

template <typename T>
bool SameValues(Span<const T> stored, const T* values, size_t count) {
    return stored.size == count && (count == 0 || std::equal(values, values + count, stored.data));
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
    if (!VOKRA_CHECK(vokraRenderer != nullptr, "vokraRenderer != nullptr")) return nullptr;
    return std::unique_ptr<RenderScene>(new RenderScene(vokraRenderer->GetEngine(), vokraRenderer->GetRenderer(),
                                                        vokraRenderer->GetResourceManager()));
}

RenderScene::RenderScene(filament::Engine* engine, filament::Renderer* renderer,
                         vokra_renderer::ResourceManager* resourceManager)
    : _engine(engine), _resourceManager(resourceManager), _debugSegmentBudget(kDebugSegmentBudget) {
    _scene = vokra_renderer::Scene::Create(engine, ViewportViewSettings());
    _resources = std::make_unique<RenderResources>(engine, resourceManager);
    _batches = std::make_unique<ActorBatches>(engine, *_scene, *_resources);
    // Multi-sampling smooths the edges already: FXAA over it softened the picture and made the
    // frame a sixth to a fifth slower (measured at 1280 x 720 on the software rasteriser: 157 ms
    // against 134 ms with dithering off, 164 against 128 with it on). Dithering cost nothing
    // measurable and keeps the dark background and the vignette free of bands: Filament's
    // default stays.
    _scene->GetView()->setAntiAliasing(filament::View::AntiAliasing::NONE);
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
    _targets = FrameTargets::Create(engine, kInitialSize, kInitialSize);
}

RenderScene::~RenderScene() {
    // A layout still being built is given up before the objects it was for, and a frame still
    // being drawn is let finish before its target and its objects go.
    _layoutWorker.reset();
    _renderer->WaitForFrame();
    ClearDebugData();
    Clear();
    _batches.reset();
    _resources.reset();
    _targets.reset();
    _renderer.reset();
    _scene.reset();
}

void RenderScene::SetCoordinateSpace(const CoordinateSpace& space) {
    Error error;
    ValidateViewportSpace(space, error);
    if (!VOKRA_CHECK(error.IsOK(), "space is valid", "%s", error.message)) return;
    _coordinateSpace = space;
    _unitScale = static_cast<float>(1.0 / space.unitsPerMeter);
    const float3 r = ToFloat3(space.GetRight()), u = ToFloat3(space.GetUp()), f = ToFloat3(space.GetForward());
    _mirrored = dot(f, cross(r, u)) > 0.0f;
    const float s = _unitScale;
    _scale = _mirrored ? float3(s, s, -s) : float3(s, s, s);
    _batches->SetScale(_scale);
    for (const int32_t id : _loose) ApplyObjectTransform(_objects.at(id));
    _lightsApplied = false;
    _changed = true;
}

void RenderScene::SetSettings(const RenderSettings& settings) {
    if (settings == _settings) return;
    if (settings.dynamicUseSharedMaterial != _settings.dynamicUseSharedMaterial ||
        settings.staticUseSharedMaterial != _settings.staticUseSharedMaterial ||
        settings.dynamicColor != _settings.dynamicColor || settings.staticColor != _settings.staticColor ||
        settings.flatShading != _settings.flatShading) {
        _materialKeysChanged = true;
    }
    if (settings.showDebugDraw != _settings.showDebugDraw || settings.showOrigin != _settings.showOrigin) {
        _debugChanged = true;
    }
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
    _debugChanged = true;
}

bool RenderScene::IsObjectNotDrawn(int32_t id) const {
    const RenderObject* object = GetObject(id);
    return object != nullptr && object->notDrawn;
}

const vokra_renderer::BatchGeometry* RenderScene::GetDrawnGeometry(int32_t id) const {
    const RenderObject* object = GetObject(id);
    if (object == nullptr || !object->slot.IsPlaced()) return nullptr;
    return object->slot.batch->mesh->GetPartGeometry(object->slot.part);
}

const vokra_renderer::MeshBatch* RenderScene::GetBatch(int32_t id) const {
    const RenderObject* object = GetObject(id);
    return object != nullptr && object->slot.IsPlaced() ? object->slot.batch->mesh : nullptr;
}

const vokra_renderer::Mesh* RenderScene::GetOwnMesh(int32_t id) const {
    const RenderObject* object = GetObject(id);
    return object != nullptr ? static_cast<const vokra_renderer::Mesh*>(object->sceneObject) : nullptr;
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
                             bool dynamic, uint64_t meshKey, const MeshOwners& owners) {
    const bool accepted = positionCount != 0 && positionCount % 3 == 0 && indices.size != 0 &&
                          indices.size % 3 == 0 && (normalCount == 0 || normalCount == positionCount) &&
                          IndicesAddressVertices(indices, positionCount / 3);
    if (!accepted) return 0;
    std::shared_ptr<RigidGeometry> geometry;
    if (!dynamic) {
        geometry = _resources->AcquireRigidGeometry(meshKey, {positions, positionCount}, indices, owners);
        if (geometry == nullptr) return 0;
    }
    const int32_t id = _nextObjectId++;
    RenderObject& object = _objects[id];
    object.color = color;
    object.isMovable = movable;
    object.isDynamic = dynamic;
    object.rotation = transform.rotation;
    object.position = ToFloat3(transform.position);
    if (dynamic) {
        object.owners.positions = KeepShared<float>({positions, positionCount}, owners.positions, object.positions);
        object.owners.normals = KeepShared<float>({normals, normalCount}, owners.normals, object.normals);
        object.owners.indices = KeepShared(indices, owners.indices, object.indices);
    } else {
        object.geometry = std::move(geometry);
    }
    object.materialKey = SelectMaterialKey(object);
    Queue(id, object);
    _changed = true;
    return id;
}

void RenderScene::BuildLargeMeshesAside(std::unique_ptr<LayoutWorker> worker) { _layoutWorker = std::move(worker); }

// A rigid object whose layout is being built aside waits for it, still pending: whatever else
// would queue it again finds it queued.
bool RenderScene::AwaitsLayout(RenderObject& object) {
    if (_layoutWorker == nullptr || object.isDynamic || object.geometry == nullptr) return false;
    return !object.geometry->Prepare(_settings.flatShading, *_layoutWorker);
}

// Objects whose layout is done join the queue, in the order they came.
void RenderScene::TakeBuiltLayouts() {
    std::erase_if(_awaitingLayout, [this](int32_t id) {
        RenderObject* object = Find(id);
        if (object == nullptr || !object->pending) return true;
        if (AwaitsLayout(*object)) return false;
        _pending.push_back(id);
        return true;
    });
}

void RenderScene::Queue(int32_t id, RenderObject& object) {
    if (object.pending) return;
    object.pending = true;
    _pending.push_back(id);
}

// Past the budget the object stays without a drawing, and nothing already drawn is given up for
// it; it is built again once room is freed (QueueNotDrawn). Later: it waits for the next frame.
Placement RenderScene::BuildObject(RenderObject& object) {
    DestroyDrawing(object);
    // Data that gives no layout is held and listed, never drawn.
    const bool shaped = LearnShape(object);
    object.materialKey = SelectMaterialKey(object);
    Placement placement = Placement::Refused;
    if (shaped && object.isDynamic) {
        placement = BuildOwnMesh(object) ? Placement::Placed : Placement::Refused;
    } else if (shaped) {
        // A mesh that this object alone shows is laid out straight into its batch; one that
        // others show too, or too large to pack, holds its layout once for all of them, and so
        // does a large one, whose layout is built on the layout worker rather than in the frame.
        const bool held = object.geometry.use_count() > 1 || object.geometry->IsLarge() ||
                          object.geometry->vertexCount > ActorBatches::kMaxBatchVertices;
        placement = _batches->Add(object.materialKey, object.geometry->Layout(_settings.flatShading, held),
                                  object.slot);
        if (placement == Placement::Placed) {
            object.material = object.slot.batch->material;
            _batches->SetPose(object.slot, ToQuatf(object.rotation), object.position);
            _batches->SetVisible(object.slot, object.visible);
        }
    }
    if (placement == Placement::Later) return placement;
    const bool built = placement == Placement::Placed;
    if (built) {
        object.seeThrough = Rgba8Channel(object.materialKey.color, 3) != 255;
        object.flatMaterial = object.materialKey.flat;
        object.appliedColor = object.materialKey.color;
    } else {
        DestroyDrawing(object);
        object.material.reset();
    }
    SetNotDrawn(object, !built);
    return placement;
}

// Once per object, the first time it is built: a rigid object's shared geometry is built by
// the first of its objects, the others take what it learnt.
bool RenderScene::LearnShape(RenderObject& object) {
    if (object.shapeKnown) return true;
    if (object.isDynamic) {
        object.closed = IsClosedSurface(object.indices);
        SetLocalBox(object, object.positions.data, object.positions.size / 3);
    } else {
        if (!object.geometry->Build()) return false;
        object.closed = object.geometry->closed;
        object.hasBounds = true;
        object.localMin = object.geometry->boundsMin;
        object.localMax = object.geometry->boundsMax;
    }
    object.shapeKnown = true;
    UpdateObjectBounds(object);
    return true;
}

bool RenderScene::BuildOwnMesh(RenderObject& object) {
    // Everything the object needs is checked against the budget before anything is made.
    vokra_renderer::DriverHandles needed = OwnMeshCost();
    if (!_resources->HasMaterial(object.materialKey)) needed += vokra_renderer::MaterialInstanceCost();
    if (!_resources->MakeRoom(needed)) return false;
    object.material = _resources->AcquireMaterial(object.materialKey);
    if (object.material == nullptr) return false;
    // A dynamic object draws the arrays it keeps, which hold one normal per position; the mesh
    // uploads and picks from them as they are.
    object.sceneObject = _scene->AddSceneObject(vokra_renderer::Mesh::CreateMesh(
        _engine, vokra_renderer::SharedSpan<float>{object.positions, object.owners.positions}, object.normals,
        vokra_renderer::SharedSpan<int>{object.indices, object.owners.indices}, object.material, true,
        object.closed));
    if (object.sceneObject == nullptr) return false;
    _resources->Budget().TryTake(OwnMeshCost());
    object.held = OwnMeshCost();
    object.geometryChanged = false;
    ApplyObjectTransform(object);
    object.sceneObject->SetVisible(_settings.showMeshes && object.visible);
    return true;
}

void RenderScene::DestroyDrawing(RenderObject& object) {
    if (object.sceneObject != nullptr) _scene->DestroySceneObject(object.sceneObject);
    object.sceneObject = nullptr;
    _batches->Remove(object.slot);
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
void RenderScene::QueueNotDrawn() {
    _resources->PruneMaterials();
    if (!_resources->TakeFreedFlag() || _notDrawnObjects == 0) return;
    std::vector<int32_t> waiting;
    for (const auto& [id, object] : _objects) {
        if (object.notDrawn && !object.pending) waiting.push_back(id);
    }
    std::sort(waiting.begin(), waiting.end());
    for (const int32_t id : waiting) Queue(id, _objects.at(id));
}

// A change of the shared colours moves the objects whose key it changes to the batches (or
// instances) of their new key; nothing else is touched.
void RenderScene::ApplyMaterialKeys() {
    if (!_materialKeysChanged) return;
    _materialKeysChanged = false;
    for (auto& [id, object] : _objects) {
        if (object.notDrawn || object.pending || SelectMaterialKey(object) == object.materialKey) continue;
        if (object.isDynamic && object.sceneObject != nullptr) {
            ApplyMaterial(object);
        } else {
            Queue(id, object);
        }
    }
}

void RenderScene::Update() {
    if (_renderer->IsFrameInFlight()) return;
    ApplyMaterialKeys();
    // Batches left empty go first, so that what they held is room for what waits.
    _batches->Commit();
    QueueNotDrawn();
    if (_settings.flatShading != _appliedFlatShading) {
        // Every rigid object gives its part up before any is placed in the new layout, so the
        // budget holds the new layout as it held the old one.
        for (auto& [id, object] : _objects) {
            if (object.isDynamic) continue;
            DestroyDrawing(object);
            Queue(id, object);
        }
        _appliedFlatShading = _settings.flatShading;
    }
    // Objects pending since the last Update, in the order they came; the queue may hold ids of
    // objects removed meanwhile.
    TakeBuiltLayouts();
    std::vector<int32_t> pending;
    pending.swap(_pending);
    for (const int32_t id : pending) {
        RenderObject* object = Find(id);
        if (object == nullptr || !object->pending) continue;
        if (AwaitsLayout(*object)) {
            _awaitingLayout.push_back(id);
            continue;
        }
        object->pending = false;
        const Placement placement = BuildObject(*object);
        if (placement == Placement::Later) {
            Queue(id, *object);
            continue;
        }
        if (placement == Placement::Placed) _changed = true;
        if (object->slot.IsPlaced()) {
            _loose.erase(id);
        } else {
            _loose.insert(id);
        }
    }
    for (const int32_t id : _loose) {
        RenderObject& object = _objects.at(id);
        if (object.sceneObject == nullptr) continue;
        if (object.geometryChanged) {
            static_cast<vokra_renderer::Mesh*>(object.sceneObject)->Update(object.positions, object.normals);
            object.geometryChanged = false;
        }
        if (_settings.showMeshes) ApplyMaterial(object);
        object.sceneObject->SetVisible(_settings.showMeshes && object.visible);
    }
    _batches->SetShown(_settings.showMeshes);
    _batches->Commit();
    _resources->PruneMaterials();
}

void RenderScene::ReportNotDrawn() {
    if (_notDrawnObjects == 0) _warnedObjects = false;
    if (_notDrawnDebugItems == 0) _warnedDebugItems = false;
    if (_notDrawnObjects > 0 && !_warnedObjects) {
        VOKRA_LOG_WARNING("%zu objects are not drawn, of %zu: the viewport holds as many batches as the graphics "
                          "engine can take; they are drawn again when the scene shrinks",
                          _notDrawnObjects, _objects.size());
        _warnedObjects = true;
    }
    if (_notDrawnDebugItems > 0 && !_warnedDebugItems) {
        VOKRA_LOG_WARNING("%zu debug items are not drawn: the debug geometry is more than the viewport draws in one "
                          "frame",
                          _notDrawnDebugItems);
        _warnedDebugItems = true;
    }
}

// Until the next frame chooses what is in view, the count assumes that everything is and that
// every sphere takes the fewest segments.
void RenderScene::UpdateDebugBudget() {
    _notDrawnDebugItems = _settings.showDebugDraw ? _debugGeometry.CountNotFitting(_debugSegmentBudget) : 0;
}

void RenderScene::ApplyObjectTransform(RenderObject& object) {
    if (object.slot.IsPlaced()) {
        _batches->SetPose(object.slot, ToQuatf(object.rotation), object.position);
        return;
    }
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

// A dynamic object whose colour or kind changes moves to the instance of its new key; a shared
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
    _batches->SetVisible(object->slot, visible);
    _changed = true;
}

void RenderScene::UpdateMeshGeometry(int32_t id, const float* positions, size_t positionCount, const float* normals,
                                     size_t normalCount) {
    RenderObject* object = Find(id);
    if (object == nullptr) return;
    if (!VOKRA_CHECK(object->isDynamic, "st.isDynamic", "UpdateMeshGeometry is only valid for dynamic meshes.")) {
        return;
    }
    // The vertex count is the mesh's: other data would be read past the engine's buffers.
    if (positionCount != object->positions.size || normalCount != object->normals.size) return;
    if (SameValues(object->positions, positions, positionCount) && SameValues(object->normals, normals, normalCount)) {
        return;
    }
    _changed = true;
    object->owners.positions = KeepCopy<float>({positions, positionCount}, object->positions);
    object->owners.normals = KeepCopy<float>({normals, normalCount}, object->normals);
    object->geometryChanged = true;
    SetLocalBox(*object, positions, positionCount / 3);
    UpdateObjectBounds(*object);
}

void RenderScene::RemoveObject(int32_t id) {
    const auto found = _objects.find(id);
    if (found == _objects.end()) return;
    DestroyDrawing(found->second);
    SetNotDrawn(found->second, false);
    _objects.erase(found);
    _loose.erase(id);
    _changed = true;
}

// A new scene is a new stretch: what it cannot draw is warned about again.
void RenderScene::Clear() {
    if (!_objects.empty()) _changed = true;
    for (auto& [id, object] : _objects) DestroyDrawing(object);
    _objects.clear();
    _pending.clear();
    _awaitingLayout.clear();
    _loose.clear();
    _notDrawnObjects = 0;
    _warnedObjects = false;
    _batches->Commit();
    _resources->PruneMaterials();
}

void RenderScene::SetDebugDraw(const protocol::DbgDrawData& draw) {
    if (!_debugGeometry.Set(draw)) return;
    DebugGeometryChanged();
}

void RenderScene::ClearDebugData() {
    // Emptied with its memory, which a flood of debug geometry may have made large.
    if (_debugGeometry.Clear()) DebugGeometryChanged();
    _warnedDebugItems = false;
}

void RenderScene::DebugGeometryChanged() {
    _changed = true;
    _debugChanged = true;
    UpdateDebugBudget();
}

void RenderScene::SetSize(int width, int height, float scale) {
    const int w = std::max(1, static_cast<int>(static_cast<float>(width) * scale));
    const int h = std::max(1, static_cast<int>(static_cast<float>(height) * scale));
    if (_targets->SetWantedSize(w, h)) _changed = true;
}

uint64_t RenderScene::GetTextureId() const {
    const RenderTarget* shown = _targets->GetShown();
    return shown != nullptr ? shown->GetTextureId() : 0;
}

void RenderScene::GetShownSize(int& width, int& height) const {
    width = height = 0;
    if (const RenderTarget* shown = _targets->GetShown()) shown->GetSize(width, height);
}

bool RenderScene::IsFrameInFlight() const { return _renderer->IsFrameInFlight(); }

const RenderTarget* RenderScene::GetShownTarget() const { return _targets->GetShown(); }

// The batches keep the union of their visible parts; only the objects outside any batch are
// visited one by one.
namespace {

// An object thrown to infinity by an exploding simulation is left out of the framing.
bool IsFiniteBox(const float3& lo, const float3& hi) {
    return std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(lo.z) && std::isfinite(hi.x) &&
           std::isfinite(hi.y) && std::isfinite(hi.z);
}

}  // namespace

void RenderScene::UpdateSceneBounds() {
    float3 lo(INFINITY), hi(-INFINITY);
    _hasBounds = _batches->UniteBounds(lo, hi);
    for (const int32_t id : _loose) {
        const RenderObject& object = _objects.at(id);
        if (!object.hasBounds || !object.visible || !IsFiniteBox(object.boundsMin.xyz, object.boundsMax.xyz)) continue;
        lo = min(lo, object.boundsMin.xyz);
        hi = max(hi, object.boundsMax.xyz);
        _hasBounds = true;
    }
    if (!_hasBounds) return;
    _boundsMin = float4(lo, 1.0f);
    _boundsMax = float4(hi, 1.0f);
}

bool RenderScene::Render(const ViewportCamera& camera) {
    // While a frame is in flight the engine is left alone: what changes meanwhile waits in the
    // records, and arrays lent to the engine for the frame stay as they were lent.
    if (_renderer->IsFrameInFlight()) return false;
    // Depth along the view does not depend on where along it the eye is, so the orthographic
    // eye, moved back to hold the scene, orders the parts as the camera's own does.
    _batches->SetViewDepth(camera.position, camera.GetForward());
    Update();
    ReportNotDrawn();
    if (!_changed && _renderedCamera != nullptr && SameCamera(camera, *_renderedCamera) && _targets->ShownIsWanted()) {
        return false;
    }
    const RenderTarget& target = _targets->Next();
    int width = 0, height = 0;
    target.GetSize(width, height);
    UpdateSceneBounds();
    ApplyCamera(camera, width, height);
    UpdateLights();
    const float roughness = std::clamp(_settings.roughness, 0.0f, 1.0f);
    const float metallic = std::clamp(_settings.metallic, 0.0f, 1.0f);
    const float reflectance = std::clamp(_settings.reflectance, 0.0f, 1.0f);
    _resources->ForEachMaterial([&](vokra_renderer::MaterialInstance& material) {
        material.Get()->setParameter("roughness", roughness);
        material.Get()->setParameter("metallic", metallic);
        material.Get()->setParameter("reflectance", reflectance);
    });
    UpdateDebugDrawing();
    const vokra_renderer::DriverHandles destroyedBefore = _resources->Budget().Pending();
    const bool rendered = _renderer->Render(*_scene, target, false);
    // A frame that Filament skipped is tried again at the next Render.
    if (!rendered) return false;
    _destroyedBeforeFrame = destroyedBefore;
    _batches->EndFrame();
    // Objects and poses left for the next frames draw it anew.
    _changed = _batches->HasWork() || !_pending.empty();
    if (_renderedCamera == nullptr) _renderedCamera = std::make_unique<ViewportCamera>();
    *_renderedCamera = camera;
    return true;
}

bool RenderScene::CollectFrame() {
    if (!_renderer->PollFrame()) return false;
    ShowFinishedFrame();
    return true;
}

void RenderScene::FinishFrame() {
    if (!_renderer->IsFrameInFlight()) return;
    _renderer->WaitForFrame();
    ShowFinishedFrame();
}

void RenderScene::ShowFinishedFrame() {
    _targets->ShowNext();
    // The engine's thread has run everything queued before the frame's end: the destructions
    // asked for until then are done.
    _resources->Budget().Reclaim(_destroyedBeforeFrame);
    _destroyedBeforeFrame = {};
}

void RenderScene::ApplyCamera(const ViewportCamera& camera, int width, int height) {
    const float s = _unitScale;
    const float u = static_cast<float>(_coordinateSpace.unitsPerMeter);
    const float fov = camera.fovY * 57.295776f;
    float3 eye = camera.position;
    float nearPlane = camera.nearPlane, farPlane = camera.farPlane;
    if (camera.preset == ViewPreset::Perspective) {
        _scene->SetCameraMode(vokra_renderer::CameraMode::Perspective);
        _scene->SetViewport(width, height, fov, camera.nearPlane * s, camera.farPlane * s);
    } else {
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
            eye = camera.position - d * (dot(d, camera.position - c) + r + 2.0f * n);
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
    _scene->CameraSetTransform(double3(eye * _scale), filament::math::quat(rotation));
    _debugView = MakeDebugView(camera, width, height, eye, nearPlane, farPlane);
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

// The debug drawing is built anew only when what it shows changed: the server's debug data, the
// settings that show it, the space, the budget, or the view (the camera and the view's size),
// which decides what is in view, what is nearest and how finely a sphere is outlined.
void RenderScene::UpdateDebugDrawing() {
    const DebugPlacement placement = {_scale, _unitScale, _debugView.eye};
    if (!_debugChanged && _debugView == _drawnDebugView && placement == _drawnDebugPlacement) return;
    _debugDraw->Clear();
    if (_settings.showOrigin) {
        const float l = static_cast<float>(0.1 * _coordinateSpace.unitsPerMeter);
        const float3 origin = placement.Place({0.0f, 0.0f, 0.0f});
        _debugDraw->DrawLine(origin, placement.Place({l, 0.0f, 0.0f}), {1.0f, 0.0f, 0.0f, 1.0f});
        _debugDraw->DrawLine(origin, placement.Place({0.0f, l, 0.0f}), {0.0f, 1.0f, 0.0f, 1.0f});
        _debugDraw->DrawLine(origin, placement.Place({0.0f, 0.0f, l}), {0.0f, 0.0f, 1.0f, 1.0f});
    }
    _notDrawnDebugItems = 0;
    if (_settings.showDebugDraw) {
        _notDrawnDebugItems = _debugGeometry.Draw(_debugView, placement, _debugSegmentBudget, *_debugDraw);
    }
    _debugDraw->Commit(std::nullopt);
    _drawnDebugView = _debugView;
    _drawnDebugPlacement = placement;
    _debugChanged = false;
}

}  // namespace vokra::dbg
