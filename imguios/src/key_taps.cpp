/*
 * Stands in front of the window's previous key callback and delays a release whose press arrived
 * since the last BeginFrame. OnKey notes presses and holds such releases back; BeginFrame hands
 * them on and starts a new note.
 */
#include "key_taps.h"

#include <algorithm>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace ImGuios::detail {

// GLFW's key callback carries no user data of its own, and the window's user pointer belongs to
// the window object.
KeyTaps* KeyTaps::s_active = nullptr;

KeyTaps::KeyTaps(GLFWwindow* window) : _window(window) {
    s_active = this;
    _next = glfwSetKeyCallback(_window, &KeyTaps::OnKey);
}

KeyTaps::~KeyTaps() {
    // The window must still exist here, so this object has to go before it does.
    glfwSetKeyCallback(_window, _next);
    if (s_active == this) s_active = nullptr;
}

void KeyTaps::BeginFrame() {
    std::vector<Release> releases;
    releases.swap(_heldReleases);
    // From here on, only presses of the coming poll can hold a release back.
    _pressedThisFrame.clear();
    if (_next == nullptr) return;
    for (const Release& release : releases) _next(_window, release.key, release.scancode, GLFW_RELEASE, release.mods);
}

void KeyTaps::OnKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
    KeyTaps* self = s_active;
    if (self == nullptr || window != self->_window) return;
    std::vector<int>& pressed = self->_pressedThisFrame;
    if (action == GLFW_PRESS) {
        pressed.push_back(key);
    } else if (action == GLFW_RELEASE && std::find(pressed.begin(), pressed.end(), key) != pressed.end()) {
        // The press has already gone on, so the key shows down until the next BeginFrame.
        self->_heldReleases.push_back({key, scancode, mods});
        return;
    }
    if (self->_next != nullptr) self->_next(window, key, scancode, action, mods);
}

}  // namespace ImGuios::detail
