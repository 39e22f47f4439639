/*
 * Renders a scene into offscreen targets and brings the pixels back to the CPU, at once or some
 * calls later. Setters keep pose, size and lens in members and pass them to the Filament camera. A
 * frame updates an attached pose, renders the view and, for a lens with distortion, a second view
 * that samples the first image; reads take the result of the last step. Refused constructor
 * arguments leave _view null, on which rendering and reading do nothing. Triple buffering borrows
 * the view for a ring target and gives it back to the main target before returning.
 */
#include "vokra_renderer/observation_camera.h"

#include <filament/Camera.h>
#include <filament/ColorGrading.h>
#include <filament/Engine.h>
#include <filament/Renderer.h>
#include <filament/SwapChain.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <math/mat4.h>
#include <utils/EntityManager.h>

#include <cstdio>
#include <utility>

#include "lens_distortion_pass.h"
#include "pixel_read.h"
#include "view_utils.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/offscreen_render_target.h"
#include "vokra_renderer/scene.h"
#include "vokra_renderer/scene_object.h"

namespace vokra_renderer {
namespace {

using filament::math::double3;
using filament::math::float3;
using filament::math::mat4;
using filament::math::quat;
using detail::FullViewport;
using detail::PoseMatrix;

// beginFrame refuses a frame while earlier ones are still queued; after a flush it accepts.
// Should it still refuse, Filament lets the caller render regardless, which beats handing out
// the target's previous image.
constexpr int kFrameAttempts = 2;

// Because k4 to k6 count as well, a model that sets nothing else still reaches SetupDistortionPass
// and its warning.
bool HasDistortion(const OpenCVCameraModel& m) {
    return m.k1 != 0.0f || m.k2 != 0.0f || m.k3 != 0.0f || m.k4 != 0.0f || m.k5 != 0.0f || m.k6 != 0.0f ||
           m.p1 != 0.0f || m.p2 != 0.0f;
}

}  // namespace

ObservationCamera::ObservationCamera(filament::Engine* engine, Scene* scene, filament::Renderer* renderer,
                                     const Config& config)
    : _engine(engine),
      _scene(scene),
      _renderer(renderer),
      _name(config.name),
      _width(config.width),
      _height(config.height),
      _fovDegrees(config.fovDegrees),
      _nearPlane(config.nearPlane),
      _farPlane(config.farPlane) {
    // These checks come before the first engine object is created, so an early return leaves
    // nothing for the destructor to release.
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return;
    if (!VOKRA_CHECK(scene != nullptr, "scene != nullptr")) return;
    if (!VOKRA_CHECK(renderer != nullptr, "renderer != nullptr")) return;
    if (!VOKRA_CHECK(_width > 0 && _height > 0, "width > 0 && height > 0")) return;

    _cameraEntity = utils::EntityManager::get().create();
    _camera = engine->createCamera(_cameraEntity);
    // The pose until a setter is called: one unit back along y and half a unit up, looking at the
    // origin with z up.
    _camera->lookAt(float3(0.0f, -1.0f, 0.5f), float3(0.0f), float3(0.0f, 0.0f, 1.0f));

    _view = engine->createView();
    _view->setScene(scene->GetFilamentScene());
    _view->setCamera(_camera);
    _view->setPostProcessingEnabled(true);
    _view->setShadowingEnabled(true);
    _view->setShadowType(filament::View::ShadowType::PCF);

    _mainTarget = OffscreenRenderTarget::Create(engine, _width, _height);
    _view->setRenderTarget(_mainTarget->GetRenderTarget());
    _view->setViewport(FullViewport(_width, _height));
    // beginFrame needs a swap chain even though the image goes to an offscreen target, so a
    // headless one of the same size stands behind the frames.
    _swapChain = engine->createSwapChain(static_cast<uint32_t>(_width), static_cast<uint32_t>(_height), 0);
    UpdateProjection();
}

ObservationCamera::~ObservationCamera() {
    if (_view == nullptr) return;
    // Users go before what they use: the pass before the main target it samples, and the view
    // before its render target and camera.
    DestroyDistortionPass();
    if (_colorGrading != nullptr) _engine->destroy(_colorGrading);
    _engine->destroy(_view);
    _mainTarget.reset();
    _engine->destroy(_swapChain);
    _engine->destroyCameraComponent(_cameraEntity);
    utils::EntityManager::get().destroy(_cameraEntity);
    // Every read was awaited by the call that issued it; a slot's record that never arrived is
    // still held by its completion, so dropping ours here frees nothing the engine writes to.
    for (InFlightFrame& slot : _ring) {
        slot.read.reset();
        slot.target.reset();
    }
}

// Positive focal lengths select a pinhole matrix from the intrinsics, otherwise the field of view
// decides. The setters for size, field of view, clip planes and camera model each end with this
// call, so they can come in any order.
void ObservationCamera::UpdateProjection() {
    if (_camera == nullptr) return;
    const double w = _width, h = _height, n = _nearPlane, f = _farPlane;
    const OpenCVCameraModel& m = _cameraModel;
    mat4 culling(0.0);
    if (m.fx > 0.0f && m.fy > 0.0f) {
        // Turns focal lengths in pixels into clip units: a width of 640 and fx = 320 give 1, which
        // is 45 degrees to either side.
        culling[0][0] = 2.0 * m.fx / w;
        culling[1][1] = 2.0 * m.fy / h;
        // Shifts the frustum by the principal point's distance from the centre: with a width of
        // 640, cx = 320 gives 0 and cx = 400 gives -0.25. The row below has the opposite sign
        // because cy counts downwards from the top while clip-space y points up.
        culling[2][0] = 1.0 - 2.0 * m.cx / w;
        culling[2][1] = 2.0 * m.cy / h - 1.0;
        // Depth runs from -1 at the near plane to 1 at the far plane. For n = 1 and f = 3 the two
        // depth terms are -2 and -3: z = -1 gives (2 - 3) / 1 = -1, and z = -3 gives (6 - 3) / 3 =
        // 1.
        culling[2][2] = -(f + n) / (f - n);
        culling[2][3] = -1.0;
        culling[3][2] = -2.0 * f * n / (f - n);
    } else {
        const float aspect = static_cast<float>(_width) / static_cast<float>(_height);
        culling = mat4::perspective(static_cast<double>(_fovDegrees), static_cast<double>(aspect), n, f);
    }
    // Clip-space x and y change sign: the image turns by a half turn in its plane.
    mat4 rendering = culling;
    // Negating both axes keeps the winding of triangles, so front faces stay front faces; negating
    // one alone would swap them. The x and y offsets change sign too, or an off-centre principal
    // point would move to the wrong side.
    rendering[0][0] = -rendering[0][0];
    rendering[1][1] = -rendering[1][1];
    rendering[2][0] = -rendering[2][0];
    rendering[2][1] = -rendering[2][1];
    // The image uses the turned matrix and object culling the plain one; both enclose the same
    // volume.
    _camera->setCustomProjection(rendering, culling, n, f);
}

// Resizes the main target and what depends on it. Ring targets are left alone, as
// RenderTripleBuffered resizes each one when its turn comes.
void ObservationCamera::SetResolution(int width, int height) {
    if (_view == nullptr) return;
    if (!VOKRA_CHECK(width > 0 && height > 0, "width > 0 && height > 0")) return;
    _width = width;
    _height = height;
    // Has to be asked before Resize brings the target to the new size. After a change of size
    // there is no rendered image, and reads must report that until the next frame.
    if (_mainTarget->NeedResize(width, height)) _mainTargetRendered = false;
    _mainTarget->Resize(width, height);
    // Resizing may have replaced the underlying render target, so the view is pointed at the
    // current one.
    _view->setRenderTarget(_mainTarget->GetRenderTarget());
    _engine->destroy(_swapChain);
    _swapChain = _engine->createSwapChain(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0);
    _view->setViewport(FullViewport(width, height));
    if (_distortion) _distortion->Resize(width, height, *_mainTarget);
    UpdateProjection();
}

void ObservationCamera::SetFov(float degrees) {
    _fovDegrees = degrees;
    UpdateProjection();
}

void ObservationCamera::SetClipPlanes(float nearPlane, float farPlane) {
    _nearPlane = nearPlane;
    _farPlane = farPlane;
    UpdateProjection();
}

void ObservationCamera::ApplyViewSettings(const SceneViewSettings& settings) {
    if (_view == nullptr) return;
    ApplyViewSettingsToView(_engine, _view, _colorGrading, settings);
}

void ObservationCamera::SetTransform(const double3& position, const quat& rotation) {
    _posePosition = position;
    _poseRotation = rotation;
    // While attached, the stored pose is an offset in the object's space, and the next frame
    // applies it.
    if (_attachedObjectName.empty()) ApplyPose();
}

void ObservationCamera::ApplyPose() {
    if (_camera != nullptr) _camera->setModelMatrix(PoseMatrix(_posePosition, _poseRotation));
}

void ObservationCamera::LookAt(const double3& eye, const double3& target) {
    if (_camera == nullptr) return;
    _camera->lookAt(float3(eye), float3(target), float3(0.0f, 0.0f, 1.0f));
    _posePosition = eye;
    // Reads the rotation back from the camera, so the stored pose matches the look-at result and
    // ApplyPose can reproduce it.
    _poseRotation = GetRotation();
}

// Asks the camera itself, so after a frame rendered while attached this is the position in the
// world, not the stored offset.
double3 ObservationCamera::GetPosition() const {
    return _camera != nullptr ? double3(_camera->getPosition()) : _posePosition;
}

quat ObservationCamera::GetRotation() const {
    if (_camera == nullptr) return _poseRotation;
    return mat4(_camera->getModelMatrix()).upperLeft().toQuaternion();
}

void ObservationCamera::AttachToObject(const std::string& name) { _attachedObjectName = name; }

void ObservationCamera::Detach() {
    // The name has to be cleared first, because SetTransform applies a pose only when nothing is
    // attached. The former offset then acts as a world pose.
    _attachedObjectName.clear();
    SetTransform(_posePosition, _poseRotation);
}

// Looks the object up by name for each frame, so one that was removed or renamed just stops
// matching, and the stored pose is then used as a world pose. Among objects with equal names the
// first in the scene's list is followed.
void ObservationCamera::UpdateAttachedTransform() {
    for (const SceneObject* object : _scene->GetSceneObjects()) {
        if (object->GetName() != _attachedObjectName) continue;
        // The offset applies first, in the object's space, and the object's transform carries it
        // into the world: an unrotated object at (10, 0, 0) and an offset of (0, 0, 2) put the
        // camera at (10, 0, 2).
        _camera->setModelMatrix(object->GetWorldTransform() * PoseMatrix(_posePosition, _poseRotation));
        return;
    }
    ApplyPose();
}

void ObservationCamera::SetCameraModel(const OpenCVCameraModel& model) {
    // Stored before the calls below, which read the model from the member.
    _cameraModel = model;
    if (HasDistortion(model)) {
        SetupDistortionPass();
    } else {
        DestroyDistortionPass();
    }
    UpdateProjection();
}

void ObservationCamera::SetupDistortionPass() {
    if (_view == nullptr) return;
    const OpenCVCameraModel& m = _cameraModel;
    // Comparisons, not != 0, so that a NaN counts as set too.
    if (!(m.k4 == 0.0f) || !(m.k5 == 0.0f) || !(m.k6 == 0.0f)) {
        std::fputs(
            "[vokra_renderer] WARNING: k4/k5/k6 distortion coefficients are set but NOT supported by the shader. "
            "They will be ignored.\n",
            stdout);
        std::fflush(stdout);
    }
    // A pass receives its model when it is created, so a changed model means a new pass in place
    // of the old one.
    DestroyDistortionPass();
    _distortion = detail::LensDistortionPass::Create(_engine, m, _width, _height, *_mainTarget);
}

void ObservationCamera::DestroyDistortionPass() {
    if (!_distortion) return;
    // The pass samples targets and is drawn from buffers the engine may still be reading.
    _engine->flushAndWait();
    _distortion.reset();
}

void ObservationCamera::BindDistortionSource(const OffscreenRenderTarget& source) {
    if (_distortion) _distortion->SetSource(source);
}

// True means that the views were rendered, even if beginFrame refused both attempts; false means
// that there is no view.
bool ObservationCamera::RenderSteps() {
    if (_view == nullptr) return false;
    if (!_attachedObjectName.empty()) UpdateAttachedTransform();
    bool began = false;
    for (int attempt = 0; attempt < kFrameAttempts && !began; ++attempt) {
        if (attempt > 0) _engine->flushAndWait();
        began = _renderer->beginFrame(_swapChain, 0);
    }
    _renderer->render(_view);
    // Samples the image rendered just above, so it has to come second within the frame.
    if (_distortion) _renderer->render(_distortion->view);
    _renderer->endFrame();
    return true;
}

void ObservationCamera::RenderFrame() {
    if (RenderSteps()) _mainTargetRendered = true;
}

// With distortion the finished image is in the pass's own target, whichever target the scene was
// drawn to; the argument counts only without a pass.
filament::RenderTarget* ObservationCamera::ReadTarget(const OffscreenRenderTarget& undistorted) const {
    return _distortion ? _distortion->target->GetRenderTarget() : undistorted.GetRenderTarget();
}

// Blocks until the pixels arrive and gives an empty result if they do not. Reading a target that
// was not rendered yet also succeeds, so the caller's flag decides whether the image is valid.
RenderResult ObservationCamera::ReadFrom(filament::RenderTarget* target, bool rendered) {
    const std::shared_ptr<detail::PixelRead> read = detail::IssuePixelRead(_renderer, target, _width, _height);
    if (!detail::AwaitPixelRead(_engine, *read)) return {};
    RenderResult result = std::move(read->result);
    result.valid = rendered;
    return result;
}

RenderResult ObservationCamera::ReadPixels() {
    if (_view == nullptr) return {};
    return ReadFrom(ReadTarget(*_mainTarget), _mainTargetRendered);
}

std::future<RenderResult> ObservationCamera::ReadPixelsAsync() {
    if (_view == nullptr) {
        // Without a view the future is ready at once with an empty result, so waiting on it does
        // not block.
        std::promise<RenderResult> empty;
        empty.set_value({});
        return empty.get_future();
    }
    // No flush: the caller decides when the engine runs, and the read travels with its next work.
    return detail::IssuePixelReadAsync(_renderer, ReadTarget(*_mainTarget), _width, _height, _mainTargetRendered);
}

std::future<RenderResult> ObservationCamera::RenderAndReadbackAsync() {
    RenderFrame();
    return ReadPixelsAsync();
}

RenderResult ObservationCamera::RenderAndReadback(PipelineMode mode) {
    if (_view == nullptr) return {};
    switch (mode) {
        case PipelineMode::Synchronous:
            RenderFrame();
            return ReadPixels();
        case PipelineMode::DoubleBuffered: {
            // Takes out the image of the call before and leaves an empty result in its place. The
            // first call in this mode therefore returns an empty result, and the second returns
            // the first frame.
            RenderResult previous = std::exchange(_previousResult, RenderResult{});
            RenderFrame();
            _previousResult = ReadPixels();
            return previous;
        }
        case PipelineMode::TripleBuffered: return RenderTripleBuffered();
        default: return {};
    }
}

// Hands out the image this slot received one turn of the ring ago, then renders into the slot
// again. In a ring of three, the first three calls return empty results and the fourth returns the
// first frame.
RenderResult ObservationCamera::RenderTripleBuffered() {
    InFlightFrame& slot = _ring[static_cast<size_t>(_ringIndex)];
    RenderResult result;
    // An image read before a change of resolution keeps the size it had then.
    if (slot.pending) {
        // The read was awaited by the call that issued it; one that never arrived stays invalid.
        if (slot.read->arrived) result = std::move(slot.read->result);
        slot.read.reset();
        slot.pending = false;
    }
    // Ring targets are created on first use, so a camera run in the other modes does not allocate
    // them.
    if (!slot.target) {
        slot.target = OffscreenRenderTarget::Create(_engine, _width, _height);
    } else if (slot.target->NeedResize(_width, _height)) {
        slot.target->Resize(_width, _height);
    }
    _view->setRenderTarget(slot.target->GetRenderTarget());
    // The pass has to sample the same slot the view draws to, or it would distort an image from
    // another call.
    BindDistortionSource(*slot.target);
    const bool rendered = RenderSteps();

    slot.read = detail::IssuePixelRead(_renderer, ReadTarget(*slot.target), _width, _height);
    // Validity is settled now, as the next visit to this slot moves the result out without knowing
    // how the frame went.
    if (detail::AwaitPixelRead(_engine, *slot.read)) slot.read->result.valid = rendered;
    slot.pending = true;
    _ringIndex = (_ringIndex + 1) % static_cast<int>(_ring.size());

    // RenderFrame and ReadPixels take the main target for granted, so the view and the pass return
    // to it before the call ends.
    _view->setRenderTarget(_mainTarget->GetRenderTarget());
    BindDistortionSource(*_mainTarget);
    return result;
}

}  // namespace vokra_renderer
