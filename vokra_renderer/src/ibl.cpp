/*
 * Builds the image-based light, the skybox and their textures from one of three sources: an
 * equirectangular image, a pair of KTX files, or a directory of cube face images with harmonics as
 * text. Each loader reads and checks its files, fills the reflection and skybox textures, and only
 * then calls BuildLightAndSkybox, which needs both. Pixel memory belongs to the loading code until
 * setImage; from then on the engine frees it through the callback in the descriptor. A load that
 * fails midway may leave some members set, and the destructor destroys whatever is there.
 */
#include "vokra_renderer/ibl.h"

#include <filament-iblprefilter/IBLPrefilterContext.h>
#include <filament/Engine.h>
#include <filament/IndirectLight.h>
#include <filament/Skybox.h>
#include <filament/Texture.h>
#include <image/KtxBundle.h>
#include <image/KtxUtility.h>
#include <image/LinearImage.h>
#include <imageio/ImageDecoder.h>
#include <stb/stb_image.h>
#include <utils/Path.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ibl_harmonics.h"
#include "ibl_file_check.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra_renderer {
namespace {

using filament::Texture;
using filament::math::float3;

constexpr float kIntensity = 30000.0f;
// A power of two, so that log2(32) + 1 = 6 gives the whole mip chain: 32, 16, 8, 4, 2, 1.
constexpr uint32_t kFogSize = 32;
// The index here is also the face's place in the upload block, so the order has to be the engine's
// cube face order: +x, -x, +y, -y, +z, -z.
constexpr const char* kFaces[6] = {"px", "nx", "py", "ny", "pz", "nz"};

// Decoded RGB floats and how the engine gives them back once uploaded.
struct DecodedImage {
    // Null means that decoding failed. Otherwise the holder must either call Release or hand the
    // pixels to the engine together with the release callback.
    float* pixels = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;
    // Has to match the allocator of pixels: FreeBlock for malloc, FreeStb for stb.
    Texture::PixelBufferDescriptor::Callback release = nullptr;
};

// Both callbacks have the signature of Filament's buffer callback and ignore the size and user
// arguments, which is why Release can pass 0 and null.
void FreeBlock(void* buffer, size_t, void*) { std::free(buffer); }
void FreeStb(void* buffer, size_t, void*) { stbi_image_free(buffer); }

// The whole file through the core's reader, which refuses what is not a regular file; false when
// it cannot be read, which each caller reports as it always has.
bool ReadWholeFile(const std::string& path, vokra::DynamicArray<char>& bytes) {
    vokra::Error error;
    bytes = vokra::ReadFileBytes(path, error);
    // Only the error counts, so an empty result is not refused here; StbFile::Read and ReadKtx1
    // test for that themselves.
    return error.IsOK();
}

// Returns null pixels on failure. The channel count is the image's own and the pixels are packed
// with it, so the caller has to check it before treating them as RGB.
DecodedImage DecodeExr(const std::string& absolute) {
    DecodedImage decoded;
    vokra::DynamicArray<char> file;
    if (!ReadWholeFile(absolute, file)) return decoded;
    // The decoder takes a stream, and seeks in it.
    std::istringstream in(std::string(file.data(), file.size()));
    const image::LinearImage image = image::ImageDecoder::decode(in, absolute);
    if (!image.isValid()) return decoded;
    decoded.width = static_cast<int>(image.getWidth());
    decoded.height = static_cast<int>(image.getHeight());
    decoded.channels = static_cast<int>(image.getChannels());
    // Widened before multiplying: 32768 x 16384 x 3 channels x 4 bytes is 6,442,450,944, far past
    // what an int holds.
    const size_t bytes = size_t(decoded.width) * size_t(decoded.height) * size_t(decoded.channels) * sizeof(float);
    // The LinearImage frees its pixels when this function returns, while the engine reads them
    // later, so they move to a block of their own.
    decoded.pixels = static_cast<float*>(std::malloc(bytes > 0 ? bytes : 1));
    std::memcpy(decoded.pixels, image.getPixelRef(), bytes);
    decoded.release = FreeBlock;
    return decoded;
}

// A file's bytes for stb, which counts them in an int: a larger file is no image it could decode.
struct StbFile {
    vokra::DynamicArray<char> bytes;

