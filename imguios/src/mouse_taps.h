#pragma once

#include <cstdint>
#include <deque>

#include "input_sequence.h"

struct GLFWwindow;
struct ImGuiIO;

namespace ImGuios::detail {

// Dear ImGui 1.86 reads the mouse as it stands once a frame's events are polled: a button's
// state then and the pointer's place then. In a slow frame a whole click, or both clicks of a
// double click, come and go between two polls and show as one press at most, and a click made
// just before the pointer moved on lands where the pointer went. Between the window and the GUI
// this hands the GUI one change of each button per frame, in the order they came, each at the
// point where it happened. Each change takes its number in the window's input sequence, which
// orders it with the keys.
class MouseTaps {
public:
    // Takes the window's button and pointer callbacks and chains them; one window at a time.
    MouseTaps(GLFWwindow* window, InputSequence& sequence);
    ~MouseTaps();
    MouseTaps(const MouseTaps&) = delete;
    MouseTaps& operator=(const MouseTaps&) = delete;

    // After the GUI backend's new frame, before the GUI's: this frame's buttons and, when one
    // of them changes in it, the point of that change. Only changes numbered below `before`
    // (the first key still waiting; 0 when keys went in this frame) go.
    void ApplyToFrame(ImGuiIO& io, uint64_t before);
    // The number of the first change still waiting, InputSequence::kNone when none is.
    uint64_t FirstWaiting() const { return _pending.empty() ? InputSequence::kNone : _pending.front().sequence; }

private:
    static constexpr int kButtons = 5;
    using ButtonCallback = void (*)(GLFWwindow*, int, int, int);
    using PointerCallback = void (*)(GLFWwindow*, double, double);
    struct Change {
        int button;
        bool down;
        double x, y;
        uint64_t sequence;
        double polledAt;  // the window's clock when its event was polled
    };
    // The GUI tells a double click by the time between the frames that see the two presses;
    // handed on a frame apart after one slow frame, presses that came together were that far
    // apart. Its record of the last press is set so that it counts the time between their polls.
    static void TimePress(ImGuiIO& io, int button, double polledAt, double lastPolledAt);
    static void OnButton(GLFWwindow* window, int button, int action, int mods);
    static void OnPointer(GLFWwindow* window, double x, double y);

    GLFWwindow* _window;
    InputSequence& _sequence;
    ButtonCallback _nextButton = nullptr;
    PointerCallback _nextPointer = nullptr;
    std::deque<Change> _pending;
    bool _down[kButtons] = {};
    double _lastPressPolledAt[kButtons] = {};
    bool _pressHandedOn[kButtons] = {};
    bool _pointerKnown = false;
    double _pointerX = 0.0, _pointerY = 0.0;

    static MouseTaps* s_active;
};

}  // namespace ImGuios::detail
