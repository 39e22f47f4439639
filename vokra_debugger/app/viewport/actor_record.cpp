/*
 * Keeps an actor's placed box in step with its pose, chooses the material key it should show, and
 * counts the actors left undrawn. SetPose places the box again after a change, while SetLocalBox
 * only stores the measured one, so its caller follows with PlaceBox.
 */
#include "viewport/actor_record.h"

#include <filament/Box.h>

#include <cmath>

#include "viewport/vector_conversion.h"
#include "vokra_renderer/posed_box.h"

namespace vokra::dbg {

using filament::math::float3;
using filament::math::float4;
using vokra_renderer::PoseBox;

void ActorRecord::PlaceBox() {
    if (!hasBounds) return;
    float3 low, high;
    PoseBox(filament::Box().set(localMin, localMax), ToQuatf(rotation), position, low, high);
    boundsMin = float4(low, 1.0f);
    boundsMax = float4(high, 1.0f);
}

void ActorRecord::SetLocalBox(const float3& lo, const float3& hi) {
    hasBounds = true;
    localMin = lo;
    localMax = hi;
}

bool ActorRecord::SetPose(const ObjectTransform& transform) {
    const float3 p = ToFloat3(transform.position);
    // A NaN position never equals itself, so it counts as a change on each call.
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
    // Without flat the setting stays out of the key, so switching flat shading leaves such an
    // actor's key alone.
    return {shown, flat && settings.flatShading, closed};
}

bool ActorRecord::UniteBounds(float3& lo, float3& hi) const {
    if (!hasBounds || !visible || !IsFiniteBox(boundsMin.xyz, boundsMax.xyz)) return false;
    lo = min(lo, boundsMin.xyz);
    hi = max(hi, boundsMax.xyz);
    return true;
}

void SetNotDrawn(ActorRecord& actor, bool notDrawn, size_t& notDrawnCount) {
    // Repeating a state must not count: a second false at zero would wrap the unsigned count.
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
