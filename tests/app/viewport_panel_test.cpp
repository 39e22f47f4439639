// The Viewport panel's toolbar in a headless GUI context, connected to a server in this process so
// that every step control is enabled: at each width the panel may be given, every control is found
// under the pointer inside the panel and does what it says when pressed.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_gui.h"
#include "debugger_ui.h"
#include "panel_draw.h"
#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/wait_for.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {
namespace {

constexpr const char* kWindow = "Viewport";

// Font Awesome 5 glyphs of the controls, as UTF-8.
constexpr const char* kFocus = "\xef\x8f\x85";
constexpr const char* kRestore = "\xef\x8b\xb1";
constexpr const char* kPlay = "\xef\x81\x8b";
constexpr const char* kPause = "\xef\x81\x8c";
constexpr const char* kStep = "\xef\x81\x91";
constexpr const char* kFastForward = "\xef\x81\x90";

class ViewportToolbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.StartInProc();
        client.ConnectInProc(server.GetMessageServer());
        ASSERT_TRUE(server.WaitForClient(10000));
        server.SendWelcome(test::MakeWelcome({{1, "main"}}));
        for (int i = 0; i < 1000 && client.GetSelectedScene().value == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(client.GetSelectedScene().value, 0u) << "no scene selected";
        ui._client = &client;
    }

    // The panel alone in a window of the given width, as the panel registry draws it.
    vokra::test::HeadlessGui::Body Body(float width) {
        return [this, width] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 400));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(5, 5));
            ImGui::Begin(kWindow, nullptr, ImGuiWindowFlags_NoDecoration);
            DrawViewportPanel(ui);
            ImGui::End();
            ImGui::PopStyleVar();
        };
    }

    // The control found along the toolbar's first two rows, where a narrow panel puts it.
    std::optional<ImVec2> Find(const char* label, const vokra::test::HeadlessGui::Body& body) {
        const ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
        const unsigned id = vokra::test::GuiFrames::ItemId(kWindow, {label});
        for (int row = 0; row < 2; ++row) {
            const float y = window->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2 + row * ImGui::GetFrameHeightWithSpacing();
            const std::optional<ImVec2> at = gui.FindItemCentre(id, ImVec2(window->Pos.x - 20, y),
                                                                ImVec2(window->Pos.x + window->Size.x + 20, y), body);
            if (at) return at;
        }
        return std::nullopt;
    }

    test::ScriptedServer server;
    DebugClient client;
    DebuggerUi ui;
    vokra::test::HeadlessGui gui;
};

// Each press is told by what the server is asked after it: a step request with these words.
bool Asked(const test::ScriptedServer& server, size_t before, const std::string& words) {
    return vokra::test::WaitFor(
        [&] {
            const std::vector<std::string> requests = server.Requests();
            for (size_t i = before; i < requests.size(); ++i) {
                if (requests[i].find(words) != std::string::npos) return true;
            }
            return false;
        },
        10000, 5);
}

TEST_F(ViewportToolbarTest, EveryControlStaysInsideThePanelAndCanBePressed) {
    struct Case {
        float width;
        bool oneRow;  // the step controls beside the view selector
    };
    // 499 is the panel's width in the default layout of an 800 x 600 window.
    const Case cases[] = {{1100, true}, {499, true}, {300, false}, {200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const vokra::test::HeadlessGui::Body body = Body(c.width);
        gui.Frames(2, body);
        const ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
        ASSERT_NE(window, nullptr);
        const ImRect inside = window->InnerClipRect;
        const std::optional<ImVec2> selector = Find("##View", body);
        ASSERT_TRUE(selector.has_value()) << "the view selector";
        EXPECT_TRUE(inside.Contains(*selector));
        struct Control {
            const char* label;
            const char* asked;  // what the press asks of the server; nothing for the focus button
        };
        const Control controls[] = {{kFocus, nullptr},
                                    {kPlay, "mode=Play"},
                                    {kPause, "mode=Pause"},
                                    {kFastForward, "mode=FastForward"},
                                    {kFastForward, "mode=Play"},
                                    {kStep, "forward=1"},
                                    {kRestore, "restore=1"}};
        for (const Control& control : controls) {
            const std::optional<ImVec2> at = Find(control.label, body);
            ASSERT_TRUE(at.has_value()) << control.asked;
            EXPECT_TRUE(inside.Contains(*at)) << control.asked;
            if (control.label != kFocus) {
                EXPECT_EQ(at->y == selector->y, c.oneRow) << control.asked;
            }
            const size_t before = server.Requests().size();
            gui.MoveMouse(*at);
            gui.Frame(body);
            gui.Click(body);
            if (control.asked != nullptr) {
                EXPECT_TRUE(Asked(server, before, control.asked)) << control.asked;
            }
            gui.MoveMouseAway(body);
        }
        server.ClearRequests();
    }
}

}  // namespace
}  // namespace vokra::dbg
