#pragma once

#include <math/vec3.h>
#include <math/vec4.h>

#include <cstdint>

#include "vokra_core/utils/coordinate_space.h"

namespace vokra::dbg {

// The items of the viewport's view combo: a free perspective orbit, or an orthographic view
// along a fixed direction of the coordinate space.
enum class ViewPreset : int32_t { Perspective = 0, Side = 1, Top = 2, Front = 3 };

// The viewport's camera, in the simulation's own units and axes: yaw and pitch are measured
// against the right, up and forward directions of its coordinate space, so the camera needs no
// change of axes whatever convention the simulation uses.
struct ViewportCamera {
    ViewPreset preset = ViewPreset::Perspective;
    filament::math::float3 position = {0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    float pitch = 0.0f;
    float nearPlane = 0.01f;
    float farPlane = 50.0f;
    float fovY = 0.87266463f;
    float orthoHeight = 1.0f;
    CoordinateSpace coordinateSpace = {CoordinateSpaceAxes::RUB, 1.0};

    // Back to the start pose for the space: a metre and a quarter from the origin, looking
    // slightly down toward a point a quarter metre above it, with clip planes and the
    // orthographic height in the space's units.
    void SetCoordinateSpace(const CoordinateSpace& space);
    // Frames the box (w ignored) so that it fills the view up to the margin, a fraction of the
    // view clamped to [0.05, 1]. In perspective the clip planes are the space's own again, except
    // where those would cut the framed box: then they move to take it in.
    void Focus(float aspect, const filament::math::float4& boundsMin, const filament::math::float4& boundsMax,
               float margin);
    // The pose of the current preset around the point: perspective turns toward it, the
    // orthographic views move onto it and look along their fixed direction.
    void ApplyPreset(const filament::math::float3& lookPoint);
    // Turns the camera toward the point without moving it.
    void LookAt(const filament::math::float3& point);

    filament::math::float3 GetForward() const;
    filament::math::float3 GetRight() const;
    filament::math::float3 GetUp() const;
};

// The viewing direction for yaw and pitch in radians: yaw 0 and pitch 0 look forward, positive
// yaw turns toward the left, positive pitch looks up.
filament::math::float3 DirectionFromAngles(const CoordinateSpace& space, float yaw, float pitch);

}  // namespace vokra::dbg
