#include "imguios/window.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "driver_residency.h"
#include "gl_loader.h"
#include "software_renderer.h"
#include "x11_error_handler.h"

namespace ImGuios {

int Window::s_instanceCount = 0;

void OnGlfwError(int error, const char* description) {
    std::cerr << "GLFW Error " << error << ": " << (description != nullptr ? description : "") << "\n";
}

namespace {

struct FlagHint {
    unsigned flag;
    int hint;
    int value;
};

constexpr FlagHint kFlagHints[] = {
    {WindowFlags::NotResizable, GLFW_RESIZABLE, GLFW_FALSE},
    {WindowFlags::NotFocused, GLFW_FOCUSED, GLFW_FALSE},
    {WindowFlags::Undecorated, GLFW_DECORATED, GLFW_FALSE},
    {WindowFlags::Maximized, GLFW_MAXIMIZED, GLFW_TRUE},
    {WindowFlags::Floating, GLFW_FLOATING, GLFW_TRUE},
    {WindowFlags::Hidden, GLFW_VISIBLE, GLFW_FALSE},
    {WindowFlags::Multisample4x, GLFW_SAMPLES, 4},
    {WindowFlags::ScaleToMonitor, GLFW_SCALE_TO_MONITOR, GLFW_TRUE},
};

Window& WindowOf(GLFWwindow* handle) { return *static_cast<Window*>(glfwGetWindowUserPointer(handle)); }

// The first monitor whose area holds the point (right and bottom edges excluded), else the
// primary one.
GLFWmonitor* MonitorAt(ImVec2 point) {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode == nullptr) continue;
        int x = 0;
        int y = 0;
        glfwGetMonitorPos(monitors[i], &x, &y);
        if (point.x >= x && point.x < x + mode->width && point.y >= y && point.y < y + mode->height) {
            return monitors[i];
        }
    }
    return glfwGetPrimaryMonitor();
}

// A window larger than its screen hangs off it, and so does a dialog centred on the window: the
// size asked for is taken down to the monitor's work area, less the frame a window manager puts
// around it. Nothing without a monitor or a work area.
void FitToWorkArea(GLFWmonitor* monitor, int frameWidth, int frameHeight, int& width, int& height) {
    if (monitor == nullptr) return;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
    if (w - frameWidth > 0) width = std::min(width, w - frameWidth);
    if (h - frameHeight > 0) height = std::min(height, h - frameHeight);
}

}  // namespace

Window::Window(int width, int height, const char* title, unsigned flags) {
    if (s_instanceCount == 0) {
        glfwSetErrorCallback(&OnGlfwError);
        detail::InstallX11ErrorHandler();
        if (glfwInit() != GLFW_TRUE) throw std::runtime_error("Failed to initialize GLFW!");
    }
    ++s_instanceCount;

    // Hints outlive the window they were set for: start each window from the defaults.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // The renderer shares this context: with an alpha channel, Xvfb's GLX refuses the renderer's
    // pbuffer (BadMatch), so the window has none.
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    // On a software driver each present of a multisampled window resolves every sample of the
    // whole window, whatever part of it changed: tens of milliseconds of CPU for a step of an
    // indicator. The GUI draws its own anti-aliased edges and the 3D view comes multisampled
    // from its renderer, so there the window goes without.
    if ((flags & WindowFlags::Multisample4x) != 0 && detail::DisplayRendersInSoftware()) {
        flags &= ~static_cast<unsigned>(WindowFlags::Multisample4x);
    }
    for (const FlagHint& h : kFlagHints) {
        if ((flags & h.flag) != 0) glfwWindowHint(h.hint, h.value);
    }

    GLFWmonitor* monitor = nullptr;
    if ((flags & WindowFlags::Fullscreen) != 0) {
        monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
        if (mode != nullptr) {
            glfwWindowHint(GLFW_RED_BITS, mode->redBits);
            glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
            glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
            glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
            width = mode->width;
            height = mode->height;
        } else {
            monitor = nullptr;
        }
    }
    // The primary monitor is where a new window opens unless a window manager puts it elsewhere;
    // once it is open, the monitor it stands on decides.
    if (monitor == nullptr) FitToWorkArea(glfwGetPrimaryMonitor(), 0, 0, width, height);
    _handle = glfwCreateWindow(width, height, title, monitor, nullptr);
    // GLFW 3.3 resets Xlib's handler to the fatal default after the calls it guards, window and
    // context creation among them.
    detail::InstallX11ErrorHandler();
    if (_handle == nullptr) {
        std::cerr << "Failed to initialize GLFW window! Running without a GUI.\n";
        return;
    }

    if (monitor == nullptr) FitToItsMonitor();
    detail::KeepLoadedLibrariesForLeakCheck();
    glfwMakeContextCurrent(_handle);
    glfwSwapInterval(1);
    if (imgl3wInit2(glfwGetProcAddress) != GL3W_OK) {
        std::cerr << "Failed to initialize OpenGL loader! Running without a GUI.\n";
        return;
    }
    _hasGui = true;
    InstallCallbacks();
}

Window::~Window() {
    if (_handle != nullptr) glfwDestroyWindow(_handle);
    if (--s_instanceCount == 0) glfwTerminate();
}

void Window::FitToItsMonitor() {
    const ImVec2 position = GetPosition();
    const ImVec2 size = GetSize();
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    glfwGetWindowFrameSize(_handle, &left, &top, &right, &bottom);
    int width = static_cast<int>(size.x);
    int height = static_cast<int>(size.y);
    FitToWorkArea(MonitorAt(ImVec2(position.x + 0.5f * size.x, position.y + 0.5f * size.y)), left + right, top + bottom,
                  width, height);
    if (width != static_cast<int>(size.x) || height != static_cast<int>(size.y)) glfwSetWindowSize(_handle, width, height);
}

