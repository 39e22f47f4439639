#include "program_window.h"

#include <cstdio>

#include <imgui_internal.h>

#include "debugger_ui.h"
#include "gui_frames.h"
#include "imguios/x11_test_support.h"

namespace vokra::test {
namespace {

constexpr int kWindowWaitSeconds = 90;

}  // namespace

std::string RunAndRead(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string WaitForWindow(const std::string& title) {
    const std::string id = RunAndRead("timeout " + std::to_string(kWindowWaitSeconds) +
                                      " xdotool search --sync --name '^" + title + "$' 2>/dev/null");
    // Several matches come one a line: the first is the window.
    return id.substr(0, id.find('\n'));
}

std::string Point(ImVec2 p) {
    return std::to_string(static_cast<int>(p.x)) + " " + std::to_string(static_cast<int>(p.y));
}

bool ClickAt(const std::string& window, ImVec2 p) {
    // The pause lets the frame loop see the pointer over the item before the button goes down.
    return imguios_test::RunCommand("xdotool mousemove --window " + window + " " + Point(p) +
                                    " sleep 0.3 click --window " + window + " 1 sleep 0.3");
}

std::optional<MenuPoints> ProbeMenuPoints() {
    MenuPoints points;
    GuiFrames gui;
    dbg::DebuggerUi ui;
    ui.RegisterPanels();
    const auto draw = [&] { ui.Draw(); };
    gui.Frame(draw);
    const float y = ImGui::GetFrameHeight() / 2;
    if (!gui.ClickItem("##MainMenuBar", {"##menubar", "File"}, ImVec2(1, y), ImVec2(400, y), draw, &points.file)) {
        return std::nullopt;
    }
    const ImGuiWindow* popup = ImGui::FindWindowByName("##Menu_00");
    if (popup == nullptr) return std::nullopt;
    const float x = popup->Pos.x + popup->Size.x / 2;
    if (!gui.ClickItem("##Menu_00", {"Exit"}, ImVec2(x, popup->Pos.y), ImVec2(x, popup->Pos.y + popup->Size.y), draw,
                       &points.exit)) {
        return std::nullopt;
    }
    return points;
}

}  // namespace vokra::test
