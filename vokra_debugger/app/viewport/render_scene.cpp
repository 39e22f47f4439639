#include "viewport/render_scene.h"

#include <filament/Color.h>
#include <filament/MaterialInstance.h>

#include <algorithm>
#include <cmath>

#include "viewport/mesh_layout.h"
#include "viewport/render_target.h"
#include "viewport/renderer.h"
#include "viewport/vector_conversion.h"
#include "viewport/viewport_camera.h"
#include "vokra_core/geometry/edge_maps.h"
#include "vokra_core/geometry/rigid_transform.h"
#include "vokra_core/utils/debug_inl.h"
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

float3 LinearRgb(Rgba8 color) {
    const float3 srgb(Rgba8Channel(color, 0), Rgba8Channel(color, 1), Rgba8Channel(color, 2));
    return filament::Color::toLinear<filament::ACCURATE>(filament::sRGBColor(srgb / 255.0f));
}

float AlphaOf(Rgba8 color) { return static_cast<float>(Rgba8Channel(color, 3)) / 255.0f; }

// Object bounds: the box of the positions placed by the object's pose, in simulation units.
void UpdateObjectBounds(RenderObject& object) {
    const size_t vertices = object.positions.size() / 3;
    object.hasBounds = vertices > 0;
    if (!object.hasBounds) return;
    float3 lo(INFINITY), hi(-INFINITY);
    for (size_t v = 0; v < vertices; ++v) {
        const float* p = object.positions.data() + 3 * v;
        const float3 q = ToFloat3(Rotate(object.rotation, {p[0], p[1], p[2]})) + object.position;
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
    if (!VOKRA_CHECK(vokraRenderer != nullptr, "vokraRenderer != nullptr")) return nullptr;
    return std::unique_ptr<RenderScene>(new RenderScene(vokraRenderer->GetEngine(), vokraRenderer->GetRenderer(),
                                                        vokraRenderer->GetResourceManager()));
}

RenderScene::RenderScene(filament::Engine* engine, filament::Renderer* renderer,
                         vokra_renderer::ResourceManager* resourceManager)
    : _engine(engine), _resourceManager(resourceManager) {
    _scene = vokra_renderer::Scene::Create(engine, ViewportViewSettings());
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
    _objects.clear();
    _renderTarget.reset();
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
    for (auto& [id, object] : _objects) ApplyObjectTransform(object);
    _lightsApplied = false;
    _changed = true;
}

void RenderScene::SetSettings(const RenderSettings& settings) {
    if (settings == _settings) return;
    _settings = settings;
    _changed = true;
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

void RenderScene::BuildMeshObject(RenderObject& object) {
    if (object.sceneObject != nullptr) _scene->DestroySceneObject(object.sceneObject);
    object.sceneObject = nullptr;
    ApplyMaterial(object);

    // A dynamic object draws its own arrays, which hold one normal per position; a static one
    // is uploaded in the layout of the current shading.
    MeshLayout layout;
    if (!object.isDynamic && _settings.flatShading) BuildFlatLayout(object.positions, object.indices, layout);
    if (!object.isDynamic && !_settings.flatShading) BuildSmoothLayout(object.positions, object.indices, layout);
    std::unique_ptr<vokra_renderer::Mesh> mesh =
        object.isDynamic
            ? vokra_renderer::Mesh::CreateMesh(_engine, object.positions, object.normals, object.indices,
                                               object.material, true, object.closed)
            : vokra_renderer::Mesh::CreateMesh(_engine, layout.positions, layout.normals, layout.indices,
                                               object.material, false, object.closed);
    object.sceneObject = _scene->AddSceneObject(std::move(mesh));
    ApplyObjectTransform(object);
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

void RenderScene::ApplyMaterial(RenderObject& object) {
    Rgba8 color = object.color;
    if (object.isMovable && _settings.dynamicUseSharedMaterial) color = _settings.dynamicColor;
    if (!object.isMovable && _settings.staticUseSharedMaterial) color = _settings.staticColor;
    const bool seeThrough = Rgba8Channel(color, 3) != 255;
    const bool flat = object.isDynamic && _settings.flatShading;
    if (object.material == nullptr || seeThrough != object.seeThrough || flat != object.flatMaterial) {
        const float3 linear = LinearRgb(color);
        if (seeThrough) {
            object.material = _resourceManager->CreateLitSeeThroughMaterial(linear, AlphaOf(color), 0.5f, 0.0f);
        } else if (flat) {
            object.material = _resourceManager->CreateFlatLitOpaqueMaterial(linear, 0.5f, 0.0f);
        } else {
            object.material = _resourceManager->CreateLitOpaqueMaterial(linear, 0.5f, 0.0f);
        }
        object.seeThrough = seeThrough;
        object.flatMaterial = flat;
        object.appliedColor = color;
        if (object.sceneObject != nullptr) object.sceneObject->SetMaterial(object.material);
    } else if (color != object.appliedColor) {
        object.material->Get()->setParameter("baseColor", LinearRgb(color));
        if (seeThrough) object.material->Get()->setParameter("alpha", AlphaOf(color));
        object.appliedColor = color;
    }
    filament::MaterialInstance* instance = object.material->Get();
    instance->setParameter("roughness", std::clamp(_settings.roughness, 0.0f, 1.0f));
    instance->setParameter("metallic", std::clamp(_settings.metallic, 0.0f, 1.0f));
    instance->setParameter("reflectance", std::clamp(_settings.reflectance, 0.0f, 1.0f));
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
    if (!VOKRA_CHECK(object->isDynamic, "st.isDynamic", "UpdateMeshGeometry is only valid for dynamic meshes.")) {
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
    if (found->second.sceneObject != nullptr) _scene->DestroySceneObject(found->second.sceneObject);
    _objects.erase(found);
    _changed = true;
}

void RenderScene::Clear() {
    if (!_objects.empty()) _changed = true;
    for (auto& [id, object] : _objects) {
        if (object.sceneObject != nullptr) _scene->DestroySceneObject(object.sceneObject);
    }
    _objects.clear();
}

void RenderScene::SetDebugLines(const float* vertices, size_t floatCount, const uint8_t* colors, size_t byteCount) {
    if (SameValues(_lineVertices, vertices, floatCount) && SameValues(_lineColors, colors, byteCount)) return;
    _changed = true;
    CopyInto(_lineVertices, vertices, floatCount);
    CopyInto(_lineColors, colors, byteCount);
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
}

void RenderScene::ClearDebugData() {
    if (!_lineVertices.empty() || !_lineColors.empty() || !_spherePositions.empty() || !_sphereRadii.empty() ||
        !_sphereColors.empty()) {
        _changed = true;
    }
    _lineVertices.clear();
    _lineColors.clear();
    _spherePositions.clear();
    _sphereRadii.clear();
    _sphereColors.clear();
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
    if (!_changed && _renderedCamera != nullptr && SameCamera(camera, *_renderedCamera)) return false;
    int width = 0, height = 0;
    _renderTarget->GetSize(width, height);
    UpdateSceneBounds();
    ApplyCamera(camera, width, height);
    UpdateLights();
    if (_settings.flatShading != _appliedFlatShading) {
        for (auto& [id, object] : _objects) {
            if (!object.isDynamic) BuildMeshObject(object);
        }
        _appliedFlatShading = _settings.flatShading;
    }
    for (auto& [id, object] : _objects) {
        if (object.sceneObject == nullptr) continue;
        if (_settings.showMeshes) ApplyMaterial(object);
        object.sceneObject->SetVisible(_settings.showMeshes && object.visible);
    }
    DrawDebugGeometry(_eye);
    _debugDraw->Commit(std::nullopt);
    const bool rendered = _renderer->Render(*_scene, *_renderTarget, true);
    _debugDraw->Clear();
    // A frame that Filament skipped is tried again at the next Render.
    if (!rendered) return false;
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
    const size_t vertices = _lineVertices.size() / 3;
    for (size_t v = 0; v + 1 < vertices; v += 2) {
        const float* a = _lineVertices.data() + 3 * v;
        const float4 color = 4 * v + 4 <= _lineColors.size() ? ColorOf(_lineColors.data() + 4 * v) : float4(1.0f);
        _debugDraw->DrawLine(place({a[0], a[1], a[2]}), place({a[3], a[4], a[5]}), color);
    }
    for (size_t j = 0; j < _sphereRadii.size(); ++j) {
        // The arrays come from the server: a sphere without its centre or colour is drawn at the
        // origin or in white rather than read past the arrays.
        float3 centre(0.0f);
        if (3 * j + 3 <= _spherePositions.size()) {
            const float* c = _spherePositions.data() + 3 * j;
            centre = {c[0], c[1], c[2]};
        }
        const float4 color = 4 * j + 4 <= _sphereColors.size() ? ColorOf(_sphereColors.data() + 4 * j) : float4(1.0f);
        _debugDraw->DrawSphere(place(centre), _sphereRadii[j] * _unitScale, color, 32);
    }
}

}  // namespace vokra::dbg
