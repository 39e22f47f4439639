#include "connect_dialog.h"

#include <cstdio>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "debugger_ui.h"
#include "ui_widgets.h"
#include "vokra_debugger/address.h"
#include "vokra_debugger/debug_client.h"
#include "vokra_debugger/server_list.h"

namespace vokra::dbg {
namespace {

constexpr const char* kPopupName = "Connect";
constexpr const char* kRefreshIcon = "\xef\x80\xa1";  // U+F021
constexpr size_t kRowLength = 159;
const ImVec2 kDialogSize(540, 400);

bool IsDigit(ImWchar c) { return c >= '0' && c <= '9'; }

bool EnterPressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

bool DialogFocused() { return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows); }

// What one frame of the open dialog found out, for the rows drawn after the list.
struct DialogFrame {
    bool inputsValid = false;
    uint16_t typedPort = 0;
    bool enterInField = false;
    bool connectionStarted = false;  // a double click and Enter in one frame start one connection
};

// The dialog's window once it has been on the screen since it was last opened; null while it is
// closed and until it first shows: the GUI library lays a popup out in a hidden frame and places
// it in the next, and a place set before that would stand for the one it is about to get.
const ImGuiWindow* ShownSinceOpened() {
    const ImGuiID id = ImGui::GetID(kPopupName);
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
        if (popup.PopupId == id) return popup.Window != nullptr && !popup.Window->Hidden ? popup.Window : nullptr;
    }
    return nullptr;
}

// Centred on the main window as it is when the dialog shows, and no larger than it; a dialog that
// a shrinking window leaves partly outside comes back inside, so its buttons stay in reach.
void PlaceDialog() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const LayoutRect window{viewport->Pos, viewport->Size};
    const ImGuiWindow* dialog = ShownSinceOpened();
    if (dialog != nullptr) {
        const LayoutRect shown{dialog->Pos, dialog->SizeFull};
        const LayoutRect inside = FitInside(shown, window);
        if (inside.position.x != shown.position.x || inside.position.y != shown.position.y ||
            inside.size.x != shown.size.x || inside.size.y != shown.size.y) {
            ImGui::SetNextWindowPos(inside.position, ImGuiCond_Always);
            ImGui::SetNextWindowSize(inside.size, ImGuiCond_Always);
        }
        return;
    }
    const ImVec2 centre(window.position.x + window.size.x * 0.5f, window.position.y + window.size.y * 0.5f);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(FitInside({centre, kDialogSize}, window).size, ImGuiCond_Appearing);
}

void Open(DebuggerUi& ui) {
    ui._startPaused = true;
    std::snprintf(ui._addressInput, sizeof(ui._addressInput), "%s", kDefaultHost);
    std::snprintf(ui._portInput, sizeof(ui._portInput), "%d", static_cast<int>(kDefaultPort));
    ui._discovery.Refresh();
    ImGui::OpenPopup(kPopupName);
}

void StartConnection(DebuggerUi& ui, DialogFrame& frame, std::string_view address, uint16_t port) {
    if (frame.connectionStarted) return;
    frame.connectionStarted = true;
    if (ui._client != nullptr) ui._client->SetStepMode(ui._startPaused ? StepMode::Pause : StepMode::Play);
    // Connect stores the address; pass a copy, not the input buffer that the list may rewrite.
    const std::string text(address);
    ui.Connect(text, port);
    ImGui::CloseCurrentPopup();
}

void DrawAddressRow(DebuggerUi& ui, DialogFrame& frame) {
    ImGui::TextUnformatted("Address");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160);
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCharFilter;
    frame.enterInField |= ImGui::InputText("##address", ui._addressInput, sizeof(ui._addressInput), flags, FilterAddressChar);
    ImGui::SameLine();
    ImGui::TextUnformatted("Port");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(60);
    frame.enterInField |= ImGui::InputText("##port", ui._portInput, sizeof(ui._portInput), flags, FilterPortChar);
    ImGui::SameLine();
    if (ButtonWithTooltip(kRefreshIcon, "Refresh server list", true)) ui._discovery.Refresh();
}

void ParseInputs(DebuggerUi& ui, DialogFrame& frame) {
    ui._addressInput[sizeof(ui._addressInput) - 1] = '\0';
    ui._portInput[sizeof(ui._portInput) - 1] = '\0';
    Error error;
    ParseIPv4Address(ui._addressInput, error);
    frame.typedPort = ParsePort(ui._portInput, error);
    frame.inputsValid = error.IsOK();
}

