#pragma once

#include <deque>

struct GLFWwindow;
struct ImGuiIO;

namespace ImGuios::detail {

// Dear ImGui 1.86 reads the mouse as it stands once a frame's events are polled: a button's
// state then and the pointer's place then. In a slow frame a whole click, or both clicks of a
// double click, come and go between two polls and show as one press at most, and a click made
// just before the pointer moved on lands where the pointer went. Between the window and the GUI
// this hands the GUI one change of each button per frame, in the order they came, each at the
// point where it happened.
class MouseTaps {
public:
    // Takes the window's button and pointer callbacks and chains them; one window at a time.
    explicit MouseTaps(GLFWwindow* window);
    ~MouseTaps();
    MouseTaps(const MouseTaps&) = delete;
    MouseTaps& operator=(const MouseTaps&) = delete;

    // After the GUI backend's new frame, before the GUI's: this frame's buttons and, when one
    // of them changes in it, the point of that change.
    void ApplyToFrame(ImGuiIO& io);

private:
    static constexpr int kButtons = 5;
    using ButtonCallback = void (*)(GLFWwindow*, int, int, int);
    using PointerCallback = void (*)(GLFWwindow*, double, double);
    struct Change {
        int button;
        bool down;
        double x, y;
    };
    static void OnButton(GLFWwindow* window, int button, int action, int mods);
    static void OnPointer(GLFWwindow* window, double x, double y);

    GLFWwindow* _window;
    ButtonCallback _nextButton = nullptr;
    PointerCallback _nextPointer = nullptr;
    std::deque<Change> _pending;
    bool _down[kButtons] = {};
    bool _pointerKnown = false;
    double _pointerX = 0.0, _pointerY = 0.0;

    static MouseTaps* s_active;
};

}  // namespace ImGuios::detail
