/*
 * Gives a scene object its transform, bounds, material and render flags by applying each to the
 * Filament entities the object reports. The first entity is the root: moving or parenting the
 * object changes the root's transform, while material, shadow and layer changes visit each entity
 * that has a renderable. Rotation, translation and scale are stored on the object and recombined
 * into a matrix at each set. Some getters ask Filament about the first renderable, while culling,
 * priority and contact shadows answer from stored flags.
 */
#include "vokra_renderer/scene_object.h"

#include <filament/Engine.h>
#include <filament/RenderableManager.h>
#include <filament/TransformManager.h>

#include <cfloat>

#include "check.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_renderer/material_instance.h"

namespace vokra_renderer {
namespace {

using filament::math::float3;
using filament::math::mat3f;
using filament::math::mat4f;

// Filament matrices are indexed by column first, while the arrays the converter works on are
// indexed by row first, so the indices swap here and swap back in FromRowMajor.
vokra::NdArray<float, 4, 4> ToRowMajor(const mat4f& m) {
    vokra::NdArray<float, 4, 4> out{};
    for (size_t row = 0; row < 4; ++row) {
        for (size_t column = 0; column < 4; ++column) out(row, column) = m[column][row];
    }
    return out;
}

mat4f FromRowMajor(const vokra::NdArray<float, 4, 4>& m) {
    mat4f out;
    for (size_t row = 0; row < 4; ++row) {
        for (size_t column = 0; column < 4; ++column) out[column][row] = m(row, column);
    }
    return out;
}

// A box grown over the eight corners of each renderable's box, each taken through the matrix
// that the visitor gives for its entity.
struct BoxAccumulator {
    // Inverted bounds, so the first corner added sets both. They mean nothing until any is true.
    float3 lo{FLT_MAX};
    float3 hi{-FLT_MAX};
    bool any = false;

    void Add(const filament::Box& box, const mat4f& transform) {
        // All eight corners are needed, since a rotation can make any of them the extreme one. The
        // three low bits of the counter choose the signs: corner 5 is binary 101 and gives (+, -,
        // +).
        for (int corner = 0; corner < 8; ++corner) {
            const float3 sign((corner & 1) ? 1.0f : -1.0f, (corner & 2) ? 1.0f : -1.0f, (corner & 4) ? 1.0f : -1.0f);
            const float3 p = box.center + sign * box.halfExtent;
            const float3 q = (transform * filament::math::float4(p, 1.0f)).xyz;
            lo = min(lo, q);
            hi = max(hi, q);
        }
        // Lets callers tell an empty result from a real box that happens to be small.
        any = true;
    }
};

}  // namespace

// Turns a quaternion of any nonzero length into a pure rotation.
mat3f RotationMatrix(float x, float y, float z, float w) {
    const float lengthSquared = x * x + y * y + z * z + w * w;
    // Dividing by the squared length makes normalization unnecessary, and a zero quaternion gives
    // s = 0 and thus the identity. For (0, 0, 1, 1) the squared length is 2 and s is 1, so the
    // first column is (0, 1, 0): a quarter turn about Z.
    const float s = lengthSquared > 0.0f ? 2.0f / lengthSquared : 0.0f;
    // Columns of the row-wise matrix [[1 - s(y2 + z2), s(xy - wz), s(xz + wy)], ...].
    return mat3f(float3(1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y)),
                 float3(s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x)),
                 float3(s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y)));
}

SceneObject::SceneObject(filament::Engine* engine) : _engine(engine) {}

SceneObject::~SceneObject() = default;

void SceneObject::SetLocalTransform(const vokra::Quaternion& rotation, const vokra::NdArray<float, 3>& translation,
                                    const vokra::NdArray<float, 3>& scale,
                                    const vokra::CoordinateSpaceConverter* converter) {
    // The parts are stored as given, before any conversion, so a later call without a scale reuses
    // the last one.
    _localRotation = rotation;
    _localTranslation = translation;
    _localScale = scale;
    ApplyLocalTransform(converter);
}

void SceneObject::SetLocalTransform(const vokra::Quaternion& rotation, const vokra::NdArray<float, 3>& translation,
                                    const vokra::CoordinateSpaceConverter* converter) {
    SetLocalTransform(rotation, translation, _localScale, converter);
}

void SceneObject::SetLocalTransform(const vokra::TransformRT& transform, const vokra::NdArray<float, 3>& scale,
                                    const vokra::CoordinateSpaceConverter* converter) {
    SetLocalTransform(transform.rotation, transform.translation, scale, converter);
}

void SceneObject::SetLocalTransform(const vokra::TransformRT& transform,
                                    const vokra::CoordinateSpaceConverter* converter) {
    SetLocalTransform(transform.rotation, transform.translation, _localScale, converter);
}

