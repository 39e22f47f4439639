#pragma once

#include <vector>

struct GLFWwindow;

namespace ImGuios::detail {

// Dear ImGui 1.86 reads keys as a down state per frame (the input queue came in 1.87): a key
// pressed and released between two frames, as a quick tap in a slow frame is, never shows down
// and is lost. Between the window and the GUI backend, this keeps such a key down for one frame
// by handing its release on only before the next frame's events.
class KeyTaps {
public:
    // Takes the window's key callback (the GUI backend's) and chains it; one window at a time.
    explicit KeyTaps(GLFWwindow* window);
    ~KeyTaps();
    KeyTaps(const KeyTaps&) = delete;
    KeyTaps& operator=(const KeyTaps&) = delete;

    // Before the frame's events are polled: the releases held back from the frame before go on.
    void BeginFrame();

private:
    using KeyCallback = void (*)(GLFWwindow*, int, int, int, int);
    struct Release {
        int key, scancode, mods;
    };
    static void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods);

    GLFWwindow* _window;
    KeyCallback _next = nullptr;
    std::vector<int> _pressedThisFrame;
    std::vector<Release> _heldReleases;

    static KeyTaps* s_active;
};

}  // namespace ImGuios::detail
