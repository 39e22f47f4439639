// Preloaded into the debugger (LD_PRELOAD) to count its frames from outside, for the program
// built from today's sources as for ours: GLFW is reached through the dynamic linker, so these
// definitions take the program's calls and hand them on to GLFW's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdlib>

#include "frame_counter_shim.h"

struct GLFWwindow;

namespace {

using vokra::bench::FrameCounters;

FrameCounters* Counters() {
    static FrameCounters* counters = [] () -> FrameCounters* {
        const char* path = std::getenv(vokra::bench::kFrameCounterFileVariable);
        if (path == nullptr) return nullptr;
        const int fd = open(path, O_RDWR);
        if (fd < 0) return nullptr;
        void* memory = mmap(nullptr, sizeof(FrameCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return memory == MAP_FAILED ? nullptr : static_cast<FrameCounters*>(memory);
    }();
    return counters;
}

uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void CountPass() {
    FrameCounters* counters = Counters();
    if (counters == nullptr) return;
    const uint64_t now = NowNs();
    const uint64_t pass = counters->passes + 1;
    if (counters->lastPassNs != 0) counters->passIntervalNs[pass % vokra::bench::kPassRing] = now - counters->lastPassNs;
    counters->lastPassNs = now;
    std::atomic_thread_fence(std::memory_order_release);
    counters->passes = pass;
}

void CountEventsTaken() {
    FrameCounters* counters = Counters();
    if (counters == nullptr) return;
    counters->eventsTakenNs[counters->passes % vokra::bench::kPassRing] = NowNs();
}

void CountSwap() {
    FrameCounters* counters = Counters();
    if (counters == nullptr) return;
    const uint64_t swap = counters->swaps + 1;
    counters->presentNs[swap % vokra::bench::kPassRing] = NowNs();
    counters->presentPass[swap % vokra::bench::kPassRing] = counters->passes;
    std::atomic_thread_fence(std::memory_order_release);
    counters->swaps = swap;
}

void CountWake() {
    FrameCounters* counters = Counters();
    if (counters == nullptr) return;
    // Posted from any thread: a slot is claimed before it is written.
    const uint64_t wake = __atomic_add_fetch(&counters->wakes, 1, __ATOMIC_ACQ_REL);
    counters->wakeNs[wake % vokra::bench::kPassRing] = NowNs();
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void glfwPollEvents() {
    static const auto next = Next<void (*)()>("glfwPollEvents");
    CountPass();
    next();
    CountEventsTaken();
}

void glfwWaitEventsTimeout(double timeout) {
    static const auto next = Next<void (*)(double)>("glfwWaitEventsTimeout");
    CountPass();
    next(timeout);
    CountEventsTaken();
}

void glfwPostEmptyEvent() {
    static const auto next = Next<void (*)()>("glfwPostEmptyEvent");
    CountWake();
    next();
}

void glfwSwapBuffers(GLFWwindow* window) {
    static const auto next = Next<void (*)(GLFWwindow*)>("glfwSwapBuffers");
    next(window);
    CountSwap();
}

// A GUI on a software driver puts its frames on the screen by copying the back buffer's changed
// part (GLX_MESA_copy_sub_buffer), which it looks up through GLFW: such a copy counts as a swap.
using CopySubBuffer = void (*)(void*, unsigned long, int, int, int, int);
static CopySubBuffer s_copySubBuffer = nullptr;

static void CountedCopySubBuffer(void* display, unsigned long drawable, int x, int y, int width, int height) {
    s_copySubBuffer(display, drawable, x, y, width, height);
    CountSwap();
}

using GlProc = void (*)();
GlProc glfwGetProcAddress(const char* name) {
    static const auto next = Next<GlProc (*)(const char*)>("glfwGetProcAddress");
    const GlProc found = next(name);
    if (found == nullptr || std::strcmp(name, "glXCopySubBufferMESA") != 0) return found;
    s_copySubBuffer = reinterpret_cast<CopySubBuffer>(found);
    return reinterpret_cast<GlProc>(&CountedCopySubBuffer);
}

}  // extern "C"
