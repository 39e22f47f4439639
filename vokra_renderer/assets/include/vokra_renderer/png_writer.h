#pragma once

#include <cstdint>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/span.h"
#include "vokra_renderer/path.h"

namespace vokra_renderer {

// Writes an 8-bit image as a PNG file, replacing it: height rows, top row first, of width pixels
// of channels bytes each (1 grey, 3 RGB, 4 RGBA), rows directly one after another. Does nothing
// when the error already holds a failure; records bad arguments before touching any file, an
// image too large for the encoder's 32-bit sizes, a folder that does not exist, and any failure
// to write the file. The file is written as vokra::WriteFile writes: complete or not at all, and
// a FIFO without a reader fails at once instead of waiting for one.
void WritePng(const vokra::Path& path, int32_t width, int32_t height, int32_t channels,
              vokra::Span<const uint8_t> pixels, vokra::Error& error);

}  // namespace vokra_renderer
