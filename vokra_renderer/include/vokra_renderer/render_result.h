#pragma once

#include <cstdint>
#include <vector>

namespace vokra_renderer {

// How RenderAndReadback pipelines its read-backs: at once, one call late, or three calls late.
enum class PipelineMode : uint8_t { Synchronous = 0, DoubleBuffered = 1, TripleBuffered = 2 };

// One read-back image: width x height x 4 bytes of 8-bit RGBA, rows in the order Filament's
// read-back delivers them. An empty result has no pixels and a size of 0 x 0.
struct RenderResult {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    int channels = 4;
    // True only when the pixels were rendered and read back by the call (or ring slot) that
    // produced them; a frame that was not rendered never hands out its target's old contents
    // as valid.
    bool valid = false;
};

}  // namespace vokra_renderer
