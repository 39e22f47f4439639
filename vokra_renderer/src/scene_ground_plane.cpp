/*
 * Builds a flat, horizontal rectangle that shows received shadows, and computes a height at which
 * it can sit under the listed objects. The plane is one entity with its own material, vertex
 * buffer and index buffer, which are created together and destroyed together, so a null
 * _groundPlane means none of them exist. The vertices lie at height zero and the entity's
 * transform carries the actual height, so moving the plane touches no buffer. Setting the height
 * or the shadow strength without a plane does nothing.
 */
#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/Material.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/Scene.h>
#include <filament/TransformManager.h>
#include <filament/VertexBuffer.h>
#include <math/mat3.h>
#include <math/norm.h>
#include <utils/EntityManager.h>

#include <algorithm>
#include <cfloat>

#include "engine_upload.h"
#include "vokra_renderer/material_packages.h"
#include "vokra_renderer/scene.h"

namespace vokra_renderer {
namespace {

using filament::math::float3;
using filament::math::mat3f;
using filament::math::mat4f;
using filament::math::short4;

constexpr float kDefaultShadowStrength = 0.75f;
// The plane has no thickness of its own; this gives its bounding box a small nonzero one.
constexpr float kPlaneHalfThickness = 0.0001f;
// Both triangles wind counterclockwise seen from above. For 0, 1, 2 the edges are (0, 0, 2z) and
// (2x, 0, 2z), whose cross product (0, 4xz, 0) points up, in line with the packed normal.
constexpr uint32_t kGroundIndices[6] = {0, 1, 2, 2, 3, 0};

// Tangent +X, bitangent -Z, normal +Y, packed for 16-bit storage.
short4 GroundTangentFrame() {
    // X cross -Z is +Y, so the frame is right-handed and fits in one quaternion.
    const mat3f frame{float3(1, 0, 0), float3(0, 0, -1), float3(0, 1, 0)};
    return filament::math::packSnorm16(mat3f::packTangentFrame(frame, sizeof(int16_t)).xyzw);
}

// Replaces the whole transform, so the plane stays centred on x = z = 0. The entity must already
// have a transform component.
void SetHeight(filament::Engine& engine, utils::Entity entity, float height) {
    filament::TransformManager& transforms = engine.getTransformManager();
    transforms.setTransform(transforms.getInstance(entity), mat4f::translation(float3(0, height, 0)));
}

}  // namespace

void Scene::CreateGroundPlane(float height, const float3& halfExtent) {
    // A repeated call replaces the earlier plane. A shadow strength set on that one is lost, as
    // the new material starts from the default.
    DestroyGroundPlane();
    _groundMaterial =
        filament::Material::Builder().package(VOKRA_RENDERER_MATERIAL_PACKAGE(GROUNDSHADOW)).build(*_engine);
    _groundMaterial->getDefaultInstance()->setParameter("strength", kDefaultShadowStrength);

    // Only x and z of the half extent are used. An extent of (5, 1, 3) gives a plane of 10 by 6.
    const float x = halfExtent.x, z = halfExtent.z;
    const float3 positions[4] = {{-x, 0, -z}, {-x, 0, z}, {x, 0, z}, {x, 0, -z}};
    // A flat plane needs just one frame, repeated for the four vertices.
    const short4 frame = GroundTangentFrame();
    const short4 frames[4] = {frame, frame, frame, frame};
    _groundVertices = filament::VertexBuffer::Builder()
                          .vertexCount(4)
                          .bufferCount(2)
                          .attribute(filament::VertexAttribute::POSITION, 0, filament::VertexBuffer::AttributeType::FLOAT3)
                          .attribute(filament::VertexAttribute::TANGENTS, 1, filament::VertexBuffer::AttributeType::SHORT4)
                          .normalized(filament::VertexAttribute::TANGENTS)
                          .build(*_engine);
    // The engine reads buffer data later than this call and these arrays live on the stack, so
    // they go through CopyToEngine.
    _groundVertices->setBufferAt(*_engine, 0, detail::CopyToEngine(positions, sizeof positions));
    _groundVertices->setBufferAt(*_engine, 1, detail::CopyToEngine(frames, sizeof frames));
    _groundIndices = filament::IndexBuffer::Builder()
                         .indexCount(6)
                         .bufferType(filament::IndexBuffer::IndexType::UINT)
                         .build(*_engine);
    // The indices have static storage and outlive any pending upload, so they are passed without a
    // copy or a release callback.
    _groundIndices->setBuffer(*_engine, filament::backend::BufferDescriptor(kGroundIndices, sizeof kGroundIndices));

    _groundPlane = utils::EntityManager::get().create();
    filament::RenderableManager::Builder(1)
        .boundingBox(filament::Box{float3(0), float3(x, kPlaneHalfThickness, z)})
        .material(0, _groundMaterial->getDefaultInstance())
        .geometry(0, filament::RenderableManager::PrimitiveType::TRIANGLES, _groundVertices, _groundIndices, 0, 6)
        .culling(false)
        .receiveShadows(true)
        .castShadows(false)
        .build(*_engine, _groundPlane);
    // The transform component must exist before SetHeight looks it up below.
    _engine->getTransformManager().create(_groundPlane);
    _scene->addEntity(_groundPlane);
    SetHeight(*_engine, _groundPlane, height);
}

// The renderable goes first because it refers to the material and both buffers. The default
// material instance belongs to the material and goes with it.
void Scene::DestroyGroundPlane() {
    if (_groundPlane.isNull()) return;
    _scene->remove(_groundPlane);
    _engine->destroy(_groundPlane);
    utils::EntityManager::get().destroy(_groundPlane);
    _engine->destroy(_groundMaterial);
    _engine->destroy(_groundVertices);
    _engine->destroy(_groundIndices);
    // Reset to null so that a second call, or a setter called afterwards, finds no plane.
    _groundPlane = {};
    _groundMaterial = nullptr;
    _groundVertices = nullptr;
    _groundIndices = nullptr;
}

void Scene::SetGroundPlaneHeight(float height) {
    if (!_groundPlane.isNull()) SetHeight(*_engine, _groundPlane, height);
}

void Scene::SetGroundShadowStrength(float strength) {
    if (_groundMaterial != nullptr) _groundMaterial->getDefaultInstance()->setParameter("strength", strength);
}

// Finds the lowest bottom face among the world boxes of the listed objects. It only returns the
// value; the plane moves when SetGroundPlaneHeight is called.
float Scene::ComputeGroundPlaneHeight() const {
    float lowest = FLT_MAX;
    bool visited = false;
    for (const SceneObject* object : _listedObjects) {
        if (object == nullptr || object->IsInternal()) continue;
        const filament::Box box = object->GetAABB();
        // A box centred at y = 0.5 with half extent 0.75 reaches down to -0.25.
        lowest = std::min(lowest, box.center.y - box.halfExtent.y);
        visited = true;
    }
    // Without the flag, an empty scene would report FLT_MAX instead of 0.
    return visited ? lowest : 0.0f;
}

}  // namespace vokra_renderer
