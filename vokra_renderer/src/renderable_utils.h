#pragma once

#include <filament/Box.h>
#include <filament/Engine.h>
#include <filament/TransformManager.h>
#include <utils/Entity.h>

namespace vokra_renderer::detail {

// Gives the entity a transform component, at the identity.
inline void SetIdentityTransform(filament::Engine& engine, utils::Entity entity) {
    filament::TransformManager& transforms = engine.getTransformManager();
    if (!transforms.hasComponent(entity)) transforms.create(entity);
    transforms.setTransform(transforms.getInstance(entity), filament::math::mat4f());
}

// Filament refuses a culled renderable whose box is empty (all vertices at one point, a single
// vertex): such a box gets the least extent that is not empty.
inline filament::Box RenderableBounds(const filament::Box& bounds) {
    constexpr float kLeastHalfExtent = 1e-6f;
    if (!bounds.isEmpty()) return bounds;
    return filament::Box{bounds.center, filament::math::float3(kLeastHalfExtent)};
}

}  // namespace vokra_renderer::detail
