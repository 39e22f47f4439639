#pragma once

#include <image/KtxBundle.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/gltf_fixtures.h"

namespace vokra::test {

// A Radiance HDR image twice as wide as high: rows above the middle at `top`, the rest at
// `bottom`.
inline void WriteEquirectHdr(const std::string& file, int width, int height, float top, float bottom) {
    std::vector<float> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < size_t(width) * 3; ++i) pixels[size_t(y) * width * 3 + i] = y < height / 2 ? top : bottom;
    }
    stbi_write_hdr(file.c_str(), width, height, 3, pixels.data());
}

inline void WritePng(const std::string& file, int width, int height, int channels) {
    const std::vector<uint8_t> pixels(size_t(width) * height * channels, 128);
    stbi_write_png(file.c_str(), width, height, channels, pixels.data(), width * channels);
}

// One cube-map level of RGBA8 texels, `size` square, every texel `word`.
inline void SetCubeLevel(image::KtxBundle& bundle, uint32_t level, uint32_t size, uint32_t word) {
    const std::vector<uint32_t> texels(size_t(size) * size, word);
    for (uint32_t face = 0; face < 6; ++face) {
        bundle.setBlob({level, 0, face}, reinterpret_cast<const uint8_t*>(texels.data()),
                       static_cast<uint32_t>(texels.size() * 4));
    }
}

// A one-level KTX 1 cube map as Filament's tools store them; with `sh` as its "sh" metadata
// unless empty.
inline std::vector<uint8_t> MakeKtxCube(uint32_t size, const std::string& sh) {
    image::KtxBundle bundle(1, 1, true);
    image::KtxInfo& info = bundle.info();
    info.endianness = 0x04030201;
    info.glType = 0x1401;  // GL_UNSIGNED_BYTE
    info.glTypeSize = 1;
    info.glFormat = 0x1908;  // GL_RGBA
    info.glInternalFormat = 0x8058;  // GL_RGBA8
    info.glBaseInternalFormat = 0x1908;
    info.pixelWidth = size;
    info.pixelHeight = size;
    info.pixelDepth = 0;
    SetCubeLevel(bundle, 0, size, 0x3C0F03C0u);
    if (!sh.empty()) bundle.setMetadata("sh", sh.c_str());
    std::vector<uint8_t> bytes(bundle.getSerializedLength());
    bundle.serialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

inline std::string HarmonicsText(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "(" + std::to_string(i) + ".5,0.25,-1) ; band\n";
    return text;
}

}  // namespace vokra::test
