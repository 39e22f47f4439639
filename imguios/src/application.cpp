#include "imguios/application.h"

#include <stdexcept>

#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "draw_data_record.h"
#include "frame_pacer.h"
#include "gl_loader.h"
#include "imguios/style.h"
#include "key_taps.h"
#include "mouse_taps.h"
#include "x11_key_repeat.h"

namespace ImGuios {

namespace {
// Half a second of frames at the usual display rate, and a tenth of a second between looks.
constexpr int kFramesBeforeIdle = 30;
constexpr double kIdleWaitSeconds = 0.1;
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
        _keyTaps = std::make_unique<detail::KeyTaps>(_window->GetNativeHandle());
        _mouseTaps = std::make_unique<detail::MouseTaps>(_window->GetNativeHandle());
        ImGui_ImplOpenGL3_Init("#version 130");
        glEnable(GL_MULTISAMPLE);
        RepeatKeysAsTheDesktop(io);
        // Whatever uncovers or resizes the window needs its pixels again.
        s_drawing = this;
        glfwSetWindowRefreshCallback(_window->GetNativeHandle(), &Application::OnWindowRefresh);
        _lastDrawn = std::make_unique<detail::DrawDataRecord>();
        _pacer = std::make_unique<detail::FramePacer>(detail::FramePacer::DisplayRate());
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
        _keyTaps.reset();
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

void Application::Run() {
    _running = true;
    _undrawnFrames = 0;
    _frames = 0;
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
    _keyTaps->BeginFrame();
    // A GUI that has drawn nothing new for a while waits for the next event instead of polling
    // at the display's rate: each poll costs round trips to the display server. Input ends the
    // wait at once; whatever else changes (data from another thread) is seen within the wait.
    if (_undrawnFrames >= kFramesBeforeIdle) {
        glfwWaitEventsTimeout(kIdleWaitSeconds);
    } else {
        glfwPollEvents();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    _mouseTaps->ApplyToFrame(ImGui::GetIO());
    ImGui::NewFrame();
    OnUpdate();
    ImGui::Render();
    // Recorded whether or not a redraw was requested, so the next frame compares with this one.
    const bool changed = _lastDrawn->Update(*ImGui::GetDrawData());
    if (changed || _redrawRequested) {
        DrawFrame();
        _undrawnFrames = 0;
    } else {
        ++_undrawnFrames;
    }
    _redrawRequested = false;
    ++_frames;
    OnPostFrame();
    _pacer->EndFrame();
}

void Application::DrawFrame() {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(_window->GetNativeHandle(), &width, &height);
    glViewport(0, 0, width, height);
    OnClear();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(_window->GetNativeHandle());
    ++_drawnFrames;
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
