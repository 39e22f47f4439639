#pragma once

// The few GL entry points the viewport calls itself, from the system's GL library; the engine
// and the GUI load their own.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
