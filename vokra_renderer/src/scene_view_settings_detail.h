#pragma once

#include <filament/ColorGrading.h>

#include "vokra_renderer/scene_view_settings.h"

namespace vokra_renderer::detail {

// The nearest operator this Filament offers for each tone mapper; unknown values are linear.
filament::ColorGrading::ToneMapping ToFilamentToneMapping(ToneMapperType type);

// Camera sensitivity (ISO) that brightens Filament's default exposure (f/16, 1/125 s, ISO 100)
// by 2^exposure.
float SensitivityForExposure(float exposure);

inline constexpr float kDefaultAperture = 16.0f;
inline constexpr float kDefaultShutterSpeed = 1.0f / 125.0f;
inline constexpr float kDefaultSensitivity = 100.0f;

}  // namespace vokra_renderer::detail
