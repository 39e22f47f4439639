#pragma once

#include <filament/Box.h>
#include <filament/Viewport.h>
#include <math/mat4.h>
#include <math/quat.h>
#include <math/vec3.h>
#include <math/vec4.h>
#include <utils/Entity.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "vokra_renderer/debug_draw.h"
#include "vokra_renderer/scene_object.h"
#include "vokra_renderer/scene_view_settings.h"

namespace filament {
class Camera;
class ColorGrading;
class Engine;
class IndexBuffer;
class IndirectLight;
class Material;
class Scene;
class Skybox;
class VertexBuffer;
class View;
}  // namespace filament

namespace vokra_renderer {

class IBL;

enum class CameraMode : int32_t { Perspective = 0, Orthographic = 1 };

// What a pick found under a pixel: the scene object (null when the renderable hit belongs to
// none, such as the ground plane), the world position, and whether anything was hit. When the
// object is a MeshBatch, part is the slot of the part hit, as AddPart gave it; else -1.
struct PickResult {
    SceneObject* sceneObject = nullptr;
    filament::math::float3 position{0.0f};
    bool hit = false;
    int32_t part = -1;
};

// One pick in flight, with the view's viewport and the camera's matrices when it was issued.
struct PickRequest {
    std::function<void(const PickResult&)> callback;
    filament::Viewport viewport;
    filament::math::mat4 projection;
    filament::math::mat4 cameraModel;
};

struct Ray {
    filament::math::float3 origin{0.0f};
    filament::math::float3 direction{0.0f};  // unit length
};

// One renderable world: a Filament scene with its own view and camera, an optional colour
// skybox, an optional constant indirect light, one sun, optional debug drawing, and the scene
// objects added to it, which it owns.
class Scene {
public:
    static std::unique_ptr<Scene> Create(filament::Engine* engine, const SceneViewSettings& settings);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // View options of the settings and the skybox's visibility; kept as the scene's settings.
    void ApplyViewSettings(const SceneViewSettings& settings);
    // The settings last applied, as given, including those this Filament only approximates.
    const SceneViewSettings& GetViewSettings() const { return _viewSettings; }

    filament::Scene* GetFilamentScene() const { return _scene; }
    filament::View* GetView() const { return _view; }
    filament::Camera* GetCamera() const { return _camera; }

    void SetViewport(int width, int height, float fovDegrees, float nearPlane, float farPlane);
    void SetCameraMode(CameraMode mode);
    CameraMode GetCameraMode() const { return _cameraMode; }
    void SetOrthographicHeight(float height);
    float GetOrthographicHeight() const { return _orthographicHeight; }

    void CameraLookAt(const filament::math::double3& eye, const filament::math::double3& target,
                      const filament::math::double3& up);
    void CameraSetTransform(const filament::math::double3& position, const filament::math::quat& rotation);
    filament::math::double3 GetCameraPosition() const;
    filament::math::quat GetCameraRotation() const;
    filament::math::mat4 GetCameraModelMatrix() const;
    filament::math::mat4 GetCameraViewMatrix() const;
    filament::math::mat4 GetCameraProjectionMatrix() const;

    // Framing: the eye that shows the sphere (or box) whole with the camera's orientation kept.
    // False, with the outputs untouched, for a non-positive radius, a null object or an empty box.
    bool GetCameraFocusOnSphere(const filament::math::float3& center, float radius, filament::math::double3& eye,
                                filament::math::double3& target) const;
    bool GetCameraFocusOnSceneObject(const SceneObject* object, filament::math::double3& eye,
                                     filament::math::double3& target, float& size) const;
    bool GetCameraFocusOnAllSceneObjects(filament::math::double3& eye, filament::math::double3& target,
                                         float& size) const;
    void FocusCameraOnSceneObject(const SceneObject* object, const filament::math::double3& up);

    void CreateSkybox(const filament::math::float4& color);
    void SetSkyboxVisible(bool visible) const;
    bool GetSkyboxVisible() const;
    void CreateIndirectLight(float intensity);
    void CreateSunlight(float intensity, const filament::math::float3& direction);
    utils::Entity GetSun() const { return _sun; }
    filament::IndirectLight* GetIndirectLight() const { return _indirectLight; }
    // Shows the light's skybox and indirect light, or neither with null; the scene's own ones
    // stay alive, detached. Clear it before the light is unloaded.
    void SetIbl(const IBL* ibl);

