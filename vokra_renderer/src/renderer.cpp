/*
 * Owns the Filament engine and all that is drawn with it: one scene, the resource manager, an
 * optional window presentation and a set of named observation cameras. Create builds the engine
 * first and returns null if a step fails; the destructor takes things down in reverse dependency
 * order. The render calls draw the presentation, if there is one, and then the requested cameras,
 * differing in whether and how images come back. View settings are kept here so that cameras and
 * targets made later start with the current ones.
 */
#include "vokra_renderer/renderer.h"

#include <dlfcn.h>
#include <filament/Camera.h>
#include <filament/Engine.h>
#include <filament/Renderer.h>
#include <filament/SwapChain.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <utils/EntityManager.h>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/observation_camera.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/scene.h"
#include "view_utils.h"

namespace vokra_renderer {
namespace {

using filament::math::double3;
using filament::math::float3;
using filament::math::quat;
using detail::FullViewport;

// The backend travels through Config as a plain uint8_t, so the enum value is cast once here for
// the comparisons below.
constexpr uint8_t kVulkan = static_cast<uint8_t>(filament::Engine::Backend::VULKAN);

// Filament's Vulkan driver panics on its own thread, ending the process, when it finds no
// Vulkan loader; asking the dynamic loader first turns that into a null renderer.
bool VulkanLoaderPresent() {
    // The versioned name comes first, as the unversioned one is often installed only with
    // development packages. The library is closed again at once, since only its presence matters.
    for (const char* name : {"libvulkan.so.1", "libvulkan.so"}) {
        if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            dlclose(library);
            return true;
        }
    }
    return false;
}

}  // namespace

// Zero means that the caller made no choice and becomes Vulkan before the loader is looked for, so
// the default gets that test too. Other values pass through unchanged.
uint8_t ChooseBackend(uint8_t requested) { return requested == 0 ? kVulkan : requested; }

std::unique_ptr<VokraRenderer> VokraRenderer::Create() { return Create(Config{}); }

std::unique_ptr<VokraRenderer> VokraRenderer::Create(const Config& config) {
    std::unique_ptr<VokraRenderer> renderer(new VokraRenderer());
    renderer->_config = config;
    const uint8_t backend = ChooseBackend(config.backend);
    // Asked before Engine::create, since the missing loader could not be reported as an error
    // after it. Other backends do not need the loader and skip the test.
    if (backend == kVulkan && !VulkanLoaderPresent()) return nullptr;
    // Without a shared context the engine is built with no platform and no context; the
    // feature level of this Filament is fixed, so the Config's only reaches GetConfig.
    renderer->_engine = filament::Engine::create(static_cast<filament::Engine::Backend>(backend), nullptr,
                                                 config.sharedContext);
    if (renderer->_engine == nullptr) return nullptr;

    renderer->_renderer = renderer->_engine->createRenderer();
    if (!VOKRA_CHECK(renderer->_renderer != nullptr, "renderer->_renderer != nullptr")) return nullptr;
    filament::Renderer::ClearOptions clear;
    // Frames start from opaque black; without the clear, pixels that no object covers would be
    // undefined once the old contents are discarded.
    clear.clearColor = {0.0f, 0.0f, 0.0f, 1.0f};
    // This Filament has no stencil buffer, hence no stencil clear value.
    clear.clear = true;
    clear.discard = true;
    renderer->_renderer->setClearOptions(clear);

    renderer->_viewSettings = config.viewSettings;
    // The scene and the resource manager are built on the engine, so they come after the checks
    // that it and its renderer exist. The null converter makes the manager use its default one.
    renderer->_scene = Scene::Create(renderer->_engine, config.viewSettings);
    renderer->_resourceManager = ResourceManager::Create(renderer->_engine, nullptr);
    renderer->_pipelineMode = config.pipelineMode;
    return renderer;
}

VokraRenderer::~VokraRenderer() {
    // Create can drop a renderer that never got an engine; there is nothing to release then, and
    // the calls below would need one.
    if (_engine == nullptr) return;
    // Cameras were given the scene and the Filament renderer, and the presentation view shows the
    // scene, so both go before them. The engine goes last because the others are destroyed through
    // it.
    _observationCameras.clear();
    DestroyPresentation();
    _scene.reset();
    _resourceManager.reset();
    if (_renderer != nullptr) _engine->destroy(_renderer);
    filament::Engine::destroy(&_engine);
}

