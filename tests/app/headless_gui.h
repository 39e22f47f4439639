#pragma once

// The headless GUI context of GuiFrames with the rest of a person's input for panel tests: key
// presses through the 1.86 key indices, typed characters, clicks at a point and double clicks.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui_frames.h"

namespace vokra::test {

class HeadlessGui : public GuiFrames {
public:
    using Body = std::function<void()>;

    HeadlessGui() {
        ImGuiIO& io = ImGui::GetIO();
        // The 1.86 backends map each named key to a key index; here the index is the key itself.
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
        io.MousePos = ImVec2(-1, -1);
    }

    void Frames(int count, const Body& body) {
        for (int i = 0; i < count; ++i) Frame(body);
    }

    // Down for one frame, up for the next.
    void Press(ImGuiKey key, const Body& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[io.KeyMap[key]] = true;
        Frame(body);
        io.KeysDown[io.KeyMap[key]] = false;
        Frame(body);
    }
    void Type(const char* text, const Body& body) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        Frame(body);
    }

    // A frame that hovers, then the button down and up, one frame each.
    void ClickAt(ImVec2 point, const Body& body, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = point;
        Frame(body);
        io.MouseDown[button] = true;
        Frame(body);
        io.MouseDown[button] = false;
        Frame(body);
    }
    // Two clicks well within the double-click time.
    void DoubleClickAt(ImVec2 point, const Body& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = point;
        Frame(body);
        for (int i = 0; i < 2; ++i) {
            io.MouseDown[0] = true;
            Frame(body);
            io.MouseDown[0] = false;
            Frame(body);
        }
    }
    void MoveMouseAway(const Body& body) {
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        Frame(body);
    }

    // The window of that name or, with a child name, the child of it whose name holds childName.
    static ImGuiWindow* FindWindow(const char* name, const char* childName = nullptr) {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        if (window == nullptr || childName == nullptr) return window;
        for (ImGuiWindow* candidate : ImGui::GetCurrentContext()->Windows) {
            if (candidate->ParentWindow == window && std::string(candidate->Name).find(childName) != std::string::npos) {
                return candidate;
            }
        }
        return nullptr;
    }

    // The colours of every vertex a window drew in the last frame.
    static std::vector<ImU32> VertexColors(const ImGuiWindow* window) {
        std::vector<ImU32> colors;
        if (window == nullptr) return colors;
        for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) colors.push_back(vertex.col);
        return colors;
    }
    static bool Drew(const ImGuiWindow* window, const ImVec4& color) {
        const std::vector<ImU32> colors = VertexColors(window);
        return std::find(colors.begin(), colors.end(), ImGui::ColorConvertFloat4ToU32(color)) != colors.end();
    }
};

}  // namespace vokra::test
