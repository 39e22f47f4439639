#include "viewport/viewport_camera.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "viewport/vector_conversion.h"

namespace vokra::dbg {
namespace {

using filament::math::float3;
using filament::math::float4;

constexpr float kPi = std::numbers::pi_v<float>;
// The clip planes of every space, in metres.
constexpr float kNearPlaneMetres = 0.01f;
constexpr float kFarPlaneMetres = 50.0f;

struct SpaceAxes {
    float3 right, up, forward;
    float unitsPerMeter;
};

SpaceAxes AxesOf(const CoordinateSpace& space) {
    return {ToFloat3(space.GetRight()), ToFloat3(space.GetUp()), ToFloat3(space.GetForward()),
            static_cast<float>(space.unitsPerMeter)};
}

}  // namespace

float3 DirectionFromAngles(const CoordinateSpace& space, float yaw, float pitch) {
    const SpaceAxes a = AxesOf(space);
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    return cp * cy * a.forward - cp * sy * a.right + sp * a.up;
}

float3 ViewportCamera::GetForward() const { return DirectionFromAngles(coordinateSpace, yaw, pitch); }

float3 ViewportCamera::GetRight() const {
    const SpaceAxes a = AxesOf(coordinateSpace);
    return std::cos(yaw) * a.right + std::sin(yaw) * a.forward;
}

float3 ViewportCamera::GetUp() const {
    const SpaceAxes a = AxesOf(coordinateSpace);
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    return std::cos(pitch) * a.up - std::sin(pitch) * (cy * a.forward - sy * a.right);
}

void ViewportCamera::LookAt(const float3& point) {
    const SpaceAxes a = AxesOf(coordinateSpace);
    const float3 d = point - position;
    const float dr = dot(d, a.right), du = dot(d, a.up), df = dot(d, a.forward);
    yaw = std::atan2(-dr, df);
    pitch = std::atan2(du, std::sqrt(dr * dr + df * df));
}

void ViewportCamera::SetCoordinateSpace(const CoordinateSpace& space) {
    coordinateSpace = space;
    const SpaceAxes a = AxesOf(space);
    const float u = a.unitsPerMeter;
    preset = ViewPreset::Perspective;
    yaw = 0.0f;
    pitch = 0.0f;
    nearPlane = kNearPlaneMetres * u;
    farPlane = kFarPlaneMetres * u;
    fovY = 0.87266463f;
    orthoHeight = u;
    position = u * (0.25f * a.right + 0.75f * a.up - a.forward);
    LookAt(0.25f * u * a.up);
}

void ViewportCamera::ApplyPreset(const float3& lookPoint) {
    switch (preset) {
        case ViewPreset::Perspective: LookAt(lookPoint); return;
        case ViewPreset::Side: position = lookPoint; yaw = kPi / 2.0f; pitch = 0.0f; return;
        case ViewPreset::Top: position = lookPoint; yaw = 0.0f; pitch = -kPi / 2.0f; return;
        case ViewPreset::Front: position = lookPoint; yaw = 0.0f; pitch = 0.0f; return;
    }
}

namespace {

bool IsFinite(const float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The length of a vector whose squares may overflow (an actor thrown to 3e38).
float SafeLength(const float3& v) {
    const float scale = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
    return scale > 0.0f ? scale * length(v / scale) : 0.0f;
}

// The space's planes hold what lies a centimetre to fifty metres from the eye: a box framed
// nearer (a millimetre part seen from a few millimetres) or farther (a kilometre of terrain) would
// be clipped away and the view left blank, so there the planes give the box room on its side.
void KeepBetweenPlanes(ViewportCamera& camera, float nearest, float farthest) {
    const float u = static_cast<float>(camera.coordinateSpace.unitsPerMeter);
    camera.nearPlane = kNearPlaneMetres * u;
    camera.farPlane = kFarPlaneMetres * u;
    if (nearest > 0.0f && nearest < camera.nearPlane) camera.nearPlane = nearest / 2.0f;
    if (farthest > camera.farPlane) camera.farPlane = std::min(2.0f * farthest, std::numeric_limits<float>::max());
}

}  // namespace

// Bounds that are not finite (an actor at infinity, a NaN from an exploding simulation) cannot
// be framed: the camera stays as it is rather than become NaN, which would blank the viewport
// until the next Focus. Halves are taken before sums and differences, so that bounds near the
// largest float still give a finite centre and extent.
void ViewportCamera::Focus(float aspect, const float4& boundsMin, const float4& boundsMax, float margin) {
    if (!IsFinite(boundsMin.xyz) || !IsFinite(boundsMax.xyz)) return;
    const float3 c = boundsMin.xyz / 2.0f + boundsMax.xyz / 2.0f;
    const float3 e = boundsMax.xyz / 2.0f - boundsMin.xyz / 2.0f;
    const float m = std::clamp(margin, 0.05f, 1.0f);
    const float u = static_cast<float>(coordinateSpace.unitsPerMeter);
    if (preset == ViewPreset::Perspective) {
        const float r = std::max(SafeLength(e), 0.001f * u);
        const float distance = r / (std::tan(fovY / 2.0f) * m);
        const float3 v = position - c;
        const float vLength = SafeLength(v);
        const float3 direction = vLength > 0.0001f * u ? v / vLength : -ToFloat3(coordinateSpace.GetForward());
        const float3 placed = c + direction * distance;
        if (!IsFinite(placed)) return;
        position = placed;
        LookAt(c);
        KeepBetweenPlanes(*this, distance - r, distance + r);
        return;
    }
    ViewportCamera framed = *this;
    framed.ApplyPreset(c);
    const float3 right = framed.GetRight(), up = framed.GetUp();
    float w = 0.0f, h = 0.0f;
    for (int i = 0; i < 3; ++i) {
        w += std::abs(e[i] * right[i]);
        h += std::abs(e[i] * up[i]);
    }
    framed.orthoHeight = std::max(std::max(2.0f * w / std::max(aspect, 0.01f), 2.0f * h) / m, 0.01f * u);
    if (std::isfinite(framed.orthoHeight)) *this = framed;
}

}  // namespace vokra::dbg