    // One flat rectangle at the height, of half extent x by z (y is not used), that shows only
    // the sun's shadows on it, at "strength" 0.75 until SetGroundShadowStrength. Creating it
    // again replaces it; the other calls do nothing without one.
    void CreateGroundPlane(float height, const filament::math::float3& halfExtent);
    void DestroyGroundPlane();
    void SetGroundPlaneHeight(float height);
    void SetGroundShadowStrength(float strength);
    // The lowest point of the listed objects' world boxes, or 0 without listed objects.
    float ComputeGroundPlaneHeight() const;
    utils::Entity GetGroundPlane() const { return _groundPlane; }

    // Picking. Pixels count from the viewport's bottom-left corner. This Filament has no GPU
    // picking: the ray through the pixel centre, from the camera as it is now, is cast against
    // the visible objects' world boxes, then against the triangles of those that keep them
    // (meshes, and the visible parts of mesh batches in the poses last set; other kinds count as
    // their box) and the ground plane. The callback runs on the engine's thread once the engine
    // has processed the query, during a later flushAndWait, beginFrame or endFrame; the object
    // is resolved then, so one destroyed meanwhile is not returned, nor a batch part removed
    // meanwhile. The scene waits for open queries when it is destroyed.
    void PickSceneObjectWithPosition(float x, float y, std::function<void(const PickResult&)> callback);
    void PickSceneObject(float x, float y, std::function<void(SceneObject*)> callback);
    // The listed object owning the entity, else the pick owner of an owned object owning it.
    SceneObject* ResolvePickedRenderable(utils::Entity entity) const;
    // The world ray through the pixel of the current camera.
    Ray ScreenPixelToWorldRay(float x, float y) const;

    DebugDraw* CreateDebugDraw();
    DebugDraw* GetDebugDraw() const { return _debugDraw.get(); }

    // Takes ownership; null gives null.
    template <typename T, typename = std::enable_if_t<std::is_base_of_v<SceneObject, T>>>
    T* AddSceneObject(std::unique_ptr<T> object) {
        T* raw = object.get();
        if (raw == nullptr) return nullptr;
        AddOwned(std::unique_ptr<SceneObject>(std::move(object)));
        return raw;
    }
    const std::vector<SceneObject*>& GetSceneObjects() const { return _listedObjects; }
    // Removes and destroys one owned object; an object the scene does not own only leaves the
    // Filament scene.
    void DestroySceneObject(SceneObject* object);
    // Removes and destroys every owned object, without the destruction callback.
    void DestroyAllSceneObjects();
    void SetSceneObjectDestroyedCallback(std::function<void(SceneObject*)> callback) {
        _sceneObjectDestroyedCallback = std::move(callback);
    }

private:
    Scene(filament::Engine* engine, const SceneViewSettings& settings);
    void AddOwned(std::unique_ptr<SceneObject> object);
    void Project();
    void DestroyOwnedInstancesFirst();
    struct PickHit {
        utils::Entity entity;
        float distance = 0.0f;
        int32_t part = -1;
    };
    PickHit CastPickRay(const Ray& ray) const;
    static void OnPickCompleted(void* buffer, size_t size, void* user);

    std::function<void(SceneObject*)> _sceneObjectDestroyedCallback;
    filament::Engine* _engine = nullptr;
    filament::Scene* _scene = nullptr;
    filament::View* _view = nullptr;
    utils::Entity _cameraEntity;
    filament::Camera* _camera = nullptr;
    filament::Skybox* _skybox = nullptr;
    filament::IndirectLight* _indirectLight = nullptr;
    filament::ColorGrading* _colorGrading = nullptr;
    utils::Entity _sun;
    std::vector<std::unique_ptr<SceneObject>> _ownedObjects;
    std::vector<SceneObject*> _listedObjects;
    std::unique_ptr<DebugDraw> _debugDraw;
    utils::Entity _groundPlane;
    filament::Material* _groundMaterial = nullptr;
    filament::VertexBuffer* _groundVertices = nullptr;
    filament::IndexBuffer* _groundIndices = nullptr;
    // Carries pick queries through the engine: each query is an upload whose release completes it.
    filament::IndexBuffer* _pickCarrier = nullptr;
    int _openPicks = 0;
    CameraMode _cameraMode = CameraMode::Perspective;
    float _orthographicHeight = 10.0f;
    int _viewportWidth = 512;
    int _viewportHeight = 512;
    float _fieldOfView = 45.0f;
    float _near = 0.003f;
    float _far = 100.0f;
    SceneViewSettings _viewSettings;
};

}  // namespace vokra_renderer
