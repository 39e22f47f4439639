/*
 * Projects an equirectangular radiance image on nine spherical harmonics and evaluates the diffuse
 * light for a normal from them. Both steps go through Basis, so coefficient k means the same
 * function in each; changing its order or signs in one place only would break the result.
 */
#include "ibl_harmonics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vokra_renderer::detail {
namespace {

using filament::math::float3;

constexpr float kPi = std::numbers::pi_v<float>;

// Index 0 is band 0, 1 to 3 are band 1 and 4 to 8 are band 2, which BandOf relies on. The
// direction must have unit length, as the constants assume it.
std::array<float, 9> Basis(float3 d) {
    return {0.282095f,
            0.488603f * d.y,
            0.488603f * d.z,
            0.488603f * d.x,
            1.092548f * d.x * d.y,
            1.092548f * d.y * d.z,
            0.315392f * (3.0f * d.z * d.z - 1.0f),
            1.092548f * d.x * d.z,
            0.546274f * (d.x * d.x - d.y * d.y)};
}

// The clamped-cosine kernel's factor for each band.
constexpr float kBandFactor[3] = {kPi, 2.0f * kPi / 3.0f, kPi / 4.0f};

int BandOf(int index) { return index == 0 ? 0 : (index < 4 ? 1 : 2); }

}  // namespace

// The middle row, v = 0.5, has u = 0 at +X and u = 0.25 at +Z.
float3 EquirectDirection(float u, float v) {
    const float theta = v * kPi;
    const float phi = u * 2.0f * kPi;
    return {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
}

float3 CubeFaceDirection(int face, uint32_t i, uint32_t j, uint32_t size) {
    // Texel centres mapped to -1..1: with size 4, i = 0 gives -0.75 and i = 3 gives 0.75. A size
    // of 0 would divide by zero.
    const float s = 2.0f * (float(i) + 0.5f) / float(size) - 1.0f;
    const float t = 2.0f * (float(j) + 0.5f) / float(size) - 1.0f;
    float3 d;
    switch (face) {
        case 0: d = {1, -t, -s}; break;
        case 1: d = {-1, -t, s}; break;
        case 2: d = {s, 1, t}; break;
        case 3: d = {s, -1, -t}; break;
        case 4: d = {s, -t, 1}; break;
        default: d = {-s, -t, -1}; break;
    }
    return d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

Harmonics ProjectEquirect(const float* rgb, uint32_t width, uint32_t height) {
    Harmonics result{};
    const float pixelArea = (2.0f * kPi / float(width)) * (kPi / float(height));
    for (uint32_t y = 0; y < height; ++y) {
        const float v = (float(y) + 0.5f) / float(height);
        // Rows shrink towards the poles, so the flat angle step is scaled by the sine of the polar
        // angle; without it the sky's top and bottom would count far too much.
        const float weight = pixelArea * std::sin(v * kPi);
        for (uint32_t x = 0; x < width; ++x) {
            const float* p = rgb + (size_t(y) * width + x) * 3;
            const float3 radiance(p[0], p[1], p[2]);
            const std::array<float, 9> basis = Basis(EquirectDirection((float(x) + 0.5f) / float(width), v));
            for (int k = 0; k < 9; ++k) result[k] += radiance * (basis[k] * weight);
        }
    }
    return result;
}

float3 IrradianceOverPi(const Harmonics& radiance, float3 normal) {
    const std::array<float, 9> basis = Basis(normal);
    float3 sum(0.0f);
    // Convolving with the cosine lobe is one multiplication per band. A constant radiance of 1
    // projects to about 3.545 in coefficient 0, and 3.545 * pi * 0.282095 / pi gives 1 back.
    for (int k = 0; k < 9; ++k) sum += radiance[k] * (kBandFactor[BandOf(k)] * basis[k]);
    sum /= kPi;
    // Three bands can swing below zero opposite a strong light, hence the clamp.
    return {std::max(sum.x, 0.0f), std::max(sum.y, 0.0f), std::max(sum.z, 0.0f)};
}

}  // namespace vokra_renderer::detail