void VokraRenderer::DestroyPresentation() {
    if (_presentationView != nullptr) _engine->destroy(_presentationView);
    if (_presentationCamera != nullptr) {
        // The engine owns only the camera component; the entity came from the EntityManager and
        // must be given back there separately.
        _engine->destroyCameraComponent(_presentationCameraEntity);
        utils::EntityManager::get().destroy(_presentationCameraEntity);
    }
    if (_presentationSwapChain != nullptr) _engine->destroy(_presentationSwapChain);
    // Clearing the fields makes a second call harmless, which matters because both
    // SetPresentationTarget and the destructor call this.
    _presentationView = nullptr;
    _presentationCamera = nullptr;
    _presentationCameraEntity = {};
    _presentationSwapChain = nullptr;
}

void VokraRenderer::SetPresentationTarget(void* nativeWindowHandle, int width, int height) {
    // The arguments are checked before anything is torn down, so a refused call leaves the current
    // presentation running.
    if (!VOKRA_CHECK(nativeWindowHandle != nullptr, "nativeWindowHandle != nullptr")) return;
    if (!VOKRA_CHECK(width > 0 && height > 0, "width > 0 && height > 0")) return;
    // The old swap chain goes before the new one is made, because the handle may be the same
    // window and a window may accept just one surface at a time.
    DestroyPresentation();
    _presentationSwapChain = _engine->createSwapChain(nativeWindowHandle, 0);
    _presentationCameraEntity = utils::EntityManager::get().create();
    _presentationCamera = _engine->createCamera(_presentationCameraEntity);
    // The starting view looks at the origin from (1, 1, 0.5) with z up, until one of the camera
    // setters replaces it.
    _presentationCamera->lookAt(float3(1.0f, 1.0f, 0.5f), float3(0.0f), float3(0.0f, 0.0f, 1.0f));
    _presentationView = _engine->createView();
    _presentationView->setScene(_scene->GetFilamentScene());
    _presentationView->setCamera(_presentationCamera);
    _presentationView->setViewport(FullViewport(width, height));
    _presentationCamera->setProjection(60.0, static_cast<double>(static_cast<float>(width) / static_cast<float>(height)),
                                       0.01, 100.0, filament::Camera::Fov::VERTICAL);
    _scene->ApplyViewSettings(_viewSettings);
}

void VokraRenderer::ResizePresentationTarget(int width, int height) {
    if (_presentationView == nullptr || _presentationCamera == nullptr) return;
    if (!VOKRA_CHECK(width > 0 && height > 0, "width > 0 && height > 0")) return;
    _presentationView->setViewport(FullViewport(width, height));
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // Only the aspect changes; the vertical field of view and both planes are read back from the
    // camera, so values from SetPresentationCameraProjection survive. Going from 1280x720 to
    // 720x720 takes the aspect from about 1.78 to 1 and narrows the view sideways.
    _presentationCamera->setProjection(_presentationCamera->getFieldOfViewInDegrees(filament::Camera::Fov::VERTICAL),
                                       aspect, _presentationCamera->getNear(), _presentationCamera->getCullingFar(),
                                       filament::Camera::Fov::VERTICAL);
}

void VokraRenderer::SetPresentationCameraProjection(float fovDegrees, float nearPlane, float farPlane) {
    if (_presentationView == nullptr || _presentationCamera == nullptr) return;
    // The aspect follows the viewport set by the last target or resize, so a target must exist
    // first; before that the call is ignored.
    const filament::Viewport& viewport = _presentationView->getViewport();
    const float aspect = static_cast<float>(viewport.width) / static_cast<float>(viewport.height);
    _presentationCamera->setProjection(fovDegrees, aspect, nearPlane, farPlane, filament::Camera::Fov::VERTICAL);
}

void VokraRenderer::SetPresentationCameraTransform(const double3& position, const quat& rotation) {
    if (_presentationCamera == nullptr) return;
    _presentationCamera->setModelMatrix(detail::PoseMatrix(position, rotation));
}

