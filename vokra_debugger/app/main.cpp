#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "debugger_app.h"
#include "imguios/window.h"
#include "vokra_core/net/net.h"
#include "vokra_debugger/address.h"
#include "vokra_debugger/single_instance_helper.h"
#include "window_title.h"

namespace {

// GLFW could not start (no display): the program cannot show anything.
constexpr int kExitNoDisplay = 2;

}  // namespace

int main(int argc, char** argv) {
    vokra::net::Initialize();
    const vokra::DynamicArray<std::string> arguments = vokra::dbg::MakeArgumentList(argc, argv);
    const vokra::dbg::CommandLineParseResult parsed = vokra::dbg::ParseCommandLine(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 1;
    }
    auto singleInstance = std::make_unique<vokra::dbg::SingleInstanceHelper>(parsed.commandLine, arguments);
    // The running instance took the command line: no second window.
    if (singleInstance->WasForwarded()) return 0;

    // Mesa reads this at the process's first GL context: with the extension, the renderer's
    // post-processing misrenders on llvmpipe, the driver of machines without a GPU.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_shader_framebuffer_fetch", 1);
    std::unique_ptr<ImGuios::Window> window;
    try {
        window = std::make_unique<ImGuios::Window>(1920, 1080, vokra::dbg::kWindowTitle,
                                                   ImGuios::WindowFlags::Multisample4x);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return kExitNoDisplay;
    }
    vokra::dbg::VokraDebuggerApp app(std::move(window), parsed.commandLine, std::move(singleInstance));
    app.Run();
    return app.GetExitStatus();
}
