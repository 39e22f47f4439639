#pragma once

namespace ImGuios::detail {

// Whether a GL renderer's name is one of Mesa's software rasterisers (llvmpipe, softpipe,
// swrast): there every pixel a frame touches, and every sample of a multisampled window at each
// present, costs CPU time.
bool IsSoftwareRendererName(const char* renderer);

// Whether the display's GLX renders in software, asked before any window or context exists
// (GLX_MESA_query_renderer); false when the display's GLX cannot tell. Kept apart because the
// X11 headers define macros that clash with ordinary names.
bool DisplayRendersInSoftware();

}  // namespace ImGuios::detail