void DrawServerList(DebuggerUi& ui, DialogFrame& frame) {
    // Two rows follow the list, the options and the buttons; leaving room for both keeps the
    // buttons inside the fixed-size dialog instead of behind a scroll bar.
    ImGui::BeginChild("##servers", ImVec2(0, -2 * ImGui::GetFrameHeightWithSpacing()), true);
    if (ui._servers.empty()) ImGui::TextDisabled("No servers found");
    const uint64_t protocolVersion = ui._client != nullptr ? ui._client->GetProtocolVersion() : 0;
    for (size_t i = 0; i < ui._servers.size(); ++i) {
        const net::ServerInfo& server = ui._servers[i];
        ImGui::PushID(static_cast<int>(i));
        const bool selected = frame.inputsValid && frame.typedPort == server.port && server.address == ui._addressInput;
        if (ImGui::Selectable(FormatServerRow(server, protocolVersion).c_str(), selected,
                              ImGuiSelectableFlags_AllowDoubleClick)) {
            std::snprintf(ui._addressInput, sizeof(ui._addressInput), "%s", server.address.c_str());
            std::snprintf(ui._portInput, sizeof(ui._portInput), "%u", static_cast<unsigned>(server.port));
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                StartConnection(ui, frame, ui._addressInput, server.port);
            }
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void DrawOptions(DebuggerUi& ui) {
    CheckboxWithTooltip("Auto Reconnect", &ui._autoReconnect,
                        "Automatically reconnect to this endpoint if the connection is lost.", true);
    ImGui::SameLine(0.0f, 15.0f);
    CheckboxWithTooltip("Start Paused", &ui._startPaused, "Pause immediately so you can inspect the initial state.",
                        true);
}

void DrawButtons(DebuggerUi& ui, DialogFrame& frame, bool connectRequest) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float connectWidth = ImGui::CalcTextSize("Connect").x + 2 * style.FramePadding.x;
    const float cancelWidth = ImGui::CalcTextSize("Cancel").x + 2 * style.FramePadding.x;
    const float available = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(available - (connectWidth + style.ItemSpacing.x + cancelWidth));
    const bool pressed = ButtonWithTooltip("Connect", "Connect to the specified address", frame.inputsValid);
    if (frame.inputsValid && (pressed || connectRequest)) StartConnection(ui, frame, ui._addressInput, frame.typedPort);
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
}

}  // namespace

int FilterAddressChar(ImGuiInputTextCallbackData* data) {
    return IsDigit(data->EventChar) || data->EventChar == '.' ? 0 : 1;
}

int FilterPortChar(ImGuiInputTextCallbackData* data) { return IsDigit(data->EventChar) ? 0 : 1; }

std::string FormatServerRow(const net::ServerInfo& server, uint64_t protocolVersion) {
    const std::string endpoint = Format("%s:%u", server.address.c_str(), static_cast<unsigned>(server.port));
    std::string row = Format("%-21s  %s%s", endpoint.c_str(), server.label.c_str(), ServerNote(server, protocolVersion));
    if (row.size() > kRowLength) row.resize(kRowLength);
    return row;
}

void DebuggerUi::DrawConnectDialog() {
    const bool openRequested = _openConnectDialog;
    const bool closeRequested = _closeConnectDialog;
    _closeConnectDialog = false;
    if (openRequested) {
        _openConnectDialog = false;
        if (!closeRequested) Open(*this);
    }

    PlaceDialog();
    if (!ImGui::BeginPopupModal(kPopupName, nullptr, ImGuiWindowFlags_NoSavedSettings)) {
        // However the dialog was closed: answers to its probe keep coming for as long as anyone
        // sends them, and nobody looks at them now.
        _discovery.Stop();
        return;
    }
    if (closeRequested) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }

    DialogFrame frame;
    DrawAddressRow(*this, frame);
    _discovery.GetServers(_servers);
    SortServers(_servers);
    ParseInputs(*this, frame);
    DrawServerList(*this, frame);

    const bool connectRequest = frame.enterInField || (DialogFocused() && EnterPressed());
    if (DialogFocused() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
    DrawOptions(*this);
    DrawButtons(*this, frame, connectRequest);
    ImGui::EndPopup();
}

}  // namespace vokra::dbg
