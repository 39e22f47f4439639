#pragma once

#include <cstdint>

namespace filament {
class ColorGrading;
class Engine;
class View;
}  // namespace filament

namespace vokra_renderer {

enum class ToneMapperType : uint8_t { Linear = 0, ACES = 1, Filmic = 2, PBRNeutral = 3, GT7 = 4 };

// The rendering options every view of the library shares.
struct SceneViewSettings {
    bool msaaEnabled = true;
    int32_t msaaSampleCount = 4;  // only the low 8 bits reach the view
    bool shadowsEnabled = true;
    bool ambientOcclusionEnabled = true;
    bool postProcessingEnabled = true;
    bool bloomEnabled = true;
    float bloomStrength = 0.05f;
    bool vignetteEnabled = true;
    float exposure = 0.0f;  // exposure value offset: +1 doubles the image's brightness
    ToneMapperType toneMapper = ToneMapperType::Filmic;
    bool skyboxVisible = false;  // consumed by the scene, not by ApplyViewSettingsToView

    bool operator==(const SceneViewSettings&) const = default;
};

// Sets every view option from the settings and replaces the colour grading in colorGrading
// (null before the first call; the caller destroys the last one with its view). The view must
// have its camera: the exposure offset is applied through the camera's sensitivity.
void ApplyViewSettingsToView(filament::Engine* engine, filament::View* view, filament::ColorGrading*& colorGrading,
                             const SceneViewSettings& settings);

}  // namespace vokra_renderer
