#include "mouse_taps.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

namespace ImGuios::detail {

// GLFW's callbacks carry no user data of their own, and the window's user pointer belongs to
// the window object.
MouseTaps* MouseTaps::s_active = nullptr;

MouseTaps::MouseTaps(GLFWwindow* window, InputSequence& sequence) : _window(window), _sequence(sequence) {
    s_active = this;
    _nextButton = glfwSetMouseButtonCallback(_window, &MouseTaps::OnButton);
    _nextPointer = glfwSetCursorPosCallback(_window, &MouseTaps::OnPointer);
}

MouseTaps::~MouseTaps() {
    glfwSetMouseButtonCallback(_window, _nextButton);
    glfwSetCursorPosCallback(_window, _nextPointer);
    if (s_active == this) s_active = nullptr;
}

// The pointer's place comes from its own events, which arrive in order with the buttons'; asking
// the window system instead would give where the pointer is by now.
void MouseTaps::OnPointer(GLFWwindow* window, double x, double y) {
    MouseTaps* self = s_active;
    if (self != nullptr && window == self->_window) {
        self->_pointerKnown = true;
        self->_pointerX = x;
        self->_pointerY = y;
    }
    if (self != nullptr && self->_nextPointer != nullptr) self->_nextPointer(window, x, y);
}

void MouseTaps::OnButton(GLFWwindow* window, int button, int action, int mods) {
    MouseTaps* self = s_active;
    if (self == nullptr) return;
    if (window == self->_window && button >= 0 && button < kButtons && action != GLFW_REPEAT) {
        if (!self->_pointerKnown) {
            glfwGetCursorPos(window, &self->_pointerX, &self->_pointerY);
            self->_pointerKnown = true;
        }
        self->_pending.push_back(
            {button, action == GLFW_PRESS, self->_pointerX, self->_pointerY, self->_sequence.Next(), glfwGetTime()});
    }
    if (self->_nextButton != nullptr) self->_nextButton(window, button, action, mods);
}

void MouseTaps::TimePress(ImGuiIO& io, int button, double polledAt, double lastPolledAt) {
    // The GUI's clock once this frame begins; a press that repeats a click is told from it.
    const double frameTime = ImGui::GetTime() + static_cast<double>(io.DeltaTime);
    io.MouseClickedTime[button] = frameTime - (polledAt - lastPolledAt);
}

void MouseTaps::ApplyToFrame(ImGuiIO& io, uint64_t before) {
    bool changed[kButtons] = {};
    bool anyChange = false;
    double x = 0.0, y = 0.0;
    // Changes go in their order of arrival; the first one of a button that already changed in
    // this frame waits, with everything after it, for the next frame.
    while (!_pending.empty() && _pending.front().sequence < before && !changed[_pending.front().button]) {
        const Change change = _pending.front();
        _pending.pop_front();
        if (_down[change.button] == change.down) continue;
        _down[change.button] = change.down;
        if (change.down) {
            if (_pressHandedOn[change.button]) TimePress(io, change.button, change.polledAt, _lastPressPolledAt[change.button]);
            _pressHandedOn[change.button] = true;
            _lastPressPolledAt[change.button] = change.polledAt;
        }
        changed[change.button] = true;
        anyChange = true;
        x = change.x;
        y = change.y;
    }
    for (int button = 0; button < kButtons; ++button) {
        // With nothing left to hand on, the GUI sees the button as it is: a change the window
        // never reported (a release outside it) does not leave a button held.
        if (_pending.empty() && !changed[button]) _down[button] = glfwGetMouseButton(_window, button) == GLFW_PRESS;
        io.MouseDown[button] = _down[button];
    }
    if (anyChange) io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

}  // namespace ImGuios::detail
