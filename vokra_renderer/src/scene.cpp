/*
 * Owns one Filament scene with its view, camera, lights, skybox and debug geometry, and holds the
 * scene objects placed in it. Objects enter through AddOwned, which gives their entities to the
 * Filament scene and keeps two lists: one owns every object, the other holds raw pointers to the
 * non-internal ones for focus queries. Camera setters store their values and run Project, so the
 * projection follows the latest viewport, mode and orthographic height. Replacing or destroying a
 * resource detaches it from the Filament scene before the engine frees it. Teardown adds one more
 * order: objects that draw another object's buffers go before their sources.
 */
#include "vokra_renderer/scene.h"

#include <filament/Camera.h>
#include <filament/Color.h>
#include <filament/ColorGrading.h>
#include <filament/Engine.h>
#include <filament/IndirectLight.h>
#include <filament/LightManager.h>
#include <filament/Scene.h>
#include <filament/Skybox.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <utils/EntityManager.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/ibl.h"

namespace vokra_renderer {
namespace {

using filament::math::double3;
using filament::math::float3;
using filament::math::float4;
using filament::math::mat4;
using filament::math::mat3f;
using filament::math::mat4f;
using filament::math::quat;


// An instance draws its source's buffers, so instances go before any source.
bool IsInstance(SceneObject* object) {
    // A source returns itself from GetInstanceable and an instance returns some other object, so
    // comparing the two tells them apart. The cast puts both pointers on the same base type, since
    // the address of a SceneObject and that of its IInstanceable part can differ. Null means the
    // object takes no part in instancing.
    IInstanceable* source = object->GetInstanceable();
    return source != nullptr && dynamic_cast<IInstanceable*>(object) != source;
}

}  // namespace

std::unique_ptr<Scene> Scene::Create(filament::Engine* engine, const SceneViewSettings& settings) {
    // A null engine gives a null scene, so callers must test the result.
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    return std::unique_ptr<Scene>(new Scene(engine, settings));
}

Scene::Scene(filament::Engine* engine, const SceneViewSettings& settings) : _engine(engine) {
    _scene = engine->createScene();
    _view = engine->createView();
    _view->setScene(_scene);
    // This Filament has no per-channel depth clear or picking options: depth is cleared by
    // every render pass it starts.
    _view->setPostProcessingEnabled(false);
    // The camera is a component on its own entity. The destructor therefore frees two things, the
    // component through the engine and the entity through the entity manager.
    _cameraEntity = utils::EntityManager::get().create();
    _camera = engine->createCamera(_cameraEntity);
    // A starting pose only. The constructor sets no projection; that waits for SetViewport, which
    // supplies the aspect ratio and the planes.
    _camera->lookAt(float3(1.0f, 0.5f, 1.0f), float3(0.0f), float3(0.0f, 1.0f, 0.0f));
    _view->setCamera(_camera);
    ApplyViewSettings(settings);
}

// Everything the engine made for this scene goes back to it here, users before what they use:
// entities leave the Filament scene before their objects die, and the view goes before the camera
// and the scene it points to.
Scene::~Scene() {
    // Open picks name this scene; the engine completes them while it flushes, with the scene
    // still whole.
    if (_openPicks > 0) _engine->flushAndWait();
    utils::EntityManager& entities = utils::EntityManager::get();
    if (_colorGrading != nullptr) _engine->destroy(_colorGrading);
    if (_indirectLight != nullptr) {
        _scene->setIndirectLight(nullptr);
        _engine->destroy(_indirectLight);
    }
    if (!_sun.isNull()) {
        _scene->remove(_sun);
        _engine->destroy(_sun);
        entities.destroy(_sun);
    }
    // Done even when _skybox is null, because SetIbl may have installed a skybox that belongs to
    // an IBL. That one is detached here but not destroyed.
    _scene->setSkybox(nullptr);
    if (_skybox != nullptr) _engine->destroy(_skybox);
    DestroyGroundPlane();
    if (_debugDraw) {
        _scene->remove(_debugDraw->GetEntity());
        _scene->remove(_debugDraw->GetSolidEntity());
        _scene->remove(_debugDraw->GetOverlayEntity());
        _debugDraw.reset();
    }
    // The entity spans come from the objects, so they must be read while the objects still live.
    for (const auto& object : _ownedObjects) {
        const vokra::Span<const utils::Entity> owned = object->GetEntities();
        _scene->removeEntities(owned.data, owned.size);
    }
    DestroyOwnedInstancesFirst();
    _listedObjects.clear();
    if (_pickCarrier != nullptr) _engine->destroy(_pickCarrier);
    _engine->destroy(_view);
    _engine->destroyCameraComponent(_cameraEntity);
    entities.destroy(_cameraEntity);
    _engine->destroy(_scene);
}

void Scene::ApplyViewSettings(const SceneViewSettings& settings) {
    _viewSettings = settings;
    ApplyViewSettingsToView(_engine, _view, _colorGrading, settings);
    SetSkyboxVisible(settings.skyboxVisible);
}

void Scene::SetViewport(int width, int height, float fovDegrees, float nearPlane, float farPlane) {
    _viewportWidth = width;
    _viewportHeight = height;
    _fieldOfView = fovDegrees;
    _near = nearPlane;
    _far = farPlane;
    // The viewport starts at (0, 0), and ToNdc in the picking code relies on that, as it uses only
    // the width and height.
    _view->setViewport({0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)});
    Project();
}

