#pragma once

// Image-based-lighting files on their way to the readers that trust them. Filament's KTX reader
// (image::KtxBundle) and texture upload trust every size in the file: the bundle walks the
// key/value entries and images by their own sizes, and the upload reads as many bytes as width,
// height and format say, whatever imageSize holds. stb_image makes a Radiance image whole before
// it reads a pixel, and decodes one that ends early as black.

#include <cstddef>
#include <cstdint>

namespace vokra_renderer::detail {

// Whether the bytes are a KTX 1 file that the bundle and the upload read inside its bytes: the
// header (identifier, little-endian, a 2D image or cube map of 1 to 65536 texels a side, square
// when a cube map, no more levels than its size has, a pixel format and type the upload knows),
// every key/value entry inside the key/value block with its key terminated there, and every
// image inside the file and at least as large as its level's texels in that format.
bool IsWellFormedKtx1(const uint8_t* bytes, size_t size);

// False for a Radiance HDR file whose header is followed by fewer bytes than its size takes
// run-length encoded (a scanline marker and, per channel, two bytes for every run of up to 127
// pixels); true for any other file, which stb_image judges itself.
bool RadianceDataFits(const uint8_t* bytes, size_t size);

}  // namespace vokra_renderer::detail
