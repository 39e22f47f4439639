#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <imgui.h>

#include "imguios/fonts.h"
#include "imguios/window.h"

namespace ImGuios {

namespace detail {
class KeyTaps;
}  // namespace detail

// The application shell: owns the main window, the GUI context with its backends, the fonts and
// the house style, and runs the frame loop. An application derives from it and fills in the
// hooks, all of which run on the main thread.
class Application {
public:
    // Raises std::runtime_error "Main window cannot be null!" for an empty window.
    explicit Application(std::unique_ptr<Window> window);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the hooks and the frame loop until the window closes or a stop is requested; returns
    // at once, calling no hook, when the window has no GUI.
    void Run();
    // Safe from any thread: the loop ends before its next frame.
    void RequestStop() { _running = false; }
    bool IsRunning() const { return _running; }

    Window& GetWindow() { return *_window; }

    // Adds a text font with the icons merged, at pixels x the content scale, and registers it
    // under its registry name (see FontRegistryName). The data must outlive the application.
    ImFont* AddFont(const std::string& name, const void* data, size_t size, float pixels);
    // The font registered under the registry name of name, or null.
    ImFont* GetFont(const std::string& name) const;

    void ApplyStyle(const ImVec4& accent);

protected:
    virtual void OnInit() {}
    virtual void OnUpdate() {}
    // Clears the back buffer to opaque black.
    virtual void OnClear();
    virtual void OnPostFrame() {}
    virtual void OnShutdown() {}

private:
    void RunFrame();

    float _dpiScale = 1.0f;
    std::unique_ptr<Window> _window;
    std::unique_ptr<detail::KeyTaps> _keyTaps;
    FontRegistry _fonts;
    std::atomic<bool> _running{false};
};

}  // namespace ImGuios
