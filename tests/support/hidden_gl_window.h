#pragma once

struct GLFWwindow;

namespace vokra::test {

// A hidden GLFW window whose GL context Filament's OpenGL backend shares, as the debugger's
// window is shared. The first one initialises GLFW for the rest of the process; one at a time.
class HiddenGlWindow {
public:
    HiddenGlWindow();
    ~HiddenGlWindow();
    HiddenGlWindow(const HiddenGlWindow&) = delete;
    HiddenGlWindow& operator=(const HiddenGlWindow&) = delete;

    bool IsOpen() const { return _window != nullptr; }
    // The window's GLX context, null when the window could not be opened.
    void* GetGlxContext() const;
    // The window's X11 id as Filament takes a native window, null when it could not be opened.
    void* GetX11Window() const;
    // Makes the window's context current on this thread, as the debugger's main window is.
    void MakeContextCurrent() const;

private:
    GLFWwindow* _window = nullptr;
    void (*_previousErrorCallback)(int, const char*) = nullptr;
};

}  // namespace vokra::test