// Rebuilds the projection from the stored values. The viewport height divides here, so it must not
// be zero. The field of view matters only in perspective mode and the orthographic height only in
// the other, while the near and far planes serve both.
void Scene::Project() {
    const float aspect = static_cast<float>(_viewportWidth) / static_cast<float>(_viewportHeight);
    if (_cameraMode == CameraMode::Perspective) {
        _camera->setProjection(_fieldOfView, aspect, _near, _far, filament::Camera::Fov::VERTICAL);
        return;
    }
    // The stored height is the full vertical extent. With height 4 and a 1600 by 800 viewport, h
    // is 2 and w is 4, so the view spans -4 to 4 across and -2 to 2 up.
    const double h = _orthographicHeight * 0.5f;
    const double w = aspect * h;
    _camera->setProjection(filament::Camera::Projection::ORTHO, -w, w, -h, h, _near, _far);
}

void Scene::SetCameraMode(CameraMode mode) {
    if (mode == _cameraMode) return;
    _cameraMode = mode;
    Project();
}

void Scene::SetOrthographicHeight(float height) {
    // Kept in perspective mode too, where it takes effect at the next switch to orthographic.
    _orthographicHeight = height;
    if (_cameraMode == CameraMode::Orthographic) Project();
}

void Scene::CameraLookAt(const double3& eye, const double3& target, const double3& up) {
    // The inputs are doubles but are narrowed to float here, so positions far from the origin lose
    // precision.
    _camera->lookAt(float3(eye), float3(target), float3(up));
}

void Scene::CameraSetTransform(const double3& position, const quat& rotation) {
    // RotationMatrix divides by the squared length, so the quaternion need not be normalized.
    const mat3f r = RotationMatrix(static_cast<float>(rotation.x), static_cast<float>(rotation.y),
                                   static_cast<float>(rotation.z), static_cast<float>(rotation.w));
    _camera->setModelMatrix(mat4f(r, float3(position)));
}

double3 Scene::GetCameraPosition() const { return double3(_camera->getPosition()); }

quat Scene::GetCameraRotation() const { return GetCameraModelMatrix().upperLeft().toQuaternion(); }

mat4 Scene::GetCameraModelMatrix() const { return mat4(_camera->getModelMatrix()); }

mat4 Scene::GetCameraViewMatrix() const { return mat4(_camera->getViewMatrix()); }

// The culling projection keeps the finite far plane, unlike the rendering projection that picking
// by pixel uses.
mat4 Scene::GetCameraProjectionMatrix() const { return _camera->getCullingProjectionMatrix(); }

