#pragma once

// The OpenGL functions of the shell come from Dear ImGui's own loader (the one its OpenGL 3
// backend uses), loaded through GLFW's procedure lookup. It must come before GLFW's header so
// that no system GL header is pulled in beside it.
#include <imgui_impl_opengl3_loader.h>

#ifndef GL_MULTISAMPLE
#define GL_MULTISAMPLE 0x809D
#endif
#ifndef GL_RENDERER
#define GL_RENDERER 0x1F01
#endif

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
