#pragma once

#include <utils/Entity.h>

#include <memory>

namespace filament {
class Camera;
class Engine;
class IndexBuffer;
class Material;
class MaterialInstance;
class Scene;
class VertexBuffer;
class View;
}  // namespace filament

namespace vokra_renderer {

class OffscreenRenderTarget;
struct OpenCVCameraModel;

namespace detail {

// The second pass of an observation camera with a lens: one full-screen triangle whose material
// resamples the camera's undistorted image into the distorted one, rendered into a target of
// its own. Built whole by Create and torn down in reverse by the destructor.
struct LensDistortionPass {
    // The pass for a width x height image sampling the colour texture of source.
    static std::unique_ptr<LensDistortionPass> Create(filament::Engine* engine, const OpenCVCameraModel& model,
                                                      int width, int height, const OffscreenRenderTarget& source);
    ~LensDistortionPass();
    LensDistortionPass(const LensDistortionPass&) = delete;
    LensDistortionPass& operator=(const LensDistortionPass&) = delete;

    void SetSource(const OffscreenRenderTarget& source) const;
    void Resize(int width, int height, const OffscreenRenderTarget& source);

    filament::Engine* engine = nullptr;
    std::unique_ptr<OffscreenRenderTarget> target;
    filament::Scene* scene = nullptr;
    filament::View* view = nullptr;
    filament::Camera* camera = nullptr;
    utils::Entity cameraEntity;
    filament::Material* material = nullptr;
    filament::MaterialInstance* materialInstance = nullptr;
    utils::Entity quad;
    filament::VertexBuffer* vertexBuffer = nullptr;
    filament::IndexBuffer* indexBuffer = nullptr;

private:
    explicit LensDistortionPass(filament::Engine* e) : engine(e) {}
};

}  // namespace detail
}  // namespace vokra_renderer