    bool Read(const std::string& path) {
        // The upper bound also makes the cast in Size() lossless.
        return ReadWholeFile(path, bytes) && !bytes.empty() && bytes.size() <= size_t(INT_MAX);
    }
    // Points into bytes, so the StbFile has to live until stb has finished decoding.
    const stbi_uc* Data() const { return reinterpret_cast<const stbi_uc*>(bytes.data()); }
    int Size() const { return static_cast<int>(bytes.size()); }
};

// The channel count is the file's; the pixels always come as three floats.
DecodedImage DecodeWithStb(const std::string& absolute) {
    DecodedImage decoded;
    StbFile file;
    // The data is checked against its size before stb decodes it; a refusal looks to the caller
    // like any failed decode, with null pixels.
    if (!file.Read(absolute) || !detail::RadianceDataFits(file.Data(), file.bytes.size())) return decoded;
    decoded.pixels = stbi_loadf_from_memory(file.Data(), file.Size(), &decoded.width, &decoded.height,
                                            &decoded.channels, 3);
    // Set even when stb returned null, which does no harm because Release looks at pixels first.
    decoded.release = FreeStb;
    return decoded;
}

// For the paths that give up before the engine has taken the pixels. Clearing the pointer makes a
// second call do nothing.
void Release(DecodedImage& decoded) {
    if (decoded.pixels != nullptr) decoded.release(decoded.pixels, 0, nullptr);
    decoded.pixels = nullptr;
}

// Irradiance over pi, the colour a white diffuse surface facing each texel's direction shows.
Texture* MakeFogTexture(filament::Engine& engine, const detail::Harmonics& radiance) {
    Texture* texture = Texture::Builder()
                           .width(kFogSize)
                           .height(kFogSize)
                           .levels(static_cast<uint8_t>(std::log2(kFogSize) + 1))
                           .format(Texture::InternalFormat::R11F_G11F_B10F)
                           .sampler(Texture::Sampler::SAMPLER_CUBEMAP)
                           .usage(Texture::Usage::UPLOADABLE | Texture::Usage::SAMPLEABLE)
                           .build(engine);
    // 32 x 32 x 3 = 3,072 floats a face, or 12,288 bytes, and 73,728 bytes for the six faces.
    const size_t faceFloats = size_t(kFogSize) * kFogSize * 3;
    const size_t bytes = faceFloats * 6 * sizeof(float);
    auto* block = static_cast<float*>(std::malloc(bytes));
    for (int face = 0; face < 6; ++face) {
        for (uint32_t j = 0; j < kFogSize; ++j) {
            for (uint32_t i = 0; i < kFogSize; ++i) {
                const float3 colour = detail::IrradianceOverPi(radiance, detail::CubeFaceDirection(face, i, j, kFogSize));
                // Faces follow one another, each row by row. Face 1, row 2, column 3 starts at
                // float 3072 + (2 x 32 + 3) x 3 = 3273.
                float* texel = block + face * faceFloats + (size_t(j) * kFogSize + i) * 3;
                texel[0] = colour.x;
                texel[1] = colour.y;
                texel[2] = colour.z;
            }
        }
    }
    // The block is the engine's from here and must not be touched again. The face offset is in
    // bytes and has to agree with the face stride used in the loop above.
    texture->setImage(engine, 0,
                      Texture::PixelBufferDescriptor(block, bytes, Texture::Format::RGB, Texture::Type::FLOAT, 1, 0,
                                                     0, 0, FreeBlock),
                      Texture::FaceOffsets(faceFloats * sizeof(float)));
    // The smaller levels are made from level 0, so this has to follow its upload.
    texture->generateMipmaps(engine);
    return texture;
}

std::unique_ptr<image::KtxBundle> ReadKtx1(const std::string& file) {
    vokra::DynamicArray<char> bytes;
    // The limit keeps the narrowing to uint32_t below from cutting the size short.
    if (!ReadWholeFile(file, bytes) || bytes.empty() || bytes.size() > size_t(UINT32_MAX)) return nullptr;
    // The structure is checked before KtxBundle parses the same bytes.
    if (!detail::IsWellFormedKtx1(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return nullptr;
    return std::make_unique<image::KtxBundle>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              static_cast<uint32_t>(bytes.size()));
}

// Reads nine lines such as (0.5,0.4,0.3), one RGB coefficient each, for three bands of harmonics.
// Blank lines are not skipped but fail, and so does a file with fewer lines. The coefficients are
// written as they are read, so after false the first ones may already have changed.
bool ReadHarmonicsText(const utils::Path& file, float3* sh) {
    vokra::DynamicArray<char> bytes;
    if (!ReadWholeFile(file.getPath(), bytes)) return false;
    std::istringstream in(std::string(bytes.data(), bytes.size()));
    std::string line;
    for (int i = 0; i < 9; ++i) {
        if (!std::getline(in, line)) return false;
        if (std::sscanf(line.c_str(), "(%f,%f,%f)", &sh[i].x, &sh[i].y, &sh[i].z) != 3) return false;
    }
    return true;
}

// Level sizes halve from level 0, down to 1.
size_t ExpectedLevelSize(const Texture* texture, size_t level) {
    // A 256 texel cube has 32 texels at level 3. A shift past the last bit would give 0, which the
    // lower bound turns into 1.
    return std::max<size_t>(1, texture->getWidth(0) >> level);
}

// One mip level of a cube map from six packed-float face images; level 0 makes the texture.
bool LoadCubemapLevel(filament::Engine& engine, Texture** slot, const utils::Path& directory, size_t level,
                      const std::string& prefix) {
    // The first face is opened ahead of the others because its size sets the size of the texture,
    // or is compared with it, and the size of the block. The loop below decodes it again with the
    // rest.
    const std::string first = prefix + "px.rgb32f";
    const utils::Path firstFile = directory + first;
    if (!firstFile.exists()) {
        VOKRA_LOG_ERROR("[IBL] The face %s does not exist", first.c_str());
        return false;
    }
    int width = 0, height = 0, channels = 0;
    StbFile firstImage;
    // Only the image's header is needed here, for its dimensions.
    if (!firstImage.Read(firstFile.getPath()) ||
        !stbi_info_from_memory(firstImage.Data(), firstImage.Size(), &width, &height, &channels)) {
        VOKRA_LOG_ERROR("[IBL] Could not decode face %s", first.c_str());
        return false;
    }
    if (width != height) {
        VOKRA_LOG_ERROR("[IBL] Cubemap face width != height");
        return false;
    }
    const size_t size = static_cast<size_t>(width);
    if (level == 0) {
        // With a prefix the texture gets a full chain: 256 texels give floor(8) + 1 = 9 levels. An
        // empty prefix marks the skybox, which has one level. The slot is filled before the faces
        // are decoded, so it can hold a texture even when this call returns false.
        const size_t levels = prefix.empty() ? 1 : static_cast<size_t>(std::floor(std::log2(double(size)))) + 1;
        *slot = Texture::Builder()
                    .width(static_cast<uint32_t>(size))
                    .height(static_cast<uint32_t>(size))
                    .levels(static_cast<uint8_t>(levels))
                    .format(Texture::InternalFormat::R11F_G11F_B10F)
                    .sampler(Texture::Sampler::SAMPLER_CUBEMAP)
                    .build(engine);
    } else if (size != ExpectedLevelSize(*slot, level)) {
        const size_t expected = ExpectedLevelSize(*slot, level);
        VOKRA_LOG_ERROR("[IBL] Face %s has a wrong size %d x %d, instead of %zu x %zu", first.c_str(), width, height,
                        expected, expected);
        return false;
    }
    // Four bytes a texel: the three packed floats share one 32-bit word, which the file stores as
    // four 8-bit channels.
    const size_t faceBytes = size * size * 4;
    auto* block = static_cast<uint8_t*>(std::malloc(faceBytes * 6));
    for (int face = 0; face < 6; ++face) {
        const std::string name = prefix + kFaces[face] + ".rgb32f";
        const utils::Path file = directory + name;
        bool ok = false;
        if (!file.exists()) {
            VOKRA_LOG_ERROR("[IBL] The face %s does not exist", name.c_str());
        } else {
            int w = 0, h = 0, c = 0;
            StbFile image;
            stbi_uc* pixels =
                image.Read(file.getPath()) ? stbi_load_from_memory(image.Data(), image.Size(), &w, &h, &c, 4) : nullptr;
            // c is the file's own channel count, although stb always delivers four here. In a file
            // with three, the fourth byte would be stb's filler and not part of the packed word.
            if (pixels == nullptr || c != 4) {
                VOKRA_LOG_ERROR("[IBL] Could not decode face %s", name.c_str());
            } else if (size_t(w) != size || size_t(h) != size) {
                VOKRA_LOG_ERROR("[IBL] Face %s has a wrong size %d x %d, instead of %zu x %zu", name.c_str(), w, h,
                                size, size);
            } else {
                std::memcpy(block + face * faceBytes, pixels, faceBytes);
                ok = true;
            }
            // Also reached with null pixels, which stb passes on to free without effect.
            stbi_image_free(pixels);
        }
        if (!ok) {
            // The block is still ours until setImage, so one bad face has to free it before the
            // whole level is given up.
            std::free(block);
            return false;
        }
    }
    (*slot)->setImage(engine, level,
                      Texture::PixelBufferDescriptor(block, faceBytes * 6, Texture::Format::RGB,
                                                     Texture::Type::UINT_10F_11F_11F_REV, 1, 0, 0, 0, FreeBlock),
                      Texture::FaceOffsets(faceBytes));
    return true;
}

}  // namespace

IBL::IBL(filament::Engine* engine, const std::string& name, const vokra::Path& path)
    : Resource(engine, name, path, ResourceType::IBL) {}

// The light and the skybox go before the textures they sample. The null tests cover an object that
// was never loaded or only partly. The engine has to outlive this object.
IBL::~IBL() {
    if (_indirectLight != nullptr) _engine->destroy(_indirectLight);
    if (_reflections != nullptr) _engine->destroy(_reflections);
    if (_skybox != nullptr) _engine->destroy(_skybox);
    if (_skyboxTexture != nullptr) _engine->destroy(_skyboxTexture);
    if (_fogTexture != nullptr) _engine->destroy(_fogTexture);
}

// Call it once _reflections and _skyboxTexture are set, and _sphericalHarmonics too when
// withIrradiance is true.
void IBL::BuildLightAndSkybox(bool withIrradiance) {
    filament::IndirectLight::Builder light;
    light.reflections(_reflections).intensity(kIntensity);
    // Three bands mean 3 x 3 = 9 coefficients, the number ReadHarmonicsText reads.
    if (withIrradiance) light.irradiance(3, _sphericalHarmonics);
    _indirectLight = light.build(*_engine);
    _skybox = filament::Skybox::Builder().environment(_skyboxTexture).showSun(true).build(*_engine);
}

bool IBL::LoadFromEquirect(const vokra::Path& path) {
    const utils::Path file(path.ToString());
    if (!file.exists()) return false;
    const std::string absolute = file.getAbsolutePath().getPath();
    DecodedImage decoded = file.getExtension() == "exr" ? DecodeExr(absolute) : DecodeWithStb(absolute);
    // The upload below counts three floats a texel, so an EXR with another channel count would not
    // match its buffer size. For stb images the file's own count has to be 3 as well.
    if (decoded.pixels == nullptr || decoded.channels != 3) {
        VOKRA_LOG_ERROR("[IBL] Could not decode image: %s", absolute.c_str());
        Release(decoded);
        return false;
    }
    // An equirectangular map spans 360 by 180 degrees, so 2048 x 1024 passes and 2048 x 2048 does
    // not.
    if (decoded.width != 2 * decoded.height) {
        VOKRA_LOG_ERROR("[IBL] Not an equirectangular image: %s", absolute.c_str());
        Release(decoded);
        return false;
    }
    // This Filament has no irradiance filter: the fog's irradiance comes from the image's
    // harmonics, taken before the pixels go to the engine.
    const detail::Harmonics radiance =
        detail::ProjectEquirect(decoded.pixels, static_cast<uint32_t>(decoded.width), static_cast<uint32_t>(decoded.height));

    // 0xff levels is more than any size has; Filament cuts it to the full chain, which the
    // conversion to a cube map requires.
    Texture* equirect = Texture::Builder()
                            .width(static_cast<uint32_t>(decoded.width))
                            .height(static_cast<uint32_t>(decoded.height))
                            .levels(0xff)
                            .format(Texture::InternalFormat::R11F_G11F_B10F)
                            .sampler(Texture::Sampler::SAMPLER_2D)
                            .usage(Texture::Usage::UPLOADABLE | Texture::Usage::SAMPLEABLE)
                            .build(*_engine);
    const size_t bytes = size_t(decoded.width) * size_t(decoded.height) * 3 * sizeof(float);
    equirect->setImage(*_engine, 0,
                       Texture::PixelBufferDescriptor(decoded.pixels, bytes, Texture::Format::RGB,
                                                      Texture::Type::FLOAT, 1, 0, 0, 0, decoded.release));
    // The engine now owns the pixels and frees them through decoded.release; clearing the pointer
    // rules out a second free.
    decoded.pixels = nullptr;

    // Declared before the two filters that use it, so that it is destroyed after them.
    IBLPrefilterContext context(*_engine);
    IBLPrefilterContext::EquirectangularToCubemap toCubemap(context);
    IBLPrefilterContext::SpecularFilter specular(context);
    // The cube map made here is both the skybox's texture and the input of the specular filter, so
    // the equirectangular texture can go as soon as the conversion has been issued.
    _skyboxTexture = toCubemap(equirect);
    _engine->destroy(equirect);
    _reflections = specular(_skyboxTexture);
    _fogTexture = MakeFogTexture(*_engine, radiance);
    BuildLightAndSkybox(false);
    return true;
}

// Needs both files. No failure here is logged: false just lets LoadFromDirectory go on to the face
// images.
bool IBL::LoadFromKtx(const std::string& prefix) {
    const std::string iblFile = prefix + "_ibl.ktx";
    const std::string skyboxFile = prefix + "_skybox.ktx";
    if (!utils::Path(iblFile).exists() || !utils::Path(skyboxFile).exists()) return false;
    std::unique_ptr<image::KtxBundle> iblBundle = ReadKtx1(iblFile);
    std::unique_ptr<image::KtxBundle> skyboxBundle = ReadKtx1(skyboxFile);
    if (iblBundle == nullptr || skyboxBundle == nullptr) return false;
    // Filament's texture builder ends the process on a format the device lacks.
    for (const image::KtxBundle* bundle : {iblBundle.get(), skyboxBundle.get()}) {
        if (!Texture::isTextureFormatSupported(*_engine, image::ktx::toTextureFormat(bundle->getInfo()))) return false;
    }
    // Has to come before the bundle is released to the reader below. Up to this point no texture
    // exists, so every earlier return leaves the texture members as they were.
    if (!iblBundle->getSphericalHarmonics(_sphericalHarmonics)) return false;
    _hasSphericalHarmonics = true;
    // The reader owns each bundle from here and frees it once uploaded.
    _skyboxTexture = image::ktx::createTexture(_engine, skyboxBundle.release(), false);
    _reflections = image::ktx::createTexture(_engine, iblBundle.release(), false);
    BuildLightAndSkybox(false);
    return true;
}

bool IBL::LoadFromDirectory(const vokra::Path& path) {
    const utils::Path directory(path.ToString());
    // The files carry the directory's own name: for a directory studio they are
    // studio/studio_ibl.ktx and studio/studio_skybox.ktx.
    if (LoadFromKtx((directory + directory.getName()).getPath())) return true;
    const utils::Path harmonics = directory + "sh.txt";
    // Without readable harmonics the face images are not tried at all.
    if (!harmonics.exists() || !ReadHarmonicsText(harmonics, _sphericalHarmonics)) return false;
    _hasSphericalHarmonics = true;
    // Level 0 goes first because it creates _reflections, whose level count and width the loop
    // below relies on.
    if (!LoadCubemapLevel(*_engine, &_reflections, directory, 0, "m0_")) return false;
    // A cube 256 texels wide has 9 levels, so this runs from 1 to 8 with the prefixes m1_ to m8_,
    // and level 3 starts with m3_px.rgb32f.
    for (size_t level = 1; level < _reflections->getLevels(); ++level) {
        // Built by appending: GCC 12 takes a literal put in front of a temporary string for a
        // copy of impossible length (-Wstringop-overflow) once it is inlined here.
        std::string prefix = "m";
        prefix += std::to_string(level);
        prefix += '_';
        LoadCubemapLevel(*_engine, &_reflections, directory, level, prefix);
    }
    // The skybox faces have no prefix, so the first is px.rgb32f.
    if (!LoadCubemapLevel(*_engine, &_skyboxTexture, directory, 0, "")) return false;
    // The coefficients from sh.txt serve as the irradiance here, unlike in the other two loaders,
    // which pass false.
    BuildLightAndSkybox(true);
    return true;
}

}  // namespace vokra_renderer
