// Alone in this file: the native GLFW header defines X11 macros such as None and Success.
#include "glx_context.h"

#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace vokra::dbg {

void* GetGlxContext(GLFWwindow* window) { return reinterpret_cast<void*>(glfwGetGLXContext(window)); }

}  // namespace vokra::dbg
