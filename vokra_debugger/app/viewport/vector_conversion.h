#pragma once

#include <math/vec3.h>

#include "vokra_core/utils/nd_array.h"

namespace vokra::dbg {

// The client's vectors in Filament's type, which the viewport's own arithmetic uses.
inline filament::math::float3 ToFloat3(const NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }

}  // namespace vokra::dbg
