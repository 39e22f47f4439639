#include "image_header.h"

#include <cstring>

namespace vokra_renderer {
namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool ReadPngSize(const uint8_t* bytes, size_t size, ImageSize& out) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(bytes, kSignature, 8) != 0) return false;
    // Chunks of a length, a type, the data and a checksum; Apple's CgBI chunk may come first.
    for (size_t at = 8; size - at >= 8;) {
        const uint32_t length = BigEndian32(bytes + at);
        const uint8_t* type = bytes + at + 4;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length < 8 || size - at - 8 < 8) return false;
            out.width = BigEndian32(bytes + at + 8);
            out.height = BigEndian32(bytes + at + 12);
            return true;
        }
        if (std::memcmp(type, "CgBI", 4) != 0 || size - at - 8 < uint64_t{length} + 4) return false;
        at += 12 + size_t{length};
    }
    return false;
}

// Frame headers: every SOFn marker but DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: TEM, the restart markers and SOI.
bool StandsAlone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); }

bool ReadJpegSize(const uint8_t* bytes, size_t size, ImageSize& out) {
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    size_t at = 2;
    while (at < size) {
        // Bytes between segments are skipped, as stb_image's scan for the next marker does, and so
        // are the fill bytes in front of a marker.
        if (bytes[at] != 0xFF) {
            ++at;
            continue;
        }
        while (at < size && bytes[at] == 0xFF) ++at;
        if (at >= size) return false;
        const uint8_t marker = bytes[at++];
        if (marker == 0x00 || StandsAlone(marker)) continue;
        // The image data (SOS) or its end come after the frame header in any image a decoder takes.
        if (marker == 0xDA || marker == 0xD9 || size - at < 2) return false;
        const uint16_t length = BigEndian16(bytes + at);
        if (IsFrameHeader(marker)) {
            // Length, sample precision, number of lines, samples per line.
            if (length < 7 || size - at < 7) return false;
            out.height = BigEndian16(bytes + at + 3);
            out.width = BigEndian16(bytes + at + 5);
            return true;
        }
        if (length < 2) return false;
        at += length;
    }
    return false;
}

}  // namespace

bool ReadImageSize(const uint8_t* bytes, size_t size, ImageSize& out) {
    return ReadPngSize(bytes, size, out) || ReadJpegSize(bytes, size, out);
}

}  // namespace vokra_renderer