// Places the eye so that a sphere touches the edges of the vertical field of view, keeping the
// current viewing direction. On failure eye and target stay untouched.
bool Scene::GetCameraFocusOnSphere(const float3& center, float radius, double3& eye, double3& target) const {
    // Written as a negation so that NaN is rejected along with zero and negative radii.
    if (!(radius > 0.0f)) return false;
    // The line from the eye that grazes the sphere makes half the field of view with the axis,
    // hence radius over sine. A radius of 1 at 60 degrees gives 1 / sin(30) = 2.
    const double distance = radius / std::sin(_fieldOfView * std::numbers::pi / 180.0 * 0.5);
    const quat orientation = GetCameraRotation();
    // A camera looks along its own negative Z axis.
    const double3 forward = normalize(orientation * double3(0.0, 0.0, -1.0));
    eye = double3(center) - distance * forward;
    target = double3(center);
    return true;
}

bool Scene::GetCameraFocusOnSceneObject(const SceneObject* object, double3& eye, double3& target, float& size) const {
    if (object == nullptr) return false;
    const filament::Box box = object->GetAABB();
    // A zero box is what GetAABB returns for an object without renderables, so there is nothing to
    // frame.
    if (dot(box.halfExtent, box.halfExtent) == 0.0f) return false;
    double3 e, t;
    if (!GetCameraFocusOnSphere(box.center, length(box.halfExtent), e, t)) return false;
    eye = e;
    target = t;
    // The longest full edge plus a 20 percent margin: half extents (1, 2, 0.5) give 2 * 2 * 1.2 =
    // 4.8.
    size = std::max({box.halfExtent.x, box.halfExtent.y, box.halfExtent.z}) * 2.0f * 1.2f;
    return true;
}

bool Scene::GetCameraFocusOnAllSceneObjects(double3& eye, double3& target, float& size) const {
    if (_listedObjects.empty()) return false;
    // The inverted start values make the first box replace both corners.
    float3 lo(FLT_MAX), hi(-FLT_MAX);
    for (const SceneObject* object : _listedObjects) {
        const filament::Box box = object->GetAABB();
        lo = min(lo, box.center - box.halfExtent);
        hi = max(hi, box.center + box.halfExtent);
    }
    const float3 half = (hi - lo) * 0.5f;
    if (dot(half, half) == 0.0f) return false;
    double3 e, t;
    if (!GetCameraFocusOnSphere((hi + lo) * 0.5f, length(half), e, t)) return false;
    eye = e;
    target = t;
    size = std::max({half.x, half.y, half.z}) * 2.0f * 1.2f;
    return true;
}

void Scene::FocusCameraOnSceneObject(const SceneObject* object, const double3& up) {
    double3 eye, target;
    float size = 0.0f;
    // A null object or an empty box leaves the camera where it is.
    if (GetCameraFocusOnSceneObject(object, eye, target, size)) CameraLookAt(eye, target, up);
}

void Scene::CreateSkybox(const float4& color) {
    if (_skybox != nullptr) {
        _scene->setSkybox(nullptr);
        _engine->destroy(_skybox);
    }
    _skybox = filament::Skybox::Builder().color(color).build(*_engine);
    _scene->setSkybox(_skybox);
}

void Scene::SetSkyboxVisible(bool visible) const {
    filament::Skybox* skybox = _scene->getSkybox();
    // The first argument selects which mask bits to write, here all eight. Hiding clears them all,
    // which is the state GetSkyboxVisible tests for.
    if (skybox != nullptr) skybox->setLayerMask(0xFF, visible ? 0xFD : 0x00);
}

// Borrows the skybox and the light of the IBL, which must outlive their use here. Null clears
// both. The scene's own skybox and indirect light are not destroyed by this call; they stay held
// until replaced or until the scene goes.
void Scene::SetIbl(const IBL* ibl) {
    _scene->setSkybox(ibl != nullptr ? ibl->GetSkybox() : nullptr);
    _scene->setIndirectLight(ibl != nullptr ? ibl->GetIndirectLight() : nullptr);
}

bool Scene::GetSkyboxVisible() const {
    const filament::Skybox* skybox = _scene->getSkybox();
    return skybox != nullptr && skybox->getLayerMask() != 0;
}

