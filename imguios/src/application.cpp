#include "imguios/application.h"

#include <stdexcept>

#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "gl_loader.h"
#include "imguios/style.h"
#include "key_taps.h"

namespace ImGuios {

namespace {

std::unique_ptr<Window> RequireWindow(std::unique_ptr<Window> window) {
    if (window == nullptr) throw std::runtime_error("Main window cannot be null!");
    return window;
}

}  // namespace

// Dear ImGui 1.86 has neither docking nor platform windows: keyboard navigation is the only
// configuration flag the shell sets, and no frame renders windows outside the main one.
Application::Application(std::unique_ptr<Window> window) : _window(RequireWindow(std::move(window))) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ApplyStyle(kDefaultAccent);

    if (_window->HasGui()) {
        _dpiScale = _window->GetContentScale();
        ImGui_ImplGlfw_InitForOpenGL(_window->GetNativeHandle(), true);
        _keyTaps = std::make_unique<detail::KeyTaps>(_window->GetNativeHandle());
        ImGui_ImplOpenGL3_Init("#version 130");
        glEnable(GL_MULTISAMPLE);
    }

    LoadTextFonts(*io.Fonts, _fonts, _dpiScale);
    ScaleStyleToContent(ImGui::GetStyle(), _dpiScale);
}

Application::~Application() {
    _running = false;
    if (_window->HasGui()) {
        ImGui_ImplOpenGL3_Shutdown();
        _keyTaps.reset();
        ImGui_ImplGlfw_Shutdown();
    }
    ImGui::DestroyContext();
    _window.reset();
    _fonts.clear();
}

void Application::Run() {
    _running = true;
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
    if (_keyTaps != nullptr) _keyTaps->BeginFrame();
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    OnUpdate();
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(_window->GetNativeHandle(), &width, &height);
    glViewport(0, 0, width, height);
    OnClear();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(_window->GetNativeHandle());
    OnPostFrame();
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
