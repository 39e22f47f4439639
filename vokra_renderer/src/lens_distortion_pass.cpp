/*
 * Builds and owns a small Filament scene that draws one triangle over a viewport, with a material
 * that samples another render target's colour texture. Create makes the target, material,
 * geometry, scene, camera and view in the order they depend on each other, and the destructor
 * releases them. Resize and SetSource alter the parameters of the existing material instance, so
 * neither rebuilds the scene. The source is not owned: its texture must stay alive while this pass
 * is rendered.
 */
#include "lens_distortion_pass.h"

#include <filament/Camera.h>
#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/Material.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/Scene.h>
#include <filament/TextureSampler.h>
#include <filament/VertexBuffer.h>
#include <filament/View.h>
#include <filament/Viewport.h>
#include <utils/EntityManager.h>

#include "vokra_renderer/material_packages.h"
#include "vokra_renderer/observation_camera.h"
#include "view_utils.h"
#include "vokra_renderer/offscreen_render_target.h"

namespace vokra_renderer::detail {
namespace {

using filament::math::float2;

// One triangle that covers the whole viewport: position, then UV0, two floats each. Constant
// storage, so the engine may read it whenever it likes.
constexpr float kQuadVertices[3][4] = {{-1.0f, -1.0f, 0.0f, 0.0f}, {3.0f, -1.0f, 2.0f, 0.0f}, {-1.0f, 3.0f, 0.0f, 2.0f}};
constexpr uint16_t kQuadIndices[3] = {0, 1, 2};
// 16 bytes a vertex. The triangle reaches to 3 with UV 2, so at the viewport's edge, position 1,
// the interpolated UV is exactly 1; the rest is clipped away.
constexpr uint32_t kStride = sizeof(kQuadVertices[0]);

}  // namespace

std::unique_ptr<LensDistortionPass> LensDistortionPass::Create(filament::Engine* engine,
                                                               const OpenCVCameraModel& model, int width, int height,
                                                               const OffscreenRenderTarget& source) {
    using filament::VertexAttribute;
    using filament::VertexBuffer;
    // The constructor is private, so std::make_unique cannot reach it. Holding the pass from here
    // on means the destructor cleans up whatever has been built if a later step throws.
    std::unique_ptr<LensDistortionPass> pass(new LensDistortionPass(engine));
    pass->target = OffscreenRenderTarget::Create(engine, width, height);

    pass->material = filament::Material::Builder().package(VOKRA_RENDERER_MATERIAL_PACKAGE(DISTORTION)).build(*engine);
    filament::MaterialInstance* mi = pass->materialInstance = pass->material->createInstance();
    mi->setParameter("fx", model.fx);
    mi->setParameter("fy", model.fy);
    mi->setParameter("cx", model.cx);
    mi->setParameter("cy", model.cy);
    mi->setParameter("k1", model.k1);
    mi->setParameter("k2", model.k2);
    mi->setParameter("k3", model.k3);
    mi->setParameter("p1", model.p1);
    mi->setParameter("p2", model.p2);
    // The size of the image this pass renders, in pixels; Resize must keep it in step with the
    // viewport.
    mi->setParameter("imageSize", float2(static_cast<float>(width), static_cast<float>(height)));
    pass->SetSource(source);

    // Both attributes share buffer 0: the position at byte 0 and UV0 at byte 8, after two floats.
    pass->vertexBuffer = VertexBuffer::Builder()
                             .vertexCount(3)
                             .bufferCount(1)
                             .attribute(VertexAttribute::POSITION, 0, VertexBuffer::AttributeType::FLOAT2, 0, kStride)
                             .attribute(VertexAttribute::UV0, 0, VertexBuffer::AttributeType::FLOAT2, 8, kStride)
                             .build(*engine);
    pass->vertexBuffer->setBufferAt(*engine, 0, VertexBuffer::BufferDescriptor(kQuadVertices, sizeof(kQuadVertices)));
    pass->indexBuffer =
        filament::IndexBuffer::Builder().indexCount(3).bufferType(filament::IndexBuffer::IndexType::USHORT).build(*engine);
    pass->indexBuffer->setBuffer(*engine, filament::IndexBuffer::BufferDescriptor(kQuadIndices, sizeof(kQuadIndices)));

    utils::EntityManager& entities = utils::EntityManager::get();
    pass->quad = entities.create();
    // With culling off, the triangle is drawn whatever the bounding box says; the box does not
    // cover the corners at 3.
    filament::RenderableManager::Builder(1)
        .boundingBox({{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}})
        .material(0, mi)
        .geometry(0, filament::RenderableManager::PrimitiveType::TRIANGLES, pass->vertexBuffer, pass->indexBuffer, 0, 3)
        .culling(false)
        .receiveShadows(false)
        .castShadows(false)
        .build(*engine, pass->quad);
    pass->scene = engine->createScene();
    pass->scene->addEntity(pass->quad);

    pass->cameraEntity = entities.create();
    pass->camera = engine->createCamera(pass->cameraEntity);
    // Maps x and y from -1..1 straight onto the viewport, so the vertex positions are already clip
    // coordinates. The camera keeps its default pose.
    pass->camera->setProjection(filament::Camera::Projection::ORTHO, -1.0, 1.0, -1.0, 1.0, 0.0, 1.0);

    pass->view = engine->createView();
    pass->view->setScene(pass->scene);
    pass->view->setCamera(pass->camera);
    pass->view->setRenderTarget(pass->target->GetRenderTarget());
    pass->view->setViewport(FullViewport(width, height));
    // This pass just resamples an image; tone mapping or other effects here would change its
    // colours.
    pass->view->setPostProcessingEnabled(false);
    pass->view->setShadowingEnabled(false);
    return pass;
}

// Users go before what they use: the view before its camera and scene, the quad's renderable
// before its buffers and material instance, and the instance before its material, as Filament
// requires. The null tests allow for a pass that Create left half built.
LensDistortionPass::~LensDistortionPass() {
    utils::EntityManager& entities = utils::EntityManager::get();
    if (view != nullptr) engine->destroy(view);
    if (camera != nullptr) {
        engine->destroyCameraComponent(cameraEntity);
        // Destroying the camera component leaves its entity alive, so the entity is given back
        // separately; the quad below needs the same two steps.
        entities.destroy(cameraEntity);
    }
    if (scene != nullptr) engine->destroy(scene);
    if (!quad.isNull()) {
        engine->destroy(quad);
        entities.destroy(quad);
    }
    if (indexBuffer != nullptr) engine->destroy(indexBuffer);
    if (vertexBuffer != nullptr) engine->destroy(vertexBuffer);
    if (materialInstance != nullptr) engine->destroy(materialInstance);
    if (material != nullptr) engine->destroy(material);
    // Released after the view that renders into it.
    target.reset();
}

// Distorted lookups fall between texels, hence the linear filters. The texture is bound as it is
// now, so this must be called again whenever the source gets a new one. It needs the material
// instance, which Create makes before its own call.
void LensDistortionPass::SetSource(const OffscreenRenderTarget& source) const {
    filament::TextureSampler sampler(filament::TextureSampler::MinFilter::LINEAR,
                                     filament::TextureSampler::MagFilter::LINEAR);
    materialInstance->setParameter("sourceTexture", source.GetColorTexture(), sampler);
}

// Resize the source first, because its current texture is bound here. The view takes the render
// target again after the resize, so it does not go on using an earlier one. The lens parameters
// keep the values Create gave them.
void LensDistortionPass::Resize(int width, int height, const OffscreenRenderTarget& source) {
    target->Resize(width, height);
    view->setRenderTarget(target->GetRenderTarget());
    view->setViewport(FullViewport(width, height));
    materialInstance->setParameter("imageSize", float2(static_cast<float>(width), static_cast<float>(height)));
    SetSource(source);
}

}  // namespace vokra_renderer::detail
