#pragma once

#include <cstdint>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"

namespace vokra::test {

// Renders one frame through the whole graphics stack (Filament over OpenGL, with one of the
// renderer's own materials) and reads it back, so a machine can be shown to render before any
// test of something larger on it.
//
// A Filament engine with the OpenGL backend is created on a context shared with sharedGlContext
// (a GLX context, or null for none) and draws, without post-processing, one triangle of
// triangleColor over clearColor (linear RGB in [0, 1]) into a width x height off-screen swap
// chain. The triangle's corners are (-0.75, 0.75), (0.75, 0.75) and (0, -0.5) in normalised
// device coordinates: it covers the centre and the upper middle of the image and leaves its
// corners and its lower middle to the clear colour. Returns width x height RGBA8 pixels, top row
// first, all opaque (the swap chain has no alpha); empty on failure. Each side may be 1 to 4096
// pixels.
vokra::DynamicArray<uint8_t> RenderSmokeTriangle(void* sharedGlContext, uint32_t width, uint32_t height,
                                                 const vokra::NdArray<float, 3>& clearColor,
                                                 const vokra::NdArray<float, 3>& triangleColor,
                                                 vokra::Error& error);

}  // namespace vokra::test
