/*
 * Looks up the GLX call that copies part of the back buffer and keeps it with the display and
 * drawable it needs. The window's context must be current during Create, since GLFW's extension
 * and address lookups both ask the current context.
 */
#include "sub_buffer_presenter.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>

namespace ImGuios::detail {

std::unique_ptr<SubBufferPresenter> SubBufferPresenter::Create(GLFWwindow* window) {
    // The extension list decides, because GLX may return a non-null address even for a function
    // the driver lacks.
    if (!glfwExtensionSupported("GLX_MESA_copy_sub_buffer")) return nullptr;
    auto copy = reinterpret_cast<void (*)(void*, unsigned long, int, int, int, int)>(
        glfwGetProcAddress("glXCopySubBufferMESA"));
    Display* display = glfwGetX11Display();
    const GLXWindow drawable = glfwGetGLXWindow(window);
    if (copy == nullptr || display == nullptr || drawable == 0) return nullptr;
    std::unique_ptr<SubBufferPresenter> presenter(new SubBufferPresenter());
    presenter->_display = display;
    presenter->_drawable = drawable;
    presenter->_copySubBuffer = copy;
    return presenter;
}

SubBufferPresenter::~SubBufferPresenter() = default;

void SubBufferPresenter::Present(int x, int y, int width, int height) const {
    _copySubBuffer(_display, _drawable, x, y, width, height);
}

}  // namespace ImGuios::detail
