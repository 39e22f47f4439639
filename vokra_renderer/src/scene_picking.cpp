/*
 * Finds what lies under a screen pixel by casting a ray on the CPU, without reading anything back
 * from the GPU. The ray is tested at once against each visible owned object and the ground plane,
 * and the nearest hit is kept as an entity, not an object pointer. Delivery is deferred: the
 * result rides on a tiny buffer upload, and the callback fires when the engine releases that
 * buffer. Only then is the entity resolved to an object, so one destroyed in between comes back as
 * null. The count of open picks makes the scene's destructor wait for such uploads.
 */
#include <filament/Camera.h>
#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/RenderableManager.h>
#include <filament/TransformManager.h>
#include <filament/View.h>
#include <math/mat4.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "pick_geometry.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/scene.h"

namespace vokra_renderer {
namespace {

using filament::math::double2;
using filament::math::double3;
using filament::math::double4;
using filament::math::float3;
using filament::math::mat4;
using filament::math::mat4f;

bool Owns(const SceneObject& object, utils::Entity entity) {
    const vokra::Span<const utils::Entity> entities = object.GetEntities();
    return std::find(entities.begin(), entities.end(), entity) != entities.end();
}

double2 ToNdc(const filament::Viewport& viewport, double x, double y) {
    // Maps 0 to the viewport size onto -1 to 1, so x = 200 in a width of 800 gives -0.5. Since y =
    // 0 maps to -1, y counts upward from the bottom edge.
    return {2.0 * x / viewport.width - 1.0, 2.0 * y / viewport.height - 1.0};
}

double3 Unproject(const mat4& toWorld, const double2& ndc, double z) {
    const double4 p = toWorld * double4(ndc.x, ndc.y, z, 1.0);
    // The division by w undoes the perspective, so w must not be zero.
    return p.xyz / p.w;
}

// The ray from a point on the near plane through a point further along the same pixel; the
// second is not taken on the far plane, which the rendering projection puts at infinity.
Ray RayThrough(const mat4& toWorld, const double2& ndc, double furtherZ) {
    const double3 near = Unproject(toWorld, ndc, -1.0);
    const double3 further = Unproject(toWorld, ndc, furtherZ);
    return {float3(near), float3(normalize(further - near))};
}

// The ray in the root entity's space: the same parameter t reaches the same point.
Ray ToLocal(const mat4f& world, const Ray& ray) {
    // The world matrix must be invertible, so no axis may be scaled to zero.
    const mat4f toLocal = inverse(world);
    const float3 origin = (toLocal * filament::math::float4(ray.origin, 1.0f)).xyz;
    // With w = 0 the translation leaves the direction alone. It is not normalized again, which
    // keeps t shared: under a world scale of 2, direction (1, 0, 0) becomes (0.5, 0, 0), and t = 4
    // reaches local 2, which is world 4.
    const float3 direction = (toLocal * filament::math::float4(ray.direction, 0.0f)).xyz;
    return {origin, direction};
}

struct ObjectHit {
    float distance = 0.0f;
    int32_t part = -1;
};

// What one object's renderables give the ray: the triangles of a batch's parts, else their
// triangles when the object keeps them, else their world box. A batch's own box follows its
// parts only when their poses are committed, so the batch tests its parts' boxes itself.
std::optional<ObjectHit> IntersectObject(const SceneObject& object, const Ray& ray) {
    if (const auto* batch = dynamic_cast<const MeshBatch*>(&object)) {
        const Ray local = ToLocal(object.GetWorldTransform(), ray);
        const std::optional<MeshBatch::RayHit> hit = batch->IntersectRay(local.origin, local.direction);
        if (!hit) return std::nullopt;
        return ObjectHit{hit->distance, hit->part};
    }
    const filament::Box box = object.GetAABB();
    // The world box serves as a cheap first test; a miss here spares the triangle test.
    const std::optional<float> entry = IntersectRayBox(ray.origin, ray.direction, box.getMin(), box.getMax());
    if (!entry) return std::nullopt;
    const PickGeometry* geometry = object.GetPickGeometry();
    // Without kept triangles the distance is where the ray enters the box.
    if (geometry == nullptr) return ObjectHit{*entry};
    const Ray local = ToLocal(object.GetWorldTransform(), ray);
    const std::optional<float> t = geometry->Intersect(local.origin, local.direction);
    if (!t) return std::nullopt;
    return ObjectHit{*t};
}

// Carries one pick from the cast to its callback. It is allocated per pick, travels as the
// upload's user pointer, and is deleted in OnPickCompleted.
struct PickCompletion {
    Scene* scene = nullptr;
    std::shared_ptr<PickRequest> request;
    utils::Entity entity;
    int32_t part = -1;
    float3 position{0.0f};
};

}  // namespace

// Listed objects are searched first, then owned objects that name another object as their pick
// owner, so a hit on a helper selects its owner. The ground plane belongs to neither list and
// gives null.
SceneObject* Scene::ResolvePickedRenderable(utils::Entity entity) const {
    if (entity.isNull()) return nullptr;
    for (SceneObject* object : _listedObjects) {
        if (!object->IsInternal() && Owns(*object, entity)) return object;
    }
    for (const auto& object : _ownedObjects) {
        if (object->GetPickOwner() != nullptr && Owns(*object, entity)) return object->GetPickOwner();
    }
    return nullptr;
}

// Uses the coordinates as given, without moving them to a pixel centre as picking does. The
// culling projection has a finite far plane, so the second point can lie on it at depth 1.
Ray Scene::ScreenPixelToWorldRay(float x, float y) const {
    const mat4 toWorld = inverse(_camera->getCullingProjectionMatrix() * mat4(_camera->getViewMatrix()));
    const double2 ndc = ToNdc(_view->getViewport(), x, y);
    const double3 near = Unproject(toWorld, ndc, -1.0);
    const double3 far = Unproject(toWorld, ndc, 1.0);
    return {float3(near), float3(normalize(far - near))};
}

Scene::PickHit Scene::CastPickRay(const Ray& ray) const {
    // Starting at infinity lets the first hit win. The comparison below is strict, so on a tie the
    // earlier object stays.
    PickHit best{{}, std::numeric_limits<float>::infinity()};
    for (const auto& object : _ownedObjects) {
        if (!object->GetVisible()) continue;
        const std::optional<ObjectHit> hit = IntersectObject(*object, ray);
        if (hit && hit->distance < best.distance) best = {object->GetRootEntity(), hit->distance, hit->part};
    }
    // A ray parallel to the plane would divide by zero.
    if (!_groundPlane.isNull() && ray.direction.y != 0.0f) {
        const filament::TransformManager& transforms = _engine->getTransformManager();
        const float height = transforms.getWorldTransform(transforms.getInstance(_groundPlane))[3].y;
        const filament::RenderableManager& renderables = _engine->getRenderableManager();
        const float3 half = renderables.getAxisAlignedBoundingBox(renderables.getInstance(_groundPlane)).halfExtent;
        // From height 2 with direction y = -0.5 and the plane at 0, t is (0 - 2) / -0.5 = 4. A
        // negative t means the plane is behind the ray.
        const float t = (height - ray.origin.y) / ray.direction.y;
        const float3 p = ray.origin + t * ray.direction;
        // The plane is centred on x = z = 0, so comparing absolute values with the half extents is
        // enough.
        if (t >= 0.0f && t < best.distance && std::fabs(p.x) <= half.x && std::fabs(p.z) <= half.z) {
            best = {_groundPlane, t};
        }
    }
    return best;
}

void Scene::PickSceneObjectWithPosition(float x, float y, std::function<void(const PickResult&)> callback) {
    auto request = std::make_shared<PickRequest>();
    request->callback = std::move(callback);
    request->viewport = _view->getViewport();
    request->projection = _camera->getProjectionMatrix();
    request->cameraModel = mat4(_camera->getModelMatrix());

    // Through the centre of the pixel the coordinates fall in, as a rasteriser samples it.
    const double2 ndc = ToNdc(request->viewport, std::floor(std::max(x, 0.0f)) + 0.5, std::floor(std::max(y, 0.0f)) + 0.5);
    // Depth 0 is a finite point: for an infinite perspective projection it lies at twice the near
    // distance.
    const Ray ray = RayThrough(request->cameraModel * inverse(request->projection), ndc, 0.0);
    const PickHit hit = CastPickRay(ray);

    auto* completion = new PickCompletion{this, std::move(request), hit.entity, hit.part, float3(0.0f)};
    // A miss keeps the zero position, so readers should check the hit flag first.
    if (!hit.entity.isNull()) completion->position = ray.origin + hit.distance * ray.direction;
    // The buffer is made on the first pick, reused by later ones and freed by the scene's
    // destructor. It is never drawn; only its release callback matters.
    if (_pickCarrier == nullptr) {
        _pickCarrier = filament::IndexBuffer::Builder()
                           .indexCount(1)
                           .bufferType(filament::IndexBuffer::IndexType::UINT)
                           .build(*_engine);
    }
    // Counted before the upload is queued, since the completion takes it off again.
    ++_openPicks;
    void* block = std::calloc(1, sizeof(uint32_t));
    _pickCarrier->setBuffer(*_engine,
                            filament::backend::BufferDescriptor(block, sizeof(uint32_t), &Scene::OnPickCompleted,
                                                                completion));
}

void Scene::OnPickCompleted(void* buffer, size_t, void* user) {
    std::free(buffer);
    auto* completion = static_cast<PickCompletion*>(user);
    Scene& scene = *completion->scene;
    // Taken off before the user's callback runs, so this pick no longer counts as open there.
    --scene._openPicks;
    PickResult result;
    // Says that the ray met something, even when no object can be named, as with the ground plane.
    result.hit = !completion->entity.isNull();
    result.sceneObject = scene.ResolvePickedRenderable(completion->entity);
    result.position = completion->position;
    if (completion->part >= 0) {
        // A part removed meanwhile is reported as an object destroyed meanwhile is.
        const auto* batch = dynamic_cast<const MeshBatch*>(result.sceneObject);
        // The batch is asked again because its parts may have changed since the cast. Here hit and
        // position still hold while the object becomes null.
        if (batch != nullptr && batch->HasPart(completion->part)) {
            result.part = completion->part;
        } else {
            result.sceneObject = nullptr;
        }
    }
    if (completion->request->callback) completion->request->callback(result);
    delete completion;
}

// Runs the same deferred pick and passes on only the object, so a miss and a hit on the ground
// plane both arrive as null.
void Scene::PickSceneObject(float x, float y, std::function<void(SceneObject*)> callback) {
    PickSceneObjectWithPosition(x, y, [callback = std::move(callback)](const PickResult& result) {
        if (callback) callback(result.sceneObject);
    });
}

}  // namespace vokra_renderer