void Scene::CreateIndirectLight(float intensity) {
    if (_indirectLight != nullptr) {
        _scene->setIndirectLight(nullptr);
        _engine->destroy(_indirectLight);
    }
    // A single spherical harmonics coefficient is the constant band, so the light is the same from
    // all directions and only the intensity varies.
    const float3 sh[1] = {float3(1.0f)};
    _indirectLight = filament::IndirectLight::Builder().irradiance(1, sh).intensity(intensity).build(*_engine);
    _scene->setIndirectLight(_indirectLight);
}

void Scene::CreateSunlight(float intensity, const float3& direction) {
    utils::EntityManager& entities = utils::EntityManager::get();
    // A second call replaces the sun, entity included, so the scene holds at most one of its own.
    if (!_sun.isNull()) {
        _scene->remove(_sun);
        _engine->destroy(_sun);
        entities.destroy(_sun);
    }
    _sun = entities.create();
    filament::LightManager::ShadowOptions shadows;
    shadows.mapSize = 2048;
    filament::LightManager::Builder(filament::LightManager::Type::SUN)
        .color(filament::Color::toLinear<filament::ACCURATE>(filament::sRGBColor(0.98f, 0.92f, 0.89f)))
        .intensity(intensity)
        .direction(direction)
        .sunAngularRadius(1.9f)
        .sunHaloSize(10.0f)
        .sunHaloFalloff(80.0f)
        .castShadows(true)
        .shadowOptions(shadows)
        .build(*_engine, _sun);
    _scene->addEntity(_sun);
}

DebugDraw* Scene::CreateDebugDraw() {
    // Created once; later calls return the same pointer, which the scene owns.
    if (_debugDraw) return _debugDraw.get();
    _debugDraw = DebugDraw::Create(_engine);
    _scene->addEntity(_debugDraw->GetEntity());
    _scene->addEntity(_debugDraw->GetSolidEntity());
    _scene->addEntity(_debugDraw->GetOverlayEntity());
    return _debugDraw.get();
}

void Scene::AddOwned(std::unique_ptr<SceneObject> object) {
    const vokra::Span<const utils::Entity> entities = object->GetEntities();
    _scene->addEntities(entities.data, entities.size);
    // The raw pointer must be taken before the move below empties the unique_ptr. Internal objects
    // are owned and drawn but stay out of this list, so camera focus and ground height ignore
    // them.
    if (!object->IsInternal()) _listedObjects.push_back(object.get());
    _ownedObjects.push_back(std::move(object));
}

void Scene::DestroySceneObject(SceneObject* object) {
    if (object == nullptr) return;
    // The callback runs first, while the object and its entities are still whole.
    if (_sceneObjectDestroyedCallback) _sceneObjectDestroyedCallback(object);
    const vokra::Span<const utils::Entity> entities = object->GetEntities();
    _scene->removeEntities(entities.data, entities.size);
    const auto listed = std::find(_listedObjects.begin(), _listedObjects.end(), object);
    // The raw pointer leaves the list before the owner is erased, so the list never holds a
    // dangling entry.
    if (listed != _listedObjects.end()) _listedObjects.erase(listed);
    const auto owned = std::find_if(_ownedObjects.begin(), _ownedObjects.end(),
                                    [object](const std::unique_ptr<SceneObject>& o) { return o.get() == object; });
    if (owned != _ownedObjects.end()) _ownedObjects.erase(owned);
}

void Scene::DestroyAllSceneObjects() {
    for (const auto& object : _ownedObjects) {
        const vokra::Span<const utils::Entity> entities = object->GetEntities();
        _scene->removeEntities(entities.data, entities.size);
    }
    DestroyOwnedInstancesFirst();
    _listedObjects.clear();
}

// Two passes: the first resets instances and leaves null slots, the second clears the vector and
// with it the sources. Both callers take the entities out of the Filament scene beforehand and
// clear _listedObjects afterwards.
void Scene::DestroyOwnedInstancesFirst() {
    for (auto& object : _ownedObjects) {
        if (IsInstance(object.get())) object.reset();
    }
    _ownedObjects.clear();
}

}  // namespace vokra_renderer
