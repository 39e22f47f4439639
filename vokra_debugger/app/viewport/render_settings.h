#pragma once

#include <cstdint>

#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"

namespace vokra::dbg {

// Four bytes R, G, B, A held as one word, R in the low byte.
using Rgba8 = uint32_t;

constexpr Rgba8 MakeRgba8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return static_cast<Rgba8>(r) | (static_cast<Rgba8>(g) << 8) | (static_cast<Rgba8>(b) << 16) |
           (static_cast<Rgba8>(a) << 24);
}
constexpr uint8_t Rgba8Channel(Rgba8 color, int channel) { return static_cast<uint8_t>(color >> (8 * channel)); }

// How the viewport draws. The UI keeps the master copy; the render scene takes a copy before
// every frame, and a new render scene starts from these same defaults.
struct RenderSettings {
    bool showDebugDraw = true;
    bool showOrigin = true;
    bool showMeshes = true;
    float ambientIntensity = 0.2f;  // x 30000 for the indirect light
    float sunIntensity = 0.8f;      // x 100000 for the sun
    float sunYaw = 25.0f;           // degrees
    float sunPitch = -75.0f;        // degrees
    bool dynamicUseSharedMaterial = false;
    bool staticUseSharedMaterial = true;
    bool flatShading = false;
    float roughness = 0.35f;
    float metallic = 0.0f;
    float reflectance = 0.5f;
    Rgba8 staticColor = MakeRgba8(166, 176, 180, 255);
    Rgba8 dynamicColor = MakeRgba8(232, 159, 70, 255);

    bool operator==(const RenderSettings&) const = default;
};

// A pose in the simulation's units and axes.
struct ObjectTransform {
    Quaternion rotation = Quaternion::Identity();
    NdArray<float, 3> position = {0.0f, 0.0f, 0.0f};
};

}  // namespace vokra::dbg
