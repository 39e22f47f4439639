#pragma once

// The pixel size that a PNG or JPEG image declares, read from its header without decoding it: what
// a decoder allocates for the image before it finds whether the data holds that many pixels.

#include <cstddef>
#include <cstdint>

namespace vokra_renderer {

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The width and height of the IHDR chunk of a PNG image (after an optional CgBI chunk, as stb_image
// takes it), or of the first frame header (SOFn) of a JPEG image; false when the bytes are
// neither, or end before the size.
bool ReadImageSize(const uint8_t* bytes, size_t size, ImageSize& out);

}  // namespace vokra_renderer
