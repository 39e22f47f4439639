#include "x11_error_handler.h"

#include <X11/Xlib.h>

#include <iostream>

namespace ImGuios {

// Xlib's default handler ends the process on any error; a stray error from the driver or a
// shared context must not take the debugger down.
int OnX11Error(Display*, XErrorEvent*) {
    std::cerr << "[ImGuiOS] X11 error (non-fatal, suppressed)\n";
    return 0;
}

namespace detail {

void InstallX11ErrorHandler() { XSetErrorHandler(&OnX11Error); }

}  // namespace detail
}  // namespace ImGuios