// Combines the stored parts as translation * rotation * scale and writes the result to the root
// entity. The other SetLocalTransform overloads all end here.
void SceneObject::ApplyLocalTransform(const vokra::CoordinateSpaceConverter* converter) {
    const vokra::Quaternion& q = _localRotation;
    const mat3f r = RotationMatrix(q.x, q.y, q.z, q.w);
    const float3 scale(_localScale[0], _localScale[1], _localScale[2]);
    // Scaling the columns applies the scale before the rotation, along the object's own axes.
    mat4f m(mat3f(r[0] * scale.x, r[1] * scale.y, r[2] * scale.z),
            float3(_localTranslation[0], _localTranslation[1], _localTranslation[2]));
    // The converter gets the whole matrix, so rotation, translation and scale change space
    // together.
    if (converter != nullptr) m = FromRowMajor(converter->TransformToOutput(ToRowMajor(m)));

    filament::TransformManager& transforms = _engine->getTransformManager();
    const utils::Entity root = GetRootEntity();
    // An instance whose source is gone has no entity left to move.
    if (root.isNull()) return;
    // The component is added on first use, as setTransform needs one.
    if (!transforms.hasComponent(root)) transforms.create(root);
    transforms.setTransform(transforms.getInstance(root), m);
}

mat4f SceneObject::GetLocalTransform() const {
    const filament::TransformManager& transforms = _engine->getTransformManager();
    const auto instance = transforms.getInstance(GetRootEntity());
    // Identity stands in for a root without a transform component.
    return instance ? transforms.getTransform(instance) : mat4f();
}

mat4f SceneObject::GetWorldTransform() const {
    const filament::TransformManager& transforms = _engine->getTransformManager();
    const auto instance = transforms.getInstance(GetRootEntity());
    return instance ? transforms.getWorldTransform(instance) : mat4f();
}

// The box encloses the transformed corners of each renderable's box, so for rotated objects it can
// be larger than the tightest fit. A cube with half extent 1 turned 45 degrees about Y gives about
// 1.41 in x and z.
filament::Box SceneObject::GetAABB() const {
    const filament::RenderableManager& renderables = _engine->getRenderableManager();
    const filament::TransformManager& transforms = _engine->getTransformManager();
    BoxAccumulator box;
    for (const utils::Entity entity : GetEntities()) {
        const auto renderable = renderables.getInstance(entity);
        // Entities that serve only as transform nodes have no renderable and add nothing.
        if (!renderable) continue;
        const auto transform = transforms.getInstance(entity);
        box.Add(renderables.getAxisAlignedBoundingBox(renderable),
                transform ? transforms.getWorldTransform(transform) : mat4f());
    }
    // A zero box at the origin means no renderables; the camera focus code tests for zero extents.
    if (!box.any) return filament::Box{float3(0.0f), float3(0.0f)};
    return filament::Box{(box.hi + box.lo) * 0.5f, (box.hi - box.lo) * 0.5f};
}

std::optional<float3> SceneObject::GetLocalBoundsCenter() const {
    const filament::RenderableManager& renderables = _engine->getRenderableManager();
    const filament::TransformManager& transforms = _engine->getTransformManager();
    // Undoing the root's world transform keeps the result in the object's own space, so moving the
    // object does not change it.
    const mat4f toRoot = inverse(GetWorldTransform());
    BoxAccumulator box;
    for (const utils::Entity entity : GetEntities()) {
        const auto renderable = renderables.getInstance(entity);
        if (!renderable) continue;
        const auto transform = transforms.getInstance(entity);
        box.Add(renderables.getAxisAlignedBoundingBox(renderable),
                toRoot * (transform ? transforms.getWorldTransform(transform) : mat4f()));
    }
    // Distinguishes having no renderables from a centre that lies at the origin.
    if (!box.any) return std::nullopt;
    return (box.hi + box.lo) * 0.5f;
}

// Puts one material on every primitive of every renderable and keeps a share in it, since Filament
// holds only a plain pointer. A null material is refused and the current one stays.
void SceneObject::SetMaterial(std::shared_ptr<MaterialInstance> material) {
    if (!VOKRA_RENDERER_CHECK(material != nullptr, "material != nullptr")) return;
    filament::RenderableManager& renderables = _engine->getRenderableManager();
    for (const utils::Entity entity : GetEntities()) {
        const auto renderable = renderables.getInstance(entity);
        if (!renderable) continue;
        const size_t primitives = renderables.getPrimitiveCount(renderable);
        for (size_t p = 0; p < primitives; ++p) renderables.setMaterialInstanceAt(renderable, p, material->Get());
    }
    // Assigned after the loop, so the previous material loses this owner only once no renderable
    // here points to it.
    _material = std::move(material);
}

void SceneObject::SetShadows(bool castShadows, bool receiveShadows) {
    filament::RenderableManager& renderables = _engine->getRenderableManager();
    for (const utils::Entity entity : GetEntities()) {
        const auto renderable = renderables.getInstance(entity);
        if (!renderable) continue;
        renderables.setCastShadows(renderable, castShadows);
        renderables.setReceiveShadows(renderable, receiveShadows);
    }
}

