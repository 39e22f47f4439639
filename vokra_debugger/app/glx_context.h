#pragma once

struct GLFWwindow;

namespace vokra::dbg {

// The GLX context of a GLFW window, which the renderer's OpenGL backend shares.
void* GetGlxContext(GLFWwindow* window);

}  // namespace vokra::dbg
