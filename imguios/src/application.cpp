#include "imguios/application.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "draw_data_record.h"
#include "sub_buffer_presenter.h"
#include "frame_pacer.h"
#include "gl_loader.h"
#include "imguios/style.h"
#include "input_sequence.h"
#include "key_queue.h"
#include "mouse_taps.h"
#include "software_renderer.h"
#include "x11_key_repeat.h"

namespace ImGuios {

namespace {
// Half a second of frames at the usual display rate, and a tenth of a second between looks.
constexpr int kFramesBeforeIdle = 30;
constexpr double kIdleWaitSeconds = 0.1;
// After a resize, Mesa's software driver takes the window's new size for its buffers at a swap,
// and one swap was seen not to be enough: a copy made after it put the frame where the old height
// had it (the top of the GUI at the bottom of the window).
constexpr int kSwapsAfterResize = 3;
// A text caret blinks for this long after the last input and then stays lit, as desktops have
// it: a caret that blinks on in an idle window redraws the whole window twice a second for
// nobody (a software renderer spends most of a core on that over a day).
constexpr double kCaretBlinkSeconds = 10.0;
}  // namespace

// GLFW's refresh callback carries no user data, and the window's user pointer belongs to the
// window object: the application drawing into a window is found here.
Application* Application::s_drawing = nullptr;

namespace {

std::unique_ptr<Window> RequireWindow(std::unique_ptr<Window> window) {
    if (window == nullptr) throw std::runtime_error("Main window cannot be null!");
    return window;
}

// The GUI library repeats a held key after a quarter of a second, sooner than desktops do: a key
// held a little long gave a second Enter. It repeats as the desktop's keyboard does instead.
void RepeatKeysAsTheDesktop(ImGuiIO& io) {
    if (const std::optional<detail::KeyRepeat> repeat = detail::ReadX11KeyRepeat()) {
        io.KeyRepeatDelay = repeat->delay;
        io.KeyRepeatRate = repeat->interval;
    }
}

}  // namespace

// Dear ImGui 1.86 has neither docking nor platform windows: keyboard navigation is the only
// configuration flag the shell sets, and no frame renders windows outside the main one.
Application::Application(std::unique_ptr<Window> window) : _window(RequireWindow(std::move(window))) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Docked windows move only by their title bar; the shell's windows stand in for docked ones,
    // so a drag inside a window (a 3D view, an empty area) stays that window's own.
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    ApplyStyle(kDefaultAccent);

    if (_window->HasGui()) {
        _dpiScale = _window->GetContentScale();
        ImGui_ImplGlfw_InitForOpenGL(_window->GetNativeHandle(), true);
        _inputSequence = std::make_unique<detail::InputSequence>();
        _keyQueue = std::make_unique<detail::KeyQueue>(_window->GetNativeHandle(), *_inputSequence);
        _mouseTaps = std::make_unique<detail::MouseTaps>(_window->GetNativeHandle(), *_inputSequence);
        ImGui_ImplOpenGL3_Init("#version 130");
        glEnable(GL_MULTISAMPLE);
        RepeatKeysAsTheDesktop(io);
        // Whatever uncovers or resizes the window needs its pixels again.
        s_drawing = this;
        glfwSetWindowRefreshCallback(_window->GetNativeHandle(), &Application::OnWindowRefresh);
        _lastDrawn = std::make_unique<detail::DrawDataRecord>();
        _pacer = std::make_unique<detail::FramePacer>(detail::FramePacer::DisplayRate());
        if (IsSoftwareRenderer()) _presenter = detail::SubBufferPresenter::Create(_window->GetNativeHandle());
    }

    LoadTextFonts(*io.Fonts, _fonts, _dpiScale);
    ScaleStyleToContent(ImGui::GetStyle(), _dpiScale);
}

