/*
 * Finds the axis-aligned box that encloses a box after it is rotated and then translated, and
 * tells whether its bounds are finite.
 */
#include "vokra_renderer/posed_box.h"

#include <math/mat3.h>

#include <cmath>

namespace vokra_renderer {

using filament::math::float3;

bool PoseBox(const filament::Box& box, const filament::math::quatf& rotation, const float3& translation, float3& low,
             float3& high) {
    const filament::math::mat3f r(rotation);
    const float3 centre = r * box.center + translation;
    float3 half(0.0f);
    // Absolute columns sum the reach along each axis: half extents (2, 1, 0) turned 90 degrees
    // about z become (1, 2, 0).
    for (int column = 0; column < 3; ++column) half += abs(r[column]) * box.halfExtent[column];
    low = centre - half;
    high = centre + half;
    return std::isfinite(low.x) && std::isfinite(low.y) && std::isfinite(low.z) && std::isfinite(high.x) &&
           std::isfinite(high.y) && std::isfinite(high.z);
}

}  // namespace vokra_renderer