void Window::InstallCallbacks() {
    glfwSetWindowUserPointer(_handle, this);
    glfwSetWindowCloseCallback(_handle, [](GLFWwindow* handle) {
        Window& window = WindowOf(handle);
        if (window._onCloseRequest && !window._onCloseRequest()) glfwSetWindowShouldClose(handle, GLFW_FALSE);
    });
    glfwSetDropCallback(_handle, [](GLFWwindow* handle, int count, const char** paths) {
        Window& window = WindowOf(handle);
        if (!window._onDrop) return;
        window._onDrop(std::vector<std::string>(paths, paths + count));
    });
    glfwSetKeyCallback(_handle, [](GLFWwindow* handle, int key, int scancode, int action, int mods) {
        Window& window = WindowOf(handle);
        if (window._onKey) window._onKey(window, key, scancode, action, mods);
    });
}

void Window::SetTitle(const char* title) {
    if (_handle != nullptr) glfwSetWindowTitle(_handle, title);
}

void Window::SetDecorated(bool decorated) {
    if (_handle != nullptr) glfwSetWindowAttrib(_handle, GLFW_DECORATED, decorated ? GLFW_TRUE : GLFW_FALSE);
}

void Window::SetResizable(bool resizable) {
    if (_handle != nullptr) glfwSetWindowAttrib(_handle, GLFW_RESIZABLE, resizable ? GLFW_TRUE : GLFW_FALSE);
}

void Window::Show() {
    if (_handle != nullptr) glfwShowWindow(_handle);
}

void Window::Hide() {
    if (_handle != nullptr) glfwHideWindow(_handle);
}

void Window::Focus() {
    if (_handle != nullptr) glfwFocusWindow(_handle);
}

void Window::Iconify() {
    if (_handle != nullptr) glfwIconifyWindow(_handle);
}

void Window::Maximize() {
    if (_handle != nullptr) glfwMaximizeWindow(_handle);
}

void Window::Restore() {
    if (_handle != nullptr) glfwRestoreWindow(_handle);
}

void Window::Close() {
    if (_handle != nullptr) glfwSetWindowShouldClose(_handle, GLFW_TRUE);
}

bool Window::ShouldClose() const { return _handle != nullptr && glfwWindowShouldClose(_handle) == GLFW_TRUE; }

ImVec2 Window::GetPosition() const {
    int x = 0;
    int y = 0;
    if (_handle != nullptr) glfwGetWindowPos(_handle, &x, &y);
    return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

ImVec2 Window::GetSize() const {
    int w = 0;
    int h = 0;
    if (_handle != nullptr) glfwGetWindowSize(_handle, &w, &h);
    return ImVec2(static_cast<float>(w), static_cast<float>(h));
}

void Window::SetPosition(ImVec2 position) {
    if (_handle != nullptr) glfwSetWindowPos(_handle, static_cast<int>(position.x), static_cast<int>(position.y));
}

void Window::SetSize(ImVec2 size) {
    if (_handle != nullptr) glfwSetWindowSize(_handle, static_cast<int>(size.x), static_cast<int>(size.y));
}

void Window::CenterOnMonitor() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (_handle == nullptr || monitor == nullptr) return;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
    const ImVec2 size = GetSize();
    glfwSetWindowPos(_handle, static_cast<int>(x + 0.5f * (w - size.x)), static_cast<int>(y + 0.5f * (h - size.y)));
}


void Window::SetFullscreen(bool fullscreen) {
    if (!_hasGui || fullscreen == _fullscreen) return;
    if (fullscreen) {
        const bool wasMaximized = IsMaximized();
        if (wasMaximized) glfwRestoreWindow(_handle);
        const ImVec2 position = GetPosition();
        const ImVec2 size = GetSize();
        GLFWmonitor* monitor = MonitorAt(ImVec2(position.x + 0.5f * size.x, position.y + 0.5f * size.y));
        const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
        if (mode == nullptr) {
            if (wasMaximized) glfwMaximizeWindow(_handle);
            return;
        }
        _wasMaximized = wasMaximized;
        _savedPosition = position;
        _savedSize = size;
        int x = 0;
        int y = 0;
        glfwGetMonitorPos(monitor, &x, &y);
        glfwSetWindowAttrib(_handle, GLFW_DECORATED, GLFW_FALSE);
        glfwSetWindowPos(_handle, x, y);
        glfwSetWindowSize(_handle, mode->width, mode->height);
    } else {
        glfwSetWindowAttrib(_handle, GLFW_DECORATED, GLFW_TRUE);
        SetPosition(_savedPosition);
        SetSize(_savedSize);
        if (_wasMaximized) glfwMaximizeWindow(_handle);
    }
    _fullscreen = fullscreen;
}

bool Window::IsMaximized() const { return _handle != nullptr && glfwGetWindowAttrib(_handle, GLFW_MAXIMIZED) == 1; }

bool Window::IsIconified() const { return _handle != nullptr && glfwGetWindowAttrib(_handle, GLFW_ICONIFIED) == 1; }

bool Window::IsHidden() const { return _handle != nullptr && glfwGetWindowAttrib(_handle, GLFW_VISIBLE) == 0; }

float Window::GetContentScale() const {
    float x = 1.0f;
    float y = 1.0f;
    if (_handle != nullptr) glfwGetWindowContentScale(_handle, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

}  // namespace ImGuios