Application::~Application() {
    _running = false;
    if (_window->HasGui()) {
        glfwSetWindowRefreshCallback(_window->GetNativeHandle(), nullptr);
        if (s_drawing == this) s_drawing = nullptr;
        ImGui_ImplOpenGL3_Shutdown();
        _mouseTaps.reset();
        _keyQueue.reset();
        ImGui_ImplGlfw_Shutdown();
    }
    ImGui::DestroyContext();
    _window.reset();
    _fonts.clear();
}

void Application::RequestStop() {
    _running = false;
    // A frame waiting for input ends its wait now (GLFW allows this call from any thread).
    if (_window->HasGui()) glfwPostEmptyEvent();
}

void Application::Wake() {
    if (_wakePosted.exchange(true) || !_window->HasGui()) return;
    glfwPostEmptyEvent();
}

void Application::Run() {
    _running = true;
    _framesSinceInput = 0;
    _lastFrameChanged = true;
    _drawnFrames = 0;
    if (_window->HasGui()) {
        OnInit();
        if (!_window->ShouldClose()) {
            while (_running) {
                RunFrame();
                if (_window->ShouldClose()) break;
            }
        }
        OnShutdown();
    }
    _running = false;
}

void Application::RunFrame() {
    _pacer->BeginFrame();
    // A GUI that is not being used and has drawn nothing new waits for the next event instead of
    // polling at the display's rate: each poll and each frame cost time, and a redraw much more.
    // Input ends the wait at once, and so does a wake from another thread; anything else that
    // changes shows within the wait. After input the loop keeps to the display's rate for half a
    // second, for what the GUI does in the frames after a click or a key; a change that came
    // without input (a step of an indicator, data) is drawn and the loop waits again.
    // A wake from here on is one this frame may not have seen: it posts an event of its own. A
    // wake since the last frame began may have found its predecessor's event already taken by
    // that frame's poll, and posted none: this frame looks again rather than wait.
    const bool woken = _wakePosted.exchange(false);
    // Keys that wait for a later frame make that frame due at once.
    if (!woken && _framesSinceInput >= kFramesBeforeIdle && !_lastFrameChanged && !_keyQueue->HasPending()) {
        glfwWaitEventsTimeout(kIdleWaitSeconds);
    } else {
        glfwPollEvents();
    }
    // Keys and buttons reach the GUI in the order they came: the keys typed after a click wait
    // for a frame after it, and a click waits for a frame in which no key went.
    _keyQueue->DeliverFrame(_mouseTaps->FirstWaiting());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    _mouseTaps->ApplyToFrame(io, _keyQueue->DeliveredInput() ? 0 : _keyQueue->FirstWaiting());
    NoteInput(io);
    ImGui::NewFrame();
    OnUpdate();
    ImGui::Render();
    // Recorded whether or not a redraw was requested, so the next frame compares with this one.
    const bool changed = _lastDrawn->Update(*ImGui::GetDrawData());
    _lastFrameChanged = changed || _redrawRequested || _swapsBeforeCopies > 0;
    if (_lastFrameChanged) DrawFrame(changed && !_redrawRequested && _lastDrawn->IsDamageLocal());
    _redrawRequested = false;
    OnPostFrame();
    _pacer->EndFrame();
}

// Whether this frame brings input: keys, characters, a button, the pointer or the wheel.
void Application::NoteInput(ImGuiIO& io) {
    bool input = _keyQueue->DeliveredInput() || io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f ||
                 io.MousePos.x != _lastMousePos.x || io.MousePos.y != _lastMousePos.y;
    for (int button = 0; button < kMouseButtons; ++button) {
        input = input || io.MouseDown[button] != _lastMouseDown[button];
        _lastMouseDown[button] = io.MouseDown[button];
    }
    _lastMousePos = io.MousePos;
    const double now = glfwGetTime();
    if (input) {
        _framesSinceInput = 0;
        _lastInputTime = now;
    } else if (_framesSinceInput < kFramesBeforeIdle) {
        ++_framesSinceInput;
    }
    io.ConfigInputTextCursorBlink = now - _lastInputTime < kCaretBlinkSeconds;
}

