#include "viewport/render_scene.h"

#include <filament/Engine.h>
#include <filament/MaterialInstance.h>
#include <filament/View.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "viewport/debug_geometry.h"
#include "viewport/deformable_actors.h"
#include "viewport/frame_targets.h"
#include "viewport/layout_worker.h"
#include "viewport/render_target.h"
#include "viewport/renderer.h"
#include "viewport/rigid_actors.h"
#include "viewport/vector_conversion.h"
#include "viewport/viewport_camera.h"
#include "vokra_core/geometry/rotation_math.h"
#include "vokra_core/utils/debug_inl.h"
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
constexpr float kRadiansPerDegree = std::numbers::pi_v<float> / 180.0f;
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
    : _debugSegmentBudget(kDebugSegmentBudget) {
    _scene = vokra_renderer::Scene::Create(engine, ViewportViewSettings());
    _resources = std::make_unique<RenderResources>(engine, resourceManager);
    _rigid = std::make_unique<RigidActors>(engine, *_scene, *_resources);
    _deformable = std::make_unique<DeformableActors>(engine, *_scene, *_resources);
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
    _rigid->BuildLargeMeshesAside(nullptr);
    _renderer->WaitForFrame();
    ClearDebugData();
    Clear();
    _rigid.reset();
    _deformable.reset();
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
    _rigid->Batches().SetScale(_scale);
    _deformable->SetScale(_scale, _mirrored);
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
    _resources->SetLimit(limit);
    _changed = true;
}

void RenderScene::SetDebugSegmentBudget(size_t segments) {
    _debugSegmentBudget = segments;
    UpdateDebugBudget();
    _changed = true;
    _debugChanged = true;
}

bool RenderScene::IsObjectNotDrawn(int32_t id) const {
    const ActorRecord* actor = GetObject(id);
    return actor != nullptr && actor->notDrawn;
}

const vokra_renderer::BatchGeometry* RenderScene::GetDrawnGeometry(int32_t id) const {
    const RigidActor* actor = GetRigid(id);
    if (actor == nullptr || !actor->slot.IsPlaced()) return nullptr;
    return actor->slot.batch->mesh->GetPartGeometry(actor->slot.part);
}

const vokra_renderer::MeshBatch* RenderScene::GetBatch(int32_t id) const {
    const RigidActor* actor = GetRigid(id);
    return actor != nullptr && actor->slot.IsPlaced() ? actor->slot.batch->mesh : nullptr;
}

const vokra_renderer::Mesh* RenderScene::GetOwnMesh(int32_t id) const {
    const DeformableActor* actor = GetDeformable(id);
    return actor != nullptr ? actor->mesh : nullptr;
}

std::shared_ptr<vokra_renderer::MaterialInstance> RenderScene::GetMaterial(int32_t id) const {
    if (const RigidActor* actor = GetRigid(id)) return actor->slot.IsPlaced() ? actor->slot.batch->material : nullptr;
    const DeformableActor* actor = GetDeformable(id);
    return actor != nullptr ? actor->material : nullptr;
}

size_t RenderScene::GetBatchCount() const { return _rigid->Batches().GetBatchCount(); }

size_t RenderScene::GetObjectCount() const { return _rigid->GetCount() + _deformable->GetCount(); }

size_t RenderScene::GetAwaitingLayoutCount() const { return _rigid->GetAwaitingLayoutCount(); }

size_t RenderScene::NotDrawnObjectCount() const {
    return _rigid->GetNotDrawnCount() + _deformable->GetNotDrawnCount();
}

const RigidActor* RenderScene::GetRigid(int32_t id) const { return std::as_const(*_rigid).Find(id); }

const DeformableActor* RenderScene::GetDeformable(int32_t id) const { return std::as_const(*_deformable).Find(id); }

ActorRecord* RenderScene::Find(int32_t id) {
    if (RigidActor* actor = _rigid->Find(id)) return actor;
    return _deformable->Find(id);
}

const ActorRecord* RenderScene::GetObject(int32_t id) const {
    if (const ActorRecord* actor = GetRigid(id)) return actor;
    return GetDeformable(id);
}

int32_t RenderScene::AddMesh(const float* positions, size_t positionCount, const float* normals, size_t normalCount,
                             const ObjectTransform& transform, Span<const int32_t> indices, Rgba8 color, bool movable,
                             bool dynamic, uint64_t meshKey, const MeshOwners& owners) {
    const bool accepted = positionCount != 0 && positionCount % 3 == 0 && indices.size != 0 &&
                          indices.size % 3 == 0 && (normalCount == 0 || normalCount == positionCount);
    if (!accepted) return 0;
    std::shared_ptr<RigidGeometry> geometry;
    if (!dynamic) {
        geometry = _resources->AcquireRigidGeometry(meshKey, {positions, positionCount}, indices, owners);
        if (geometry == nullptr) return 0;
    }
    const int32_t id = _nextObjectId++;
    ActorRecord& actor = dynamic ? static_cast<ActorRecord&>(_deformable->Add(
                                       id, {positions, positionCount}, {normals, normalCount}, indices, owners))
                                 : _rigid->Add(id, std::move(geometry));
    actor.color = color;
    actor.movable = movable;
    actor.rotation = transform.rotation;
    actor.position = ToFloat3(transform.position);
    actor.materialKey = actor.SelectMaterialKey(_settings, dynamic);
    Queue(id, actor);
    _changed = true;
    _objectVertices += positionCount / 3;
    UpdateHeld();
    return id;
}

