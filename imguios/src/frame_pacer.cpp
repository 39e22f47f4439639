/*
 * Turns a frame rate into an interval and sleeps out what a frame leaves of it.
 */
#include "frame_pacer.h"

#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace ImGuios::detail {
namespace {
constexpr double kFallbackRate = 60.0;
}  // namespace

double FramePacer::DisplayRate() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    return mode != nullptr && mode->refreshRate > 0 ? mode->refreshRate : kFallbackRate;
}

// The rate must be above zero; 60 gives about 16.67 ms.
FramePacer::FramePacer(double framesPerSecond)
    : _interval(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond))) {}

// The deadline counts from the frame's start, so 5 ms of work leaves about 11.67 ms.
void FramePacer::EndFrame() const { std::this_thread::sleep_until(_frameStart + _interval); }

}  // namespace ImGuios::detail
