#pragma once

#include <atomic>
#include <cfloat>
#include <cstddef>
#include <memory>
#include <string>

#include <imgui.h>

#include "imguios/fonts.h"
#include "imguios/window.h"

namespace ImGuios {

namespace detail {
class DrawDataRecord;
class FramePacer;
class InputSequence;
class KeyQueue;
class MouseTaps;
class SubBufferPresenter;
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
    // at once, calling no hook, when the window has no GUI. Frames keep to the display's rate;
    // half a second after the last input, once a frame has drawn nothing new, a frame waits up
    // to a tenth of a second for input (or a wake) first.
    void Run();
    // Safe from any thread: the loop ends before its next frame.
    void RequestStop();
    // Safe from any thread: a frame waiting for input runs now, and one running is followed by
    // another at once, so data that another thread has just handed over reaches the screen
    // within a frame. Any number of calls before the next frame wake it once.
    void Wake();
    bool IsRunning() const { return _running; }

    Window& GetWindow() { return *_window; }

    // The frame being built must reach the screen even if the GUI draws what it drew before: an
    // application asks for it when something the GUI shows without drawing it anew (a texture's
    // content) has changed.
    void RequestRedraw() { _redrawRequested = true; }
    // Frames that reached the screen since Run began.
    long GetDrawnFrames() const { return _drawnFrames; }

    // Adds a text font with the icons merged, at pixels x the content scale, and registers it
    // under its registry name (see FontRegistryName). The data must outlive the application.
    ImFont* AddFont(const std::string& name, const void* data, size_t size, float pixels);
    // The font registered under the registry name of name, or null.
    ImFont* GetFont(const std::string& name) const;

    void ApplyStyle(const ImVec4& accent);

protected:
    virtual void OnInit() {}
    virtual void OnUpdate() {}
    // Clears the back buffer to opaque black. Called only for frames that are drawn: a frame
    // whose GUI is the same as the one on the screen, with no redraw requested, is not drawn.
    virtual void OnClear();
    virtual void OnPostFrame() {}
    virtual void OnShutdown() {}

private:
    void RunFrame();
    void NoteInput(ImGuiIO& io);
    // The whole frame, or only the part that changed since the frame before.
    void DrawFrame(bool onlyDamage);
    void DrawDamage(ImDrawData& drawData, int width, int height);
    static bool IsSoftwareRenderer();
    static void OnWindowRefresh(GLFWwindow* window);

    float _dpiScale = 1.0f;
    std::unique_ptr<Window> _window;
    // Numbers the keys and the buttons that the two queues below hand on in that order.
    std::unique_ptr<detail::InputSequence> _inputSequence;
    std::unique_ptr<detail::KeyQueue> _keyQueue;
    std::unique_ptr<detail::MouseTaps> _mouseTaps;
    std::unique_ptr<detail::DrawDataRecord> _lastDrawn;
    // On a software driver only: a frame there costs its pixels, and a GPU's swap keeps to
    // the display where a copy would not.
    std::unique_ptr<detail::SubBufferPresenter> _presenter;
    bool _backBufferKept = false;
    int _keptSize[2] = {0, 0};
    int _swapsBeforeCopies = 0;  // whole frames still to swap at the window's new size
    std::unique_ptr<detail::FramePacer> _pacer;
    bool _redrawRequested = false;
    int _framesSinceInput = 0;
    bool _lastFrameChanged = true;
    static constexpr int kMouseButtons = 5;
    ImVec2 _lastMousePos{-FLT_MAX, -FLT_MAX};
    bool _lastMouseDown[kMouseButtons] = {};
    double _lastInputTime = 0.0;
    long _drawnFrames = 0;

    static Application* s_drawing;
    FontRegistry _fonts;
    std::atomic<bool> _running{false};
    std::atomic<bool> _wakePosted{false};
};

}  // namespace ImGuios
