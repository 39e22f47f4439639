#include "software_renderer.h"

#include <dlfcn.h>

#include <initializer_list>
#include <string_view>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace ImGuios::detail {
namespace {

// From GLX_MESA_query_renderer.
constexpr int kRendererDeviceIdMesa = 0x8184;

using GetProcAddress = void (*(*)(const unsigned char*))();
using QueryExtensions = const char* (*)(Display*, int screen);
using QueryRendererString = const char* (*)(Display*, int screen, int renderer, int attribute);

// The GLX library GLFW loads for its first window, loaded here a moment sooner and kept, as GLFW
// keeps it: unloading it would tear down the driver it has just loaded.
void* GlxLibrary() {
    for (const char* name : {"libGLX.so.0", "libGL.so.1"}) {
        if (void* library = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) return library;
    }
    return nullptr;
}

}  // namespace

bool IsSoftwareRendererName(const char* renderer) {
    if (renderer == nullptr) return false;
    const std::string_view name = renderer;
    return name.find("llvmpipe") != std::string_view::npos || name.find("softpipe") != std::string_view::npos ||
           name.find("swrast") != std::string_view::npos;
}

bool DisplayRendersInSoftware() {
    Display* display = glfwGetX11Display();
    void* library = display != nullptr ? GlxLibrary() : nullptr;
    if (library == nullptr) return false;
    const auto extensions = reinterpret_cast<QueryExtensions>(dlsym(library, "glXQueryExtensionsString"));
    const auto lookup = reinterpret_cast<GetProcAddress>(dlsym(library, "glXGetProcAddressARB"));
    if (extensions == nullptr || lookup == nullptr) return false;
    // Asking for the screen's extensions also loads its driver, which the query needs.
    const int screen = DefaultScreen(display);
    const char* names = extensions(display, screen);
    if (names == nullptr || std::string_view(names).find("GLX_MESA_query_renderer") == std::string_view::npos) {
        return false;
    }
    const auto query = reinterpret_cast<QueryRendererString>(
        lookup(reinterpret_cast<const unsigned char*>("glXQueryRendererStringMESA")));
    return query != nullptr && IsSoftwareRendererName(query(display, screen, 0, kRendererDeviceIdMesa));
}

}  // namespace ImGuios::detail
