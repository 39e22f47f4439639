/*
 * Asks the X server for the core keyboard's repeat times and turns milliseconds into seconds: 500
 * and 40 become 0.5 and 0.04.
 */
#include "x11_key_repeat.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/XKBlib.h>

namespace ImGuios::detail {

std::optional<KeyRepeat> ReadX11KeyRepeat() {
    Display* display = glfwGetX11Display();
    if (display == nullptr) return std::nullopt;
    unsigned int delayMs = 0;
    unsigned int intervalMs = 0;
    // A zero time counts as no answer, so a KeyRepeat returned from here holds two positive
    // numbers.
    if (XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delayMs, &intervalMs) != True || delayMs == 0 || intervalMs == 0) {
        return std::nullopt;
    }
    return KeyRepeat{static_cast<float>(delayMs) / 1000.0f, static_cast<float>(intervalMs) / 1000.0f};
}

}  // namespace ImGuios::detail
