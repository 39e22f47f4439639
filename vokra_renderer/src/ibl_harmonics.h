#pragma once

#include <math/vec3.h>

#include <array>
#include <cstdint>

namespace vokra_renderer::detail {

// Radiance projected on the nine real spherical harmonics of bands 0 to 2.
using Harmonics = std::array<filament::math::float3, 9>;

// Y up; row 0 of the image looks straight up, column u turns about Y.
filament::math::float3 EquirectDirection(float u, float v);
// The unit direction through texel (i, j) of a cube-map face in the order px, nx, py, ny, pz, nz.
filament::math::float3 CubeFaceDirection(int face, uint32_t i, uint32_t j, uint32_t size);

// Three floats a pixel, rows top first; each pixel weighted by the solid angle it covers.
Harmonics ProjectEquirect(const float* rgb, uint32_t width, uint32_t height);
// The cosine-weighted irradiance about the normal over pi, never negative.
filament::math::float3 IrradianceOverPi(const Harmonics& radiance, filament::math::float3 normal);

}  // namespace vokra_renderer::detail
