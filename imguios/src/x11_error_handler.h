#pragma once

namespace ImGuios::detail {

// Makes every X11 error a printed, non-fatal event. Kept apart from the GLFW code because the X11
// headers define macros (None, Success, Bool, ...) that clash with ordinary names.
void InstallX11ErrorHandler();

}  // namespace ImGuios::detail
