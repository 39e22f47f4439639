#pragma once

#include <math/vec3.h>

#include <string>

#include "vokra_renderer/resource.h"

namespace filament {
class IndirectLight;
class Skybox;
class Texture;
}  // namespace filament

namespace vokra_renderer {

// An environment that lights a scene: reflections and ambient light, a skybox showing it, and,
// for a single equirectangular image, an irradiance cube map offered as fog colour. Filled by
// exactly one loader; every Filament object it made goes with it.
class IBL : public Resource {
public:
    IBL(filament::Engine* engine, const std::string& name, const vokra::Path& path);
    ~IBL() override;

    filament::IndirectLight* GetIndirectLight() const { return _indirectLight; }
    filament::Skybox* GetSkybox() const { return _skybox; }
    filament::Texture* GetFogTexture() const { return _fogTexture; }
    bool HasSphericalHarmonics() const { return _hasSphericalHarmonics; }
    const filament::math::float3* GetSphericalHarmonics() const { return _sphericalHarmonics; }

    // An image twice as wide as high with three colour channels: OpenEXR (extension "exr"),
    // JPEG, PNG or Radiance HDR. Prefiltered on the device.
    bool LoadFromEquirect(const vokra::Path& path);
    // prefix + "_ibl.ktx" (reflections with their harmonics) and prefix + "_skybox.ktx".
    bool LoadFromKtx(const std::string& prefix);
    // The KTX pair named after the directory, else "sh.txt" with packed-float face images.
    bool LoadFromDirectory(const vokra::Path& path);

private:
    void BuildLightAndSkybox(bool withIrradiance);

    filament::math::float3 _sphericalHarmonics[9] = {};
    bool _hasSphericalHarmonics = false;
    filament::Texture* _reflections = nullptr;
    filament::IndirectLight* _indirectLight = nullptr;
    filament::Texture* _skyboxTexture = nullptr;
    filament::Texture* _fogTexture = nullptr;
    filament::Skybox* _skybox = nullptr;
};

}  // namespace vokra_renderer