uint64_t RenderScene::VertexCountOf(int32_t id) const {
    if (const RigidActor* rigid = GetRigid(id)) return rigid->geometry->vertexCount;
    const DeformableActor* deformable = GetDeformable(id);
    return deformable != nullptr ? deformable->positions.size / 3 : 0;
}

void RenderScene::UpdateHeld() {
    _freedPages.SetHeld(_objectVertices + _debugGeometry.ItemCount());
}

void RenderScene::BuildLargeMeshesAside(std::unique_ptr<LayoutWorker> worker) {
    _rigid->BuildLargeMeshesAside(std::move(worker));
}

void RenderScene::Queue(int32_t id, ActorRecord& actor) {
    if (actor.pending) return;
    actor.pending = true;
    _pending.push_back(id);
}

// Objects refused earlier, oldest first, once something was given back.
void RenderScene::QueueNotDrawn() {
    _resources->PruneMaterials();
    if (!_resources->TakeFreedFlag() || NotDrawnObjectCount() == 0) return;
    std::vector<int32_t> waiting;
    const auto collect = [&](int32_t id, const ActorRecord& actor) {
        if (actor.notDrawn && !actor.pending) waiting.push_back(id);
    };
    _rigid->ForEach(collect);
    _deformable->ForEach(collect);
    std::sort(waiting.begin(), waiting.end());
    for (const int32_t id : waiting) Queue(id, *Find(id));
}

// A change of the shared colours moves the objects whose key it changes to the batches (or
// instances) of their new key; nothing else is touched.
void RenderScene::ApplyMaterialKeys() {
    if (!_materialKeysChanged) return;
    _materialKeysChanged = false;
    _rigid->ForEach([&](int32_t id, RigidActor& actor) {
        if (actor.notDrawn || actor.pending || actor.SelectMaterialKey(_settings, false) == actor.materialKey) return;
        Queue(id, actor);
    });
    _deformable->ForEach([&](int32_t id, DeformableActor& actor) {
        if (actor.notDrawn || actor.pending || actor.SelectMaterialKey(_settings, true) == actor.materialKey) return;
        if (actor.mesh != nullptr) {
            _deformable->ApplyMaterial(actor, _settings);
        } else {
            Queue(id, actor);
        }
    });
}

// Every rigid object gives its part up before any is placed in the new layout, so the budget
// holds the new layout as it held the old one.
void RenderScene::ApplyFlatShading() {
    if (_settings.flatShading == _appliedFlatShading) return;
    _rigid->ForEach([&](int32_t id, RigidActor& actor) {
        _rigid->ReleaseDrawing(actor);
        Queue(id, actor);
    });
    _appliedFlatShading = _settings.flatShading;
}

void RenderScene::BuildRigid(int32_t id, RigidActor& actor) {
    if (_rigid->AwaitsLayout(actor, _settings.flatShading)) {
        _rigid->Await(id);
        return;
    }
    actor.pending = false;
    const Placement placement = _rigid->Build(id, actor, _settings);
    if (placement == Placement::Later) Queue(id, actor);
    if (placement == Placement::Placed) _changed = true;
}

// Objects pending since the last Update, in the order they came; the queue may hold ids of
// objects removed meanwhile.
void RenderScene::BuildPending() {
    _rigid->TakeBuiltLayouts(_settings.flatShading, _pending);
    std::vector<int32_t> pending;
    pending.swap(_pending);
    for (const int32_t id : pending) {
        if (RigidActor* rigid = _rigid->Find(id)) {
            if (rigid->pending) BuildRigid(id, *rigid);
        } else if (DeformableActor* deformable = _deformable->Find(id); deformable != nullptr && deformable->pending) {
            deformable->pending = false;
            if (_deformable->Build(*deformable, _settings)) _changed = true;
        }
    }
}

void RenderScene::Update() {
    if (_renderer->IsFrameInFlight()) return;
    ApplyMaterialKeys();
    // Batches left empty go first, so that what they held is room for what waits.
    _rigid->Batches().Commit();
    QueueNotDrawn();
    ApplyFlatShading();
    BuildPending();
    _deformable->Refresh(_settings);
    _rigid->Batches().SetShown(_settings.showMeshes);
    _rigid->Batches().Commit();
    _resources->PruneMaterials();
}

