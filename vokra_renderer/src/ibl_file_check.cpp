/*
 * Judges from the bytes alone whether an image-based-lighting file may go on to its reader. The
 * KTX check turns the header's format into bytes per texel or block, checks the key/value block,
 * then walks levels and images with one running offset, returning false at the first thing that
 * does not fit. The Radiance check lets stb_image parse the size and compares the bytes after the
 * header with the least that size can take. Sizes from the file are widened to 64 bits before they
 * are added or multiplied, and no state is kept between calls.
 */
#include "ibl_file_check.h"

#include <image/KtxBundle.h>
#include <image/KtxUtility.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

namespace vokra_renderer::detail {
namespace {

using image::KtxBundle;

// The 12-byte identifier and thirteen 4-byte words; the last word, at offset 60, is the size of
// the key/value block that follows.
constexpr size_t kHeader = 64;
constexpr uint32_t kMaxSide = 65536;

// Copies instead of casting, because bytes + offset need not be aligned for a uint32_t. The caller
// must already know that four bytes are there. The value comes out in the machine's own byte
// order.
uint32_t Word(const uint8_t* bytes, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, bytes + offset, sizeof(word));
    return word;
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. In 64 bits a length of 0xFFFFFFFF
// becomes 0x100000000 instead of wrapping to 0.
uint64_t Padded(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Each entry a size word and that many bytes inside the block, its key ending in a NUL there.
bool KeyValuesFit(const uint8_t* bytes, uint64_t at, uint64_t end) {
    while (at < end) {
        if (end - at < 4) return false;
        const uint64_t length = Word(bytes, static_cast<size_t>(at));
        at += 4;
        // Compared with what is left, so no sum can overflow; the test above guarantees that at
        // has not passed end.
        if (length > end - at) return false;
        // An entry of length 0 fails here too, since it has no room for a NUL.
        if (std::memchr(bytes + at, 0, static_cast<size_t>(length)) == nullptr) return false;
        // The padding of the last entry may carry at past end; that ends the loop and is accepted,
        // as the caller goes on from the end of the block and not from here.
        at += Padded(length);
    }
    return true;
}

// The footprint of one unit of pixel data: width x height texels stored in the given number of
// bytes. Uncompressed formats use a 1 x 1 block, so one formula serves both kinds.
struct Block {
    uint32_t format, width, height, bytes;
};

// Block sizes of the compressed formats the KTX reader knows.
const Block kBlocks[] = {
    {KtxBundle::RGB_S3TC_DXT1, 4, 4, 8},          {KtxBundle::RGBA_S3TC_DXT1, 4, 4, 8},
    {KtxBundle::RGBA_S3TC_DXT3, 4, 4, 16},        {KtxBundle::RGBA_S3TC_DXT5, 4, 4, 16},
    {KtxBundle::RGBA_ASTC_4x4, 4, 4, 16},         {KtxBundle::RGBA_ASTC_5x4, 5, 4, 16},
    {KtxBundle::RGBA_ASTC_5x5, 5, 5, 16},         {KtxBundle::RGBA_ASTC_6x5, 6, 5, 16},
    {KtxBundle::RGBA_ASTC_6x6, 6, 6, 16},         {KtxBundle::RGBA_ASTC_8x5, 8, 5, 16},
    {KtxBundle::RGBA_ASTC_8x6, 8, 6, 16},         {KtxBundle::RGBA_ASTC_8x8, 8, 8, 16},
    {KtxBundle::RGBA_ASTC_10x5, 10, 5, 16},       {KtxBundle::RGBA_ASTC_10x6, 10, 6, 16},
    {KtxBundle::RGBA_ASTC_10x8, 10, 8, 16},       {KtxBundle::RGBA_ASTC_10x10, 10, 10, 16},
    {KtxBundle::RGBA_ASTC_12x10, 12, 10, 16},     {KtxBundle::RGBA_ASTC_12x12, 12, 12, 16},
    {KtxBundle::SRGB8_ALPHA8_ASTC_4x4, 4, 4, 16}, {KtxBundle::SRGB8_ALPHA8_ASTC_5x4, 5, 4, 16},
    {KtxBundle::SRGB8_ALPHA8_ASTC_5x5, 5, 5, 16}, {KtxBundle::SRGB8_ALPHA8_ASTC_6x5, 6, 5, 16},
    {KtxBundle::SRGB8_ALPHA8_ASTC_6x6, 6, 6, 16}, {KtxBundle::SRGB8_ALPHA8_ASTC_8x5, 8, 5, 16},
    {KtxBundle::SRGB8_ALPHA8_ASTC_8x6, 8, 6, 16}, {KtxBundle::SRGB8_ALPHA8_ASTC_8x8, 8, 8, 16},
    {KtxBundle::SRGB8_ALPHA8_ASTC_10x5, 10, 5, 16}, {KtxBundle::SRGB8_ALPHA8_ASTC_10x6, 10, 6, 16},
    {KtxBundle::SRGB8_ALPHA8_ASTC_10x8, 10, 8, 16}, {KtxBundle::SRGB8_ALPHA8_ASTC_10x10, 10, 10, 16},
    {KtxBundle::SRGB8_ALPHA8_ASTC_12x10, 12, 10, 16}, {KtxBundle::SRGB8_ALPHA8_ASTC_12x12, 12, 12, 16},
    {KtxBundle::R11_EAC, 4, 4, 8},                {KtxBundle::SIGNED_R11_EAC, 4, 4, 8},
    {KtxBundle::RG11_EAC, 4, 4, 16},              {KtxBundle::SIGNED_RG11_EAC, 4, 4, 16},
    {KtxBundle::RGB8_ETC2, 4, 4, 8},              {KtxBundle::SRGB8_ETC2, 4, 4, 8},
    {KtxBundle::RGB8_ALPHA1_ETC2, 4, 4, 8},       {KtxBundle::SRGB8_ALPHA1_ETC, 4, 4, 8},
    {KtxBundle::RGBA8_ETC2_EAC, 4, 4, 16},        {KtxBundle::SRGB8_ALPHA8_ETC2_EAC, 4, 4, 16},
};

// What one texel (or one block of texels) takes as the upload reads it; false for a format the
// reader would hand the engine as an unknown enumerator.
bool TexelLayout(const image::KtxInfo& info, Block& layout) {
    using namespace filament::backend;
    // All bits set is the converter's mark for a format it does not know.
    if (static_cast<uint16_t>(image::ktx::toTextureFormat(info)) == 0xffff) return false;
    if (image::ktx::isCompressed(info)) {
        const Block* found = std::find_if(std::begin(kBlocks), std::end(kBlocks),
                                          [&](const Block& b) { return b.format == info.glInternalFormat; });
        // A compressed format missing from the table is refused, because its level sizes could not
        // be worked out.
        if (found == std::end(kBlocks)) return false;
        layout = *found;
        return true;
    }
    const PixelDataFormat format = image::ktx::toPixelDataFormat(info);
    const PixelDataType type = image::ktx::toPixelDataType(info);
    if (static_cast<uint8_t>(format) == 0xff || static_cast<uint8_t>(type) == 0xff) return false;
    uint32_t channels = 0;
    switch (format) {
        case PixelDataFormat::R: channels = 1; break;
        case PixelDataFormat::RG: channels = 2; break;
        case PixelDataFormat::RGB: channels = 3; break;
        case PixelDataFormat::RGBA: channels = 4; break;
        // Any other channel layout is refused, so that no size is guessed for it.
        default: return false;
    }
    uint32_t component = 0;
    switch (type) {
        case PixelDataType::UBYTE: component = 1; break;
        case PixelDataType::USHORT:
        case PixelDataType::HALF: component = 2; break;
        case PixelDataType::FLOAT: component = 4; break;
        // The three channels share one packed 32-bit word, so a texel takes 4 bytes, not 3 x 4.
        case PixelDataType::UINT_10F_11F_11F_REV:
            channels = 1;
            component = 4;
            break;
        default: return false;
    }
    layout = {info.glInternalFormat, 1, 1, channels * component};
    return true;
}

// Counts the halvings down to 1, plus the full-size level: 256 gives 9. The largest accepted side,
// 65536, gives 17, which keeps the shifts by level below the 32 bits of the sides.
uint32_t LevelCount(uint32_t side) {
    uint32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

}  // namespace

bool IsWellFormedKtx1(const uint8_t* bytes, size_t size) {
    static const uint8_t kMagic[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
    // The size test comes first: it lets the identifier and every header word be read without
    // further checks.
    if (size < kHeader || std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0) return false;
    // Reads as this value when the file's byte order is the machine's; a swapped file would give
    // wrong values from Word everywhere else.
    if (Word(bytes, 12) != 0x04030201) return false;
    image::KtxInfo info{};
    info.glType = Word(bytes, 16);
    info.glFormat = Word(bytes, 24);
    info.glInternalFormat = Word(bytes, 28);
    const uint32_t width = Word(bytes, 36), height = Word(bytes, 40), depth = Word(bytes, 44);
    // A stored count of 0 means one here, for array elements as for levels, so the loops below run
    // at least once.
    const uint32_t arrays = std::max(1u, Word(bytes, 48));
    const uint32_t faces = Word(bytes, 52);
    const uint32_t levels = std::max(1u, Word(bytes, 56));
    if ((faces != 1 && faces != 6) || arrays > 2048 || depth > 1) return false;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || (faces == 6 && width != height)) return false;
    if (levels > LevelCount(std::max(width, height))) return false;
    Block layout{};
    if (!TexelLayout(info, layout)) return false;
    const uint64_t keyValueEnd = kHeader + uint64_t(Word(bytes, 60));
    // The end must be checked against the file first, because KeyValuesFit reads up to it without
    // knowing the file's size.
    if (keyValueEnd > size || !KeyValuesFit(bytes, kHeader, keyValueEnd)) return false;
    uint64_t offset = keyValueEnd;
    for (uint32_t level = 0; level < levels; ++level) {
        // Also catches an offset that the padding of the previous level's last image pushed past
        // the end.
        if (offset + 4 > size) return false;
        const uint64_t imageSize = Word(bytes, static_cast<size_t>(offset));
        const uint64_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
        // Partial blocks count as whole ones: 10 x 10 texels in 4 x 4 blocks make 3 x 3 = 9
        // blocks, or 72 bytes at 8 bytes a block.
        const uint64_t texels = ((w + layout.width - 1) / layout.width) * ((h + layout.height - 1) / layout.height);
        if (imageSize < texels * layout.bytes) return false;
        offset += 4;
        for (uint64_t image = 0; image < uint64_t{arrays} * faces; ++image) {
            // The first test keeps size - offset from wrapping when padding has run past the end.
            // Padding missing after the very last image is accepted, as nothing is read after it.
            if (offset > size || imageSize > size - offset) return false;
            offset += Padded(imageSize);
        }
    }
    return true;
}

bool RadianceDataFits(const uint8_t* bytes, size_t size) {
    // stb_image takes lengths as int. True here means only that this check has no objection.
    if (size > size_t(INT_MAX)) return true;
    const int length = static_cast<int>(size);
    if (!stbi_is_hdr_from_memory(bytes, length)) return true;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) return true;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const size_t headerEnd = text.find("\n\n");
    // The header ends at an empty line and the resolution line follows it, so the pixel data
    // starts after the next newline.
    const size_t sizeLineEnd = headerEnd == std::string_view::npos ? headerEnd : text.find('\n', headerEnd + 2);
    if (sizeLineEnd == std::string_view::npos) return true;
    const uint64_t w = static_cast<uint64_t>(width);
    // Widths outside 8 to 32767 are stored flat, 4 bytes a pixel. Otherwise the least is a 4-byte
    // marker and 2 bytes a run in 4 channels: 1024 pixels need 9 runs, so 4 + 8 * 9 = 76 bytes.
    const uint64_t scanline = (w < 8 || w >= 32768) ? 4 * w : 4 + 8 * ((w + 126) / 127);
    return text.size() - (sizeLineEnd + 1) >= scanline * static_cast<uint64_t>(height);
}

}  // namespace vokra_renderer::detail
