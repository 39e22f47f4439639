#pragma once

#include <math/quat.h>
#include <math/vec3.h>

#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"

namespace vokra::dbg {

// The client's vectors in Filament's type, which the viewport's own arithmetic uses.
inline filament::math::float3 ToFloat3(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }
// Filament's quaternions take w first.
inline filament::math::quatf ToQuatf(const Quaternion& q) { return {q.w, q.x, q.y, q.z}; }

}  // namespace vokra::dbg
