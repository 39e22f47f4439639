#pragma once

#include <cstdint>
#include <string>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/span.h"

namespace vokra_renderer {

// Writes an 8-bit image as a PNG file, replacing it: height rows, top row first, of width pixels
// of channels bytes each (1 grey, 3 RGB, 4 RGBA), rows directly one after another. Does nothing
// when the error already holds a failure; records bad arguments before touching any file, an
// image too large for the encoder's 32-bit sizes, and any failure to open, write or close.
void WritePng(const std::string& path, int32_t width, int32_t height, int32_t channels,
              vokra::Span<const uint8_t> pixels, vokra::Error& error);

}  // namespace vokra_renderer
