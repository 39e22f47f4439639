// Alone in this file: the native GLFW header defines X11 macros such as None and Success.
#include "support/hidden_gl_window.h"

#include <cstdlib>

#define GLFW_EXPOSE_NATIVE_GLX
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace vokra::test {

HiddenGlWindow::HiddenGlWindow() {
    // Mesa reads this once, when the process makes its first GL context. With the extension,
    // Filament's post-processing misrenders on llvmpipe.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_shader_framebuffer_fetch", 1);
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // With alpha bits Xvfb rejects Filament's shared pbuffer (BadMatch) and Xlib ends the process.
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    _window = glfwCreateWindow(64, 64, "vokra test", nullptr, nullptr);
    if (_window == nullptr) glfwTerminate();
}

HiddenGlWindow::~HiddenGlWindow() {
    if (_window == nullptr) return;
    glfwDestroyWindow(_window);
    glfwTerminate();
}

void* HiddenGlWindow::GetGlxContext() const {
    return _window != nullptr ? reinterpret_cast<void*>(glfwGetGLXContext(_window)) : nullptr;
}

void* HiddenGlWindow::GetX11Window() const {
    return _window != nullptr ? reinterpret_cast<void*>(glfwGetX11Window(_window)) : nullptr;
}

void HiddenGlWindow::MakeContextCurrent() const {
    if (_window != nullptr) glfwMakeContextCurrent(_window);
}

}  // namespace vokra::test
