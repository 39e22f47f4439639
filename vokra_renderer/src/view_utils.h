#pragma once

#include <filament/Viewport.h>
#include <math/mat4.h>
#include <math/quat.h>
#include <math/vec3.h>

#include "vokra_renderer/scene_object.h"

namespace vokra_renderer::detail {

// The whole of a width x height target.
inline filament::Viewport FullViewport(int width, int height) {
    return {0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

// A camera's model matrix in single precision: the quaternion's rotation at any length (the
// identity for zero), then the translation.
inline filament::math::mat4f PoseMatrix(const filament::math::double3& position, const filament::math::quat& rotation) {
    const filament::math::mat3f r =
        RotationMatrix(static_cast<float>(rotation.x), static_cast<float>(rotation.y), static_cast<float>(rotation.z),
                       static_cast<float>(rotation.w));
    return filament::math::mat4f(r, filament::math::float3(position));
}

}  // namespace vokra_renderer::detail
