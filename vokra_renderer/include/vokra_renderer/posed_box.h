#pragma once

#include <filament/Box.h>
#include <math/quat.h>
#include <math/vec3.h>

namespace vokra_renderer {

// The axis-aligned box that holds a box turned by rotation and moved by translation: the centre is
// placed, the half extent spread by the absolute rotation. False when the result is not finite.
bool PoseBox(const filament::Box& box, const filament::math::quatf& rotation,
             const filament::math::float3& translation, filament::math::float3& low, filament::math::float3& high);

}  // namespace vokra_renderer