void RenderScene::ReportNotDrawn() {
    const size_t notDrawnObjects = NotDrawnObjectCount();
    if (notDrawnObjects == 0) _warnedObjects = false;
    if (_notDrawnDebugItems == 0) _warnedDebugItems = false;
    if (notDrawnObjects > 0 && !_warnedObjects) {
        VOKRA_LOG_WARNING("%zu objects are not drawn, of %zu: the viewport holds as many batches as the graphics "
                          "engine can take; they are drawn again when the scene shrinks",
                          notDrawnObjects, GetObjectCount());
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

void RenderScene::SetObjectTransform(int32_t id, const ObjectTransform& transform) {
    if (RigidActor* actor = _rigid->Find(id)) {
        if (!actor->SetPose(transform)) return;
        _rigid->ApplyPose(*actor);
    } else if (DeformableActor* deformable = _deformable->Find(id)) {
        if (!deformable->SetPose(transform)) return;
        _deformable->ApplyPose(*deformable);
    } else {
        return;
    }
    _changed = true;
}

void RenderScene::SetObjectVisible(int32_t id, bool visible) {
    ActorRecord* actor = Find(id);
    if (actor == nullptr || actor->visible == visible) return;
    actor->visible = visible;
    if (const RigidActor* rigid = _rigid->Find(id)) _rigid->SetVisible(*rigid);
    _changed = true;
}

void RenderScene::UpdateMeshGeometry(int32_t id, const float* positions, size_t positionCount, const float* normals,
                                     size_t normalCount) {
    DeformableActor* actor = _deformable->Find(id);
    if (actor == nullptr) {
        const bool rigid = _rigid->Find(id) != nullptr;
        VOKRA_CHECK(!rigid, "!rigid", "UpdateMeshGeometry is only valid for dynamic meshes.");
        return;
    }
    if (_deformable->SetVertices(*actor, {positions, positionCount}, {normals, normalCount})) _changed = true;
}

void RenderScene::RemoveObject(int32_t id) {
    const uint64_t vertices = VertexCountOf(id);
    if (!_rigid->Remove(id) && !_deformable->Remove(id)) return;
    _changed = true;
    _objectVertices -= vertices;
    UpdateHeld();
}

// A new scene is a new stretch: what it cannot draw is warned about again.
void RenderScene::Clear() {
    if (GetObjectCount() != 0) _changed = true;
    _rigid->Clear();
    _deformable->Clear();
    _pending.clear();
    _warnedObjects = false;
    _resources->PruneMaterials();
    _objectVertices = 0;
    UpdateHeld();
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
    UpdateHeld();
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

void RenderScene::UpdateSceneBounds() {
    float3 lo(INFINITY), hi(-INFINITY);
    const bool rigid = _rigid->UniteBounds(lo, hi);
    const bool deformable = _deformable->UniteBounds(lo, hi);
    _hasBounds = rigid || deformable;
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
    _rigid->Batches().SetViewDepth(camera.position, camera.GetForward());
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
    const vokra_renderer::DriverHandles destroyedBefore = _resources->PendingGiven();
    const bool rendered = _renderer->Render(*_scene, target, false);
    // A frame that Filament skipped is tried again at the next Render.
    if (!rendered) return false;
    _destroyedBeforeFrame = destroyedBefore;
    _freedPages.FrameStarted();
    _rigid->Batches().EndFrame();
    // Objects and poses left for the next frames draw it anew.
    _changed = _rigid->Batches().HasWork() || !_pending.empty();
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
    _resources->Reclaim(_destroyedBeforeFrame);
    _destroyedBeforeFrame = {};
    _freedPages.FrameCompleted();
}

void RenderScene::ApplyCamera(const ViewportCamera& camera, int width, int height) {
    const float s = _unitScale;
    const float u = static_cast<float>(_coordinateSpace.unitsPerMeter);
    const float fov = camera.fovY / kRadiansPerDegree;
    float3 eye = camera.position;
    float nearPlane = camera.nearPlane, farPlane = camera.farPlane;
    if (camera.preset == ViewPreset::Perspective) {
        _scene->SetCameraMode(vokra_renderer::CameraMode::Perspective);
        _scene->SetViewport(width, height, fov, camera.nearPlane * s, camera.farPlane * s);
    } else {
        if (_hasBounds && IsFiniteBox(_boundsMin.xyz, _boundsMax.xyz)) {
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
    const filament::math::quatf rotation = ToQuatf(details::QuaternionOfRotation(basis));
    _scene->CameraSetTransform(double3(eye * _scale), filament::math::quat(rotation));
    _debugView = MakeDebugView(camera, width, height, eye, nearPlane, farPlane);
}

void RenderScene::UpdateLights() {
    const AppliedLights wanted = {_settings.ambientIntensity, _settings.sunIntensity, _settings.sunYaw,
                                  _settings.sunPitch};
    if (_lightsApplied && wanted == _appliedLights) return;
    float3 direction = DirectionFromAngles(_coordinateSpace, _settings.sunYaw * kRadiansPerDegree,
                                           _settings.sunPitch * kRadiansPerDegree);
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