void VokraRenderer::SetPresentationCameraLookAt(const double3& eye, const double3& target, const double3& up) {
    if (_presentationCamera == nullptr) return;
    _presentationCamera->lookAt(float3(eye), float3(target), float3(up));
}

ObservationCamera* VokraRenderer::CreateObservationCamera(const std::string& name, int width, int height) {
    // A name in use gives null, not the existing camera; GetObservationCamera fetches that one.
    if (_observationCameras.count(name) != 0) return nullptr;
    ObservationCamera::Config config;
    config.name = name;
    config.width = width;
    config.height = height;
    config.fovDegrees = 60.0f;
    config.nearPlane = 0.01f;
    config.farPlane = 100.0f;
    auto camera = std::make_unique<ObservationCamera>(_engine, _scene.get(), _renderer, config);
    // A camera whose construction failed an assertion (a size that is not positive) renders
    // nothing and is not registered.
    if (camera->GetView() == nullptr) return nullptr;
    camera->ApplyViewSettings(_viewSettings);
    // Taken before the move into the map. The map owns the camera, and the pointer is good until
    // DestroyObservationCamera or the renderer's destructor.
    ObservationCamera* raw = camera.get();
    _observationCameras.emplace(name, std::move(camera));
    return raw;
}

ObservationCamera* VokraRenderer::GetObservationCamera(const std::string& name) const {
    const auto found = _observationCameras.find(name);
    return found != _observationCameras.end() ? found->second.get() : nullptr;
}

std::vector<std::string> VokraRenderer::GetObservationCameraNames() const {
    std::vector<std::string> names;
    names.reserve(_observationCameras.size());
    for (const auto& [name, camera] : _observationCameras) names.push_back(name);
    return names;
}

void VokraRenderer::DestroyObservationCamera(const std::string& name) { _observationCameras.erase(name); }

void VokraRenderer::RenderPresentation() {
    if (_presentationSwapChain == nullptr || _presentationView == nullptr) return;
    // When beginFrame returns false the frame is to be skipped, and neither render nor endFrame
    // may follow.
    if (!_renderer->beginFrame(_presentationSwapChain, 0)) return;
    _renderer->render(_presentationView);
    _renderer->endFrame();
}

void VokraRenderer::Render(const std::vector<std::string>& cameraNames) {
    RenderPresentation();
    for (const std::string& name : cameraNames) {
        // Names without a camera are skipped silently, and a repeated name is rendered again.
        if (ObservationCamera* camera = GetObservationCamera(name)) camera->RenderFrame();
    }
}

std::unordered_map<std::string, RenderResult> VokraRenderer::RenderAndReadback(
    const std::vector<std::string>& cameraNames) {
    RenderPresentation();
    std::unordered_map<std::string, RenderResult> results;
    for (const std::string& name : cameraNames) {
        if (ObservationCamera* camera = GetObservationCamera(name)) {
            // An unknown name gets no entry, so callers must look names up before using them. For
            // a repeated name the last image is kept.
            results.insert_or_assign(name, camera->RenderAndReadback(_pipelineMode));
        }
    }
    return results;
}

std::unordered_map<std::string, std::future<RenderResult>> VokraRenderer::RenderAndReadbackAsync(
    const std::vector<std::string>& cameraNames) {
    RenderPresentation();
    std::unordered_map<std::string, std::future<RenderResult>> results;
    for (const std::string& name : cameraNames) {
        if (ObservationCamera* camera = GetObservationCamera(name)) {
            results.insert_or_assign(name, camera->RenderAndReadbackAsync());
        }
    }
    // One flush after all the reads are issued serves the whole batch, instead of stalling once
    // per camera.
    if (!results.empty()) _engine->flushAndWait();
    return results;
}

void VokraRenderer::SetViewSettings(const SceneViewSettings& settings) {
    // Stored as well as applied, because CreateObservationCamera and SetPresentationTarget read
    // the stored copy.
    _viewSettings = settings;
    _scene->ApplyViewSettings(settings);
    for (const auto& [name, camera] : _observationCameras) camera->ApplyViewSettings(settings);
}

}  // namespace vokra_renderer
