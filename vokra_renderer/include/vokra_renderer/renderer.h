#pragma once

#include <math/quat.h>
#include <math/vec3.h>
#include <utils/Entity.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vokra_renderer/render_result.h"
#include "vokra_renderer/scene_view_settings.h"

namespace filament {
class Camera;
class Engine;
class Renderer;
class SwapChain;
class View;
}  // namespace filament

namespace vokra_renderer {

class ObservationCamera;
class ResourceManager;
class Scene;

// The entry point of the rendering library: owns the Filament engine, its renderer, the main
// scene, the resource manager, the named observation cameras and, optionally, an on-screen
// presentation target. Used on the thread that created it; nothing here locks.
class VokraRenderer {
public:
    struct Config {
        PipelineMode pipelineMode = PipelineMode::Synchronous;
        SceneViewSettings viewSettings;
        // A Filament backend value: 1 OpenGL, 2 Vulkan, 3 Metal, 4 no-op; 0 means Vulkan.
        uint8_t backend = 0;
        // The native graphics context the engine shares (a GLX context with OpenGL), or null.
        void* sharedContext = nullptr;
        // Filament 1.9 has no feature levels and fixes both sizes when it is itself built: these
        // three are accepted and kept, and change nothing.
        uint8_t featureLevel = 1;
        uint32_t commandBufferSizeMB = 64;
        uint32_t driverHandleArenaSizeMB = 32;
    };

    static std::unique_ptr<VokraRenderer> Create();
    // Null when Filament cannot make an engine for the backend, e.g. Vulkan without a Vulkan
    // loader on the machine or Metal on Linux.
    static std::unique_ptr<VokraRenderer> Create(const Config& config);
    ~VokraRenderer();
    VokraRenderer(const VokraRenderer&) = delete;
    VokraRenderer& operator=(const VokraRenderer&) = delete;

    filament::Engine* GetEngine() const { return _engine; }
    filament::Renderer* GetRenderer() const { return _renderer; }
    ResourceManager* GetResourceManager() const { return _resourceManager.get(); }
    // What the presentation view and every observation camera show.
    Scene* GetScene() const { return _scene.get(); }
    const Config& GetConfig() const { return _config; }
    PipelineMode GetPipelineMode() const { return _pipelineMode; }
    const SceneViewSettings& GetViewSettings() const { return _viewSettings; }

    // A swap chain on the native window (an X11 window id with OpenGL) with its own camera and
    // view of the main scene; replaces an earlier one. A null handle is an assertion failure.
    void SetPresentationTarget(void* nativeWindowHandle, int width, int height);
    void ResizePresentationTarget(int width, int height);
    void SetPresentationViewport(int width, int height) { ResizePresentationTarget(width, height); }
    void SetPresentationCameraTransform(const filament::math::double3& position, const filament::math::quat& rotation);
    void SetPresentationCameraLookAt(const filament::math::double3& eye, const filament::math::double3& target,
                                     const filament::math::double3& up);
    void SetPresentationCameraProjection(float fovDegrees, float nearPlane, float farPlane);
    filament::View* GetPresentationView() const { return _presentationView; }
    filament::Camera* GetPresentationCamera() const { return _presentationCamera; }

    // Null when the name is taken; the registry owns the camera.
    ObservationCamera* CreateObservationCamera(const std::string& name, int width, int height);
    ObservationCamera* GetObservationCamera(const std::string& name) const;
    std::vector<std::string> GetObservationCameraNames() const;
    void DestroyObservationCamera(const std::string& name);

    // Names that are not registered are skipped by all three.
    void Render(const std::vector<std::string>& cameraNames);
    std::unordered_map<std::string, RenderResult> RenderAndReadback(const std::vector<std::string>& cameraNames);
    // Every future of the map is ready on return: the cameras' read-backs are started one after
    // the other and the engine is flushed once for all of them.
    std::unordered_map<std::string, std::future<RenderResult>> RenderAndReadbackAsync(
        const std::vector<std::string>& cameraNames);

    void SetPipelineMode(PipelineMode mode) { _pipelineMode = mode; }
    // Applied to the main scene and to every registered camera; later cameras receive it too.
    void SetViewSettings(const SceneViewSettings& settings);

private:
    VokraRenderer() = default;
    void RenderPresentation();
    void DestroyPresentation();

    Config _config;
    filament::Engine* _engine = nullptr;
    filament::Renderer* _renderer = nullptr;
    filament::SwapChain* _presentationSwapChain = nullptr;
    std::unique_ptr<Scene> _scene;
    std::unique_ptr<ResourceManager> _resourceManager;
    std::unordered_map<std::string, std::unique_ptr<ObservationCamera>> _observationCameras;
    PipelineMode _pipelineMode = PipelineMode::Synchronous;
    SceneViewSettings _viewSettings;
    utils::Entity _presentationCameraEntity;
    filament::Camera* _presentationCamera = nullptr;
    filament::View* _presentationView = nullptr;
};

// The Filament backend a Config's backend value asks for: 0 is Vulkan, the rest pass unchanged.
uint8_t ChooseBackend(uint8_t requested);

}  // namespace vokra_renderer