bool SceneObject::HasRenderable() const {
    const filament::RenderableManager& renderables = _engine->getRenderableManager();
    for (const utils::Entity entity : GetEntities()) {
        if (renderables.getInstance(entity)) return true;
    }
    return false;
}

namespace {

// Runs a function on each entity that has a renderable and passes over the rest.
template <typename Fn>
void ForEachRenderable(filament::Engine* engine, vokra::Span<const utils::Entity> entities, Fn&& fn) {
    filament::RenderableManager& renderables = engine->getRenderableManager();
    for (const utils::Entity entity : entities) {
        const auto renderable = renderables.getInstance(entity);
        if (renderable) fn(renderables, renderable);
    }
}

// The first renderable's instance, or an empty one.
filament::RenderableManager::Instance FirstRenderable(filament::Engine* engine,
                                                      vokra::Span<const utils::Entity> entities) {
    const filament::RenderableManager& renderables = engine->getRenderableManager();
    for (const utils::Entity entity : entities) {
        const auto renderable = renderables.getInstance(entity);
        if (renderable) return renderable;
    }
    return {};
}

}  // namespace

void SceneObject::SetVisible(bool visible) {
    ForEachRenderable(_engine, GetEntities(),
                      [&](auto& rm, auto r) { rm.setLayerMask(r, 0x01, visible ? 0x01 : 0x00); });
}

void SceneObject::SetHighlightOverlay(bool highlight) {
    // Uses bit 0x02 alone, so highlighting and visibility can change independently.
    ForEachRenderable(_engine, GetEntities(),
                      [&](auto& rm, auto r) { rm.setLayerMask(r, 0x02, highlight ? 0x02 : 0x00); });
}

void SceneObject::SetCulling(bool culling) {
    ForEachRenderable(_engine, GetEntities(), [&](auto& rm, auto r) { rm.setCulling(r, culling); });
    // The flag is stored even if no renderable was found, but GetCulling reports it only once one
    // exists.
    _flags.culling = culling;
}

void SceneObject::SetSortPriority(uint8_t priority) {
    ForEachRenderable(_engine, GetEntities(), [&](auto& rm, auto r) { rm.setPriority(r, priority); });
    _flags.priority = priority;
}

void SceneObject::SetScreenSpaceContactShadows(bool enabled) {
    ForEachRenderable(_engine, GetEntities(),
                      [&](auto& rm, auto r) { rm.setScreenSpaceContactShadows(r, enabled); });
    _flags.screenSpaceContactShadows = enabled;
}

// Without a renderable the answer is a fixed 4, whatever was stored.
uint8_t SceneObject::GetSortPriority() const { return HasRenderable() ? _flags.priority : 4; }

bool SceneObject::GetCulling() const { return HasRenderable() && _flags.culling; }

bool SceneObject::GetScreenSpaceContactShadows() const { return HasRenderable() && _flags.screenSpaceContactShadows; }

bool SceneObject::GetCastShadows() const {
    const auto r = FirstRenderable(_engine, GetEntities());
    return r && _engine->getRenderableManager().isShadowCaster(r);
}

bool SceneObject::GetReceiveShadows() const {
    const auto r = FirstRenderable(_engine, GetEntities());
    return r && _engine->getRenderableManager().isShadowReceiver(r);
}

// Reads the first renderable only, which suffices because SetVisible writes the same bit to all of
// them. An object without renderables counts as not visible, and picking skips it for that reason.
bool SceneObject::GetVisible() const {
    const auto r = FirstRenderable(_engine, GetEntities());
    return r && (_engine->getRenderableManager().getLayerMask(r) & 0x01) != 0;
}

void SceneObject::SetParent(SceneObject* parent) const {
    if (!VOKRA_RENDERER_CHECK(parent != nullptr, "parent != nullptr")) return;
    filament::TransformManager& transforms = _engine->getTransformManager();
    const utils::Entity root = GetRootEntity();
    const utils::Entity parentRoot = parent->GetRootEntity();
    // Either side may have lost its entity, in which case the parent link is left as it was.
    if (root.isNull() || parentRoot.isNull()) return;
    if (!transforms.hasComponent(root)) transforms.create(root);
    if (!transforms.hasComponent(parentRoot)) transforms.create(parentRoot);
    // Looked up after both components exist, since a missing one would give an empty instance.
    const auto instance = transforms.getInstance(root);
    transforms.setParent(instance, transforms.getInstance(parentRoot));
    // The child snaps to its parent's frame. Its stored rotation, translation and scale do not
    // change and take effect again, now relative to the parent, at the next SetLocalTransform.
    transforms.setTransform(instance, mat4f());
}

}  // namespace vokra_renderer

namespace vokra_renderer {

// The entity list must hold at least one entry, and its order matters: the first entry carries the
// transform of the whole object.
utils::Entity SceneObject::GetRootEntity() const { return GetEntities()[0]; }

}  // namespace vokra_renderer
