#include "viewport/actor_record.h"

#include <math/mat3.h>

#include <cmath>

#include "viewport/vector_conversion.h"

namespace vokra::dbg {

using filament::math::float3;
using filament::math::float4;

void ActorRecord::PlaceBox() {
    if (!hasBounds) return;
    const float3 centre = (localMin + localMax) * 0.5f;
    const float3 half = (localMax - localMin) * 0.5f;
    const filament::math::mat3f r(ToQuatf(rotation));
    float3 spread(0.0f);
    for (int column = 0; column < 3; ++column) spread += abs(r[column]) * half[column];
    const float3 placed = r * centre + position;
    boundsMin = float4(placed - spread, 1.0f);
    boundsMax = float4(placed + spread, 1.0f);
}

void ActorRecord::SetLocalBox(const float3& lo, const float3& hi) {
    hasBounds = true;
    localMin = lo;
    localMax = hi;
}

bool ActorRecord::SetPose(const ObjectTransform& transform) {
    const float3 p = ToFloat3(transform.position);
    if (rotation == transform.rotation && position == p) return false;
    rotation = transform.rotation;
    position = p;
    PlaceBox();
    return true;
}

MaterialKey ActorRecord::SelectMaterialKey(const RenderSettings& settings, bool flat) const {
    Rgba8 shown = color;
    if (movable && settings.dynamicUseSharedMaterial) shown = settings.dynamicColor;
    if (!movable && settings.staticUseSharedMaterial) shown = settings.staticColor;
    return {shown, flat && settings.flatShading, closed};
}

bool ActorRecord::UniteBounds(float3& lo, float3& hi) const {
    if (!hasBounds || !visible || !IsFiniteBox(boundsMin.xyz, boundsMax.xyz)) return false;
    lo = min(lo, boundsMin.xyz);
    hi = max(hi, boundsMax.xyz);
    return true;
}

void SetNotDrawn(ActorRecord& actor, bool notDrawn, size_t& notDrawnCount) {
    if (actor.notDrawn == notDrawn) return;
    actor.notDrawn = notDrawn;
    if (notDrawn) {
        ++notDrawnCount;
    } else {
        --notDrawnCount;
    }
}

bool IsFiniteBox(const float3& lo, const float3& hi) {
    return std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(lo.z) && std::isfinite(hi.x) &&
           std::isfinite(hi.y) && std::isfinite(hi.z);
}

}  // namespace vokra::dbg