void Application::DrawFrame(bool onlyDamage) {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(_window->GetNativeHandle(), &width, &height);
    glViewport(0, 0, width, height);
    ImDrawData& drawData = *ImGui::GetDrawData();
    // After a resize the driver learns the window's new size at a swap, not at a copy: the first
    // frames of a size are whole and swapped, and the one after them starts the copies.
    if (width != _keptSize[0] || height != _keptSize[1]) _swapsBeforeCopies = kSwapsAfterResize;
    if (_presenter != nullptr && _backBufferKept && _swapsBeforeCopies == 0 && onlyDamage) {
        DrawDamage(drawData, width, height);
    } else {
        OnClear();
        ImGui_ImplOpenGL3_RenderDrawData(&drawData);
        if (_presenter != nullptr && _swapsBeforeCopies == 0) {
            _presenter->Present(0, 0, width, height);
            _backBufferKept = true;
        } else {
            glfwSwapBuffers(_window->GetNativeHandle());
            _backBufferKept = false;
            if (_swapsBeforeCopies > 0) --_swapsBeforeCopies;
        }
        _keptSize[0] = width;
        _keptSize[1] = height;
    }
    ++_drawnFrames;
}

// Only the changed part of the window: cleared, drawn again with every list clipped to it, and
// put on the screen; the rest of the back buffer still holds the frame before.
void Application::DrawDamage(ImDrawData& drawData, int width, int height) {
    const detail::DamageRect& damage = _lastDrawn->Damage();
    const ImVec2 scale = drawData.FramebufferScale;
    const ImVec2 origin = drawData.DisplayPos;
    const int x0 = std::clamp(static_cast<int>(std::floor((damage.minX - origin.x) * scale.x)), 0, width);
    const int y0 = std::clamp(static_cast<int>(std::floor((damage.minY - origin.y) * scale.y)), 0, height);
    const int x1 = std::clamp(static_cast<int>(std::ceil((damage.maxX - origin.x) * scale.x)), 0, width);
    const int y1 = std::clamp(static_cast<int>(std::ceil((damage.maxY - origin.y) * scale.y)), 0, height);
    if (x1 <= x0 || y1 <= y0) return;
    const ImVec4 clip(origin.x + x0 / scale.x, origin.y + y0 / scale.y, origin.x + x1 / scale.x, origin.y + y1 / scale.y);
    for (int i = 0; i < drawData.CmdListsCount; ++i) {
        for (ImDrawCmd& command : drawData.CmdLists[i]->CmdBuffer) {
            command.ClipRect = ImVec4(std::max(command.ClipRect.x, clip.x), std::max(command.ClipRect.y, clip.y),
                                      std::min(command.ClipRect.z, clip.z), std::min(command.ClipRect.w, clip.w));
        }
    }
    // GL counts rows from the bottom.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, height - y1, x1 - x0, y1 - y0);
    OnClear();
    ImGui_ImplOpenGL3_RenderDrawData(&drawData);
    glDisable(GL_SCISSOR_TEST);
    _presenter->Present(x0, height - y1, x1 - x0, y1 - y0);
}

bool Application::IsSoftwareRenderer() {
    return detail::IsSoftwareRendererName(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
}

void Application::OnWindowRefresh(GLFWwindow* window) {
    if (s_drawing != nullptr && s_drawing->_window->GetNativeHandle() == window) s_drawing->_redrawRequested = true;
}

void Application::OnClear() {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

ImFont* Application::AddFont(const std::string& name, const void* data, size_t size, float pixels) {
    return AddFontWithIcons(*ImGui::GetIO().Fonts, _fonts, _dpiScale, name.c_str(), data, size, pixels);
}

ImFont* Application::GetFont(const std::string& name) const {
    const auto found = _fonts.find(FontRegistryName(name));
    return found != _fonts.end() ? found->second : nullptr;
}

void Application::ApplyStyle(const ImVec4& accent) { ApplyHouseStyle(ImGui::GetStyle(), accent); }

}  // namespace ImGuios
