#include "key_queue.h"

#include <algorithm>
#include <utility>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace ImGuios::detail {

namespace {

bool Contains(const std::vector<int>& keys, int key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

bool IsModifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

}  // namespace

// GLFW's callbacks carry no user data of their own, and the window's user pointer belongs to
// the window object.
KeyQueue* KeyQueue::s_active = nullptr;

KeyQueue::KeyQueue(GLFWwindow* window, InputSequence& sequence) : _window(window), _sequence(sequence) {
    s_active = this;
    _nextKey = glfwSetKeyCallback(_window, &KeyQueue::OnKey);
    _nextChar = glfwSetCharCallback(_window, &KeyQueue::OnChar);
}

KeyQueue::~KeyQueue() {
    glfwSetKeyCallback(_window, _nextKey);
    glfwSetCharCallback(_window, _nextChar);
    if (s_active == this) s_active = nullptr;
}

void KeyQueue::OnKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
    KeyQueue* self = s_active;
    if (self == nullptr || window != self->_window) return;
    self->_queue.push_back({false, key, scancode, action, mods, 0, self->_sequence.Next()});
}

void KeyQueue::OnChar(GLFWwindow* window, unsigned int codepoint) {
    KeyQueue* self = s_active;
    if (self == nullptr || window != self->_window) return;
    self->_queue.push_back({true, 0, 0, 0, 0, codepoint, self->_sequence.Next()});
}

void KeyQueue::Forward(const Event& event) {
    _delivered = true;
    if (event.isChar) {
        if (_nextChar != nullptr) _nextChar(_window, event.codepoint);
    } else if (_nextKey != nullptr) {
        _nextKey(_window, event.key, event.scancode, event.action, event.mods);
    }
}

// GLFW reports a key's character right after its press, in the same poll.
bool KeyQueue::IsTextKeyPress(const Event& event, const Event* next) const {
    constexpr int kShortcutMods = GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER;
    return next != nullptr && next->isChar && (event.mods & kShortcutMods) == 0;
}

uint64_t KeyQueue::FirstWaiting() const {
    uint64_t first = _queue.empty() ? InputSequence::kNone : _queue.front().sequence;
    for (const Event& release : _heldReleases) first = std::min(first, release.sequence);
    return first;
}

void KeyQueue::DeliverFrame(uint64_t before) {
    _delivered = false;
    // Keys whose state the GUI sees change in this frame.
    std::vector<int> changed;
    for (const Event& release : std::exchange(_heldReleases, {})) {
        Forward(release);
        changed.push_back(release.key);
    }
    // A character typed after a key that edits (Backspace, an arrow, Return) waits, and so does a
    // second such key: the GUI takes a frame's characters before its keys, and a text field acts
    // on one editing key a frame (Backspace and Return in one frame removed a character and ran
    // nothing).
    bool editingKeyPressed = false;
    while (!_queue.empty() && _queue.front().sequence < before && DeliverFront(changed, editingKeyPressed)) {
        _queue.pop_front();
    }
}

bool KeyQueue::DeliverFront(std::vector<int>& changed, bool& editingKeyPressed) {
    const Event event = _queue.front();
    if (event.isChar) {
        if (editingKeyPressed) return false;
        Forward(event);
        return true;
    }
    // A key GLFW cannot name, and a repeat, change no state the GUI reads.
    if (event.key < 0 || event.action == GLFW_REPEAT) {
        Forward(event);
        return true;
    }
    if (event.action == GLFW_PRESS) {
        const bool text = IsTextKeyPress(event, _queue.size() > 1 ? &_queue[1] : nullptr);
        const bool editing = !text && !IsModifier(event.key);
        if (editing && editingKeyPressed) return false;
        if (!text && Contains(changed, event.key)) return false;
        Forward(event);
        changed.push_back(event.key);
        if (text) {
            _down.push_back(event.key);
        } else if (editing) {
            editingKeyPressed = true;
        }
        return true;
    }
    // A release. A text key pressed in this frame stays down for it, and its release waits
    // without holding anything else up.
    const auto down = std::find(_down.begin(), _down.end(), event.key);
    if (down != _down.end()) {
        _down.erase(down);
        if (Contains(changed, event.key)) {
            _heldReleases.push_back(event);
            return true;
        }
    } else if (Contains(changed, event.key)) {
        return false;
    }
    Forward(event);
    changed.push_back(event.key);
    return true;
}

}  // namespace ImGuios::detail
