/*
 * Maps a connection status to a tooltip, a number of lit bars and a colour, then paints them as a
 * row of rising bars in the current window. The mapping calls no GUI function and takes the time
 * as an argument; drawing needs only its result. Nothing is kept between frames, so the animation
 * advances only when the state is computed again with a newer time.
 */
#include "connection_indicator.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg {

namespace {

constexpr uint32_t kGrey = IM_COL32(158, 158, 158, 255);
constexpr uint32_t kAmber = IM_COL32(229, 192, 123, 255);
constexpr uint32_t kGreen = IM_COL32(76, 175, 80, 255);
constexpr uint32_t kUnlit = IM_COL32(85, 85, 85, 255);
constexpr int32_t kBarCount = 4;
// Spans the bars exactly: three steps of 5 plus one bar of 3 make 18, so change these constants
// together.
constexpr float kIndicatorWidth = 18.0f;
constexpr float kBarStep = 5.0f;
constexpr float kBarWidth = 3.0f;

}  // namespace

std::string FormatEndpoint(const std::string& address, uint16_t port) {
    if (address.empty()) return std::string();
    return Format("%s:%u", address.c_str(), static_cast<unsigned>(port));
}

ConnectionIndicatorState ComputeConnectionIndicator(bool hasClient, net::SocketStatus status,
                                                    const std::string& address, uint16_t port, double guiTime) {
    if (!hasClient) status = net::SocketStatus::None;
    switch (status) {
        case net::SocketStatus::None:
        case net::SocketStatus::Disconnected:
            return {"No Connection", 0, kGrey};
        case net::SocketStatus::Connecting: {
            // At 1.5 s this gives 3, so four bars are lit; at 2.0 s it gives 4, which wraps to one
            // bar.
            const auto halfSeconds = static_cast<int64_t>(std::floor(guiTime * 2.0));
            return {"Waiting for " + FormatEndpoint(address, port), static_cast<int32_t>(halfSeconds % kBarCount) + 1,
                    kAmber};
        }
        case net::SocketStatus::Connected:
            return {"Connected to " + FormatEndpoint(address, port), kBarCount, kGreen};
    }
    return {std::string(), 0, kGrey};
}

void DrawConnectionIndicator(const ConnectionIndicatorState& state) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // In a narrow window the offset stops at 0, which SameLine takes as directly after the
    // previous item.
    const float offset = std::max(
        0.0f, ImGui::GetWindowWidth() - kIndicatorWidth - style.FramePadding.x - style.ItemSpacing.x - 8.0f);
    ImGui::SameLine(offset);
    // Read before the button, which moves the cursor on.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float frameHeight = ImGui::GetFrameHeight();
    // Draw list shapes take up no layout space and cannot be hovered; this item provides both.
    ImGui::InvisibleButton("##connStatus", ImVec2(kIndicatorWidth, frameHeight));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", state.tooltip.c_str());

    const float fontSize = ImGui::GetFontSize();
    const float top = p.y + (frameHeight - fontSize) / 2.0f;
    const float bottom = top + fontSize;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    for (int32_t i = 1; i <= kBarCount; ++i) {
        const float left = p.x + kBarStep * static_cast<float>(i - 1);
        // Bars share a bottom edge and rise by quarters: at font size 16, the first is 4 high and
        // the last 16.
        const float barTop = top + fontSize * (1.0f - static_cast<float>(i) / kBarCount);
        drawList->AddRectFilled(ImVec2(left, barTop), ImVec2(left + kBarWidth, bottom),
                                i <= state.litBars ? state.color : kUnlit, 1.0f);
    }
}

}  // namespace vokra::dbg
