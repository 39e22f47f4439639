#pragma once

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

struct GLFWwindow;

namespace ImGuios {

// Bits of the window constructor's flags word.
struct WindowFlags {
    enum : unsigned {
        NotResizable = 0x1,
        NotFocused = 0x2,
        Undecorated = 0x4,
        Fullscreen = 0x8,  // full screen on the primary monitor, at its current video mode
        Maximized = 0x10,
        Floating = 0x20,
        Hidden = 0x40,
        Multisample4x = 0x80,  // not taken where the display renders in software (see Window)
        ScaleToMonitor = 0x100,
    };
};

// Prints a GLFW error to standard error; GLFW errors never stop the program.
void OnGlfwError(int error, const char* description);

// One GLFW window with an OpenGL 3 context and its functions loaded. The first live window
// initialises GLFW and the last one terminates it. A window that could not be created, or whose
// OpenGL functions could not be loaded, has no GUI; every operation on a window that was not
// created does nothing.
class Window {
public:
    // Raises std::runtime_error "Failed to initialize GLFW!" when GLFW cannot start (no display).
    // A window that is not full screen opens at most as large as the work area of the monitor it
    // opens on, less its frame.
    Window(int width, int height, const char* title, unsigned flags);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool HasGui() const { return _hasGui; }

    void SetTitle(const char* title);
    void SetDecorated(bool decorated);
    void SetResizable(bool resizable);
    void Show();
    void Hide();
    void Focus();
    void Iconify();
    void Maximize();
    void Restore();
    // Asks the frame loop to end, as the user's close would (the close request hook is not asked).
    void Close();
    bool ShouldClose() const;

    ImVec2 GetPosition() const;
    ImVec2 GetSize() const;
    void SetPosition(ImVec2 position);  // truncated to whole pixels
    void SetSize(ImVec2 size);          // truncated to whole pixels
    void CenterOnMonitor();
    // Borderless full screen on the monitor under the window's centre; leaving restores the
    // position, size and maximized state from before.
    void SetFullscreen(bool fullscreen);
    bool IsFullscreen() const { return _fullscreen; }
    bool IsMaximized() const;
    bool IsIconified() const;
    bool IsHidden() const;
    float GetContentScale() const;  // horizontal; 1.0 when GLFW reports none
    GLFWwindow* GetNativeHandle() const { return _handle; }

    // Returning false from the close request keeps the window open.
    void SetOnCloseRequest(std::function<bool()> onCloseRequest) { _onCloseRequest = std::move(onCloseRequest); }
    void SetOnDrop(std::function<void(std::vector<std::string>)> onDrop) { _onDrop = std::move(onDrop); }
    void SetOnKey(std::function<void(Window&, int key, int scancode, int action, int mods)> onKey) {
        _onKey = std::move(onKey);
    }

private:
    void FitToItsMonitor();
    void InstallCallbacks();

    std::function<bool()> _onCloseRequest;
    std::function<void(std::vector<std::string>)> _onDrop;
    std::function<void(Window&, int key, int scancode, int action, int mods)> _onKey;
    GLFWwindow* _handle = nullptr;
    bool _hasGui = false;
    bool _fullscreen = false;
    ImVec2 _savedPosition;
    ImVec2 _savedSize;
    bool _wasMaximized = false;

    static int s_instanceCount;
};

}  // namespace ImGuios
