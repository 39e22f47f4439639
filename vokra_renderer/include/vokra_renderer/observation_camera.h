#pragma once

#include <math/quat.h>
#include <math/vec3.h>
#include <utils/Entity.h>

#include <array>
#include <future>
#include <memory>
#include <string>

#include "vokra_renderer/render_result.h"
#include "vokra_renderer/scene_view_settings.h"

namespace filament {
class Camera;
class ColorGrading;
class Engine;
class Renderer;
class RenderTarget;
class SwapChain;
class View;
}  // namespace filament

namespace vokra_renderer {

class OffscreenRenderTarget;
class Scene;

namespace detail {
struct LensDistortionPass;
struct PixelRead;
}  // namespace detail

// Pinhole intrinsics and lens distortion in OpenCV's convention, in pixels. k4 to k6 (the
// rational model) are kept but not applied.
struct OpenCVCameraModel {
    float fx = 0.0f, fy = 0.0f;
    float cx = 0.0f, cy = 0.0f;
    float k1 = 0.0f, k2 = 0.0f, k3 = 0.0f;
    float k4 = 0.0f, k5 = 0.0f, k6 = 0.0f;
    float p1 = 0.0f, p2 = 0.0f;
};

// A named camera that looks into a scene and renders off screen at its own resolution, handing
// its RGBA8 pixels back at once, through a future, or pipelined over several calls. It can
// follow a scene object by name, take a real camera's intrinsics and imitate its lens.
//
// Used on the engine's thread only. The synchronous read-backs are complete when the call that
// issued them returns. The asynchronous ones hand their future out at once, and the engine fills
// it when it next runs its completions, on its own thread (a flushAndWait, a beginFrame or an
// endFrame): another thread may wait on it, but the engine's thread lets the engine run first,
// or it waits for a completion that only it could deliver.
class ObservationCamera {
public:
    struct Config {
        std::string name;
        int width = 640;
        int height = 480;
        float fovDegrees = 60.0f;
        float nearPlane = 0.01f;
        float farPlane = 100.0f;
    };

    // A null engine or scene is an assertion failure; when the callback lets execution continue
    // the camera is inert and renders nothing.
    ObservationCamera(filament::Engine* engine, Scene* scene, filament::Renderer* renderer, const Config& config);
    ~ObservationCamera();
    ObservationCamera(const ObservationCamera&) = delete;
    ObservationCamera& operator=(const ObservationCamera&) = delete;

    const std::string& GetName() const { return _name; }
    int GetWidth() const { return _width; }
    int GetHeight() const { return _height; }
    float GetFov() const { return _fovDegrees; }
    float GetNearPlane() const { return _nearPlane; }
    float GetFarPlane() const { return _farPlane; }
    bool HasDistortionPass() const { return _distortion != nullptr; }
    filament::Camera* GetCamera() const { return _camera; }
    filament::View* GetView() const { return _view; }

    void SetResolution(int width, int height);
    void SetFov(float degrees);
    void SetClipPlanes(float nearPlane, float farPlane);
    void ApplyViewSettings(const SceneViewSettings& settings);

    // The pose: applied at once when not attached, else the offset from the followed object.
    void SetTransform(const filament::math::double3& position, const filament::math::quat& rotation);
    void LookAt(const filament::math::double3& eye, const filament::math::double3& target);
    filament::math::double3 GetPosition() const;
    filament::math::quat GetRotation() const;
    // Follows the first listed scene object of that name from the next render on; the pose is
    // then relative to it. Detach makes the pose absolute again.
    void AttachToObject(const std::string& name);
    void Detach();

    // Intrinsics shape the projection when fx and fy are positive; any non-zero distortion
    // coefficient adds the lens pass, which read-backs then come from.
    void SetCameraModel(const OpenCVCameraModel& model);

    void RenderFrame();
    // The last rendered image.
    RenderResult ReadPixels();
    // The last rendered image, once the engine has run its completions.
    std::future<RenderResult> ReadPixelsAsync();
    // Synchronous: this call's image. DoubleBuffered: the previous call's image (empty first).
    // TripleBuffered: the image of three calls ago (empty for the first three). Any other mode:
    // empty, nothing rendered.
    RenderResult RenderAndReadback(PipelineMode mode);
    // Renders, then ReadPixelsAsync.
    std::future<RenderResult> RenderAndReadbackAsync();

private:
    // One slot of the TripleBuffered ring: its own target and the image read into it.
    struct InFlightFrame {
        std::unique_ptr<OffscreenRenderTarget> target;
        std::shared_ptr<detail::PixelRead> read;
        bool pending = false;
    };

    void UpdateProjection();
    void UpdateAttachedTransform();
    void ApplyPose();
    // Renders the camera view (and the lens pass) once; false when no frame could be rendered.
    bool RenderSteps();
    filament::RenderTarget* ReadTarget(const OffscreenRenderTarget& undistorted) const;
    RenderResult ReadFrom(filament::RenderTarget* target, bool rendered);
    RenderResult RenderTripleBuffered();
    void SetupDistortionPass();
    void DestroyDistortionPass();
    void BindDistortionSource(const OffscreenRenderTarget& source);

    filament::Engine* _engine = nullptr;
    Scene* _scene = nullptr;
    filament::Renderer* _renderer = nullptr;
    std::string _name;
    int _width = 0;
    int _height = 0;
    float _fovDegrees = 60.0f;
    float _nearPlane = 0.01f;
    float _farPlane = 100.0f;
    filament::SwapChain* _swapChain = nullptr;
    utils::Entity _cameraEntity;
    filament::Camera* _camera = nullptr;
    filament::View* _view = nullptr;
    std::unique_ptr<OffscreenRenderTarget> _mainTarget;
    // Whether the main target holds an image rendered since it was (re)built.
    bool _mainTargetRendered = false;
    std::string _attachedObjectName;
    filament::math::double3 _posePosition{0.0, 0.0, 0.0};
    filament::math::quat _poseRotation{0.0, 0.0, 0.0, 1.0};  // w first: x 0, y 0, z 1, w 0
    filament::ColorGrading* _colorGrading = nullptr;
    OpenCVCameraModel _cameraModel;
    std::unique_ptr<detail::LensDistortionPass> _distortion;
    RenderResult _previousResult;
    std::array<InFlightFrame, 3> _ring;
    int _ringIndex = 0;
};

}  // namespace vokra_renderer
