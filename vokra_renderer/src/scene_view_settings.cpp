#include "vokra_renderer/scene_view_settings.h"

#include <filament/Camera.h>
#include <filament/ColorGrading.h>
#include <filament/Engine.h>
#include <filament/View.h>

#include <cmath>

#include "scene_view_settings_detail.h"

namespace vokra_renderer {
namespace detail {

filament::ColorGrading::ToneMapping ToFilamentToneMapping(ToneMapperType type) {
    using filament::ColorGrading;
    switch (type) {
        case ToneMapperType::ACES: return ColorGrading::ToneMapping::ACES;
        case ToneMapperType::Filmic: return ColorGrading::ToneMapping::FILMIC;
        // Neutral compresses only the highlights with a Reinhard-like curve.
        case ToneMapperType::PBRNeutral: return ColorGrading::ToneMapping::REINHARD;
        // A filmic curve of its own.
        case ToneMapperType::GT7: return ColorGrading::ToneMapping::FILMIC;
        case ToneMapperType::Linear:
        default: return ColorGrading::ToneMapping::LINEAR;
    }
}

float SensitivityForExposure(float exposure) { return kDefaultSensitivity * std::exp2(exposure); }

}  // namespace detail

namespace {

using filament::View;

View::BloomOptions MakeBloomOptions(const SceneViewSettings& s) {
    View::BloomOptions o;
    o.dirt = nullptr;
    o.dirtStrength = 0.2f;
    o.strength = s.bloomStrength;
    o.resolution = 360;
    o.levels = 6;
    o.blendMode = View::BloomOptions::BlendMode::ADD;
    o.threshold = true;
    o.enabled = s.bloomEnabled;
    o.highlight = 1000.0f;
    o.lensFlare = false;
    o.starburst = true;
    o.chromaticAberration = 0.005f;
    o.ghostCount = 4;
    o.ghostSpacing = 0.6f;
    o.ghostThreshold = 10.0f;
    o.haloThickness = 0.1f;
    o.haloRadius = 0.4f;
    o.haloThreshold = 10.0f;
    return o;
}

// Filament's only kind of ambient occlusion here is SAO: it takes the shared fields; the
// horizon-based settings (slices, steps, thickness, bent normals) have no counterpart.
View::AmbientOcclusionOptions MakeAmbientOcclusionOptions(const SceneViewSettings& s) {
    View::AmbientOcclusionOptions o;
    o.radius = 0.1f;
    o.power = 1.0f;
    o.bias = 0.0005f;
    o.resolution = 1.0f;
    o.intensity = 1.0f;
    o.quality = View::QualityLevel::HIGH;
    o.lowPassFilter = View::QualityLevel::HIGH;
    o.upsampling = View::QualityLevel::HIGH;
    o.enabled = s.ambientOcclusionEnabled;
    o.minHorizonAngleRad = 0.0f;
    o.ssct.lightConeRad = 1.0f;
    o.ssct.shadowDistance = 0.3f;
    o.ssct.contactDistanceMax = 1.0f;
    o.ssct.intensity = 0.8f;
    o.ssct.lightDirection = {0.0f, -1.0f, 0.0f};
    o.ssct.depthBias = 0.01f;
    o.ssct.depthSlopeBias = 0.01f;
    o.ssct.sampleCount = 4;
    o.ssct.rayCount = 1;
    o.ssct.enabled = false;
    return o;
}

View::VignetteOptions MakeVignetteOptions(const SceneViewSettings& s) {
    View::VignetteOptions o;
    o.midPoint = 0.75f;
    o.roundness = 0.5f;
    o.feather = 0.5f;
    o.color = {0.0f, 0.0f, 0.0f, 1.0f};
    o.enabled = s.vignetteEnabled;
    return o;
}

}  // namespace

void ApplyViewSettingsToView(filament::Engine* engine, filament::View* view, filament::ColorGrading*& colorGrading,
                             const SceneViewSettings& settings) {
    view->setPostProcessingEnabled(settings.postProcessingEnabled);
    // Multi-sampling is the sample count alone here: one sample is off, and there is no
    // custom resolve.
    const auto samples = static_cast<uint8_t>(settings.msaaSampleCount & 0xFF);
    view->setSampleCount(settings.msaaEnabled ? samples : 1);
    view->setBloomOptions(MakeBloomOptions(settings));
    view->setAmbientOcclusionOptions(MakeAmbientOcclusionOptions(settings));
    view->setVignetteOptions(MakeVignetteOptions(settings));
    view->setShadowingEnabled(settings.shadowsEnabled);
    view->setShadowType(View::ShadowType::PCF);
    View::VsmShadowOptions vsm;
    vsm.anisotropy = 1;
    view->setVsmShadowOptions(vsm);

    // The colour grading has no exposure of its own here; the camera's exposure scales the
    // image the same way, before tone mapping.
    view->getCamera().setExposure(detail::kDefaultAperture, detail::kDefaultShutterSpeed,
                                  detail::SensitivityForExposure(settings.exposure));

    if (colorGrading != nullptr) engine->destroy(colorGrading);
    colorGrading = filament::ColorGrading::Builder()
                       .quality(filament::ColorGrading::QualityLevel::HIGH)
                       .toneMapping(detail::ToFilamentToneMapping(settings.toneMapper))
                       .build(*engine);
    view->setColorGrading(colorGrading);
}

}  // namespace vokra_renderer
