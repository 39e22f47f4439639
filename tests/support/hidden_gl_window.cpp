// Alone in this file: the native GLFW header defines X11 macros such as None and Success.
#include "support/hidden_gl_window.h"

#include <cstdio>
#include <cstdlib>

#define GLFW_EXPOSE_NATIVE_GLX
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace vokra::test {
namespace {

// A window that fails to open fails the test that needed it; GLFW's own reason is the only
// account of why, so it goes to the test's output.
void PrintGlfwError(int code, const char* description) {
    std::fprintf(stderr, "hidden GL window: GLFW error 0x%x: %s\n", static_cast<unsigned>(code), description);
}

}  // namespace

HiddenGlWindow::HiddenGlWindow() {
    // Mesa reads this once, when the process makes its first GL context. With the extension,
    // Filament's post-processing misrenders on llvmpipe.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_shader_framebuffer_fetch", 1);
    _previousErrorCallback = glfwSetErrorCallback(PrintGlfwError);
    // Initialised once for the process (later calls return at once) and never terminated: after
    // some thirty rounds of initialising and terminating GLFW in one process, GLX offers no
    // frame-buffer configuration and every later window fails.
    if (!glfwInit()) return;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // With alpha bits Xvfb rejects Filament's shared pbuffer (BadMatch) and Xlib ends the process.
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    _window = glfwCreateWindow(64, 64, "vokra test", nullptr, nullptr);
}

HiddenGlWindow::~HiddenGlWindow() {
    if (_window != nullptr) glfwDestroyWindow(_window);
    glfwSetErrorCallback(_previousErrorCallback);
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
