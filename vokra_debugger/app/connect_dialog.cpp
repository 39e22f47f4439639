#include "connect_dialog.h"

#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "panel_widgets.h"
#include "vokra_debugger/address.h"
#include "vokra_debugger/debug_client.h"
#include "vokra_debugger/server_list.h"

namespace vokra::dbg {
namespace {

constexpr const char* kPopupName = "Connect";
constexpr const char* kRefreshIcon = "\xef\x80\xa1";  // U+F021
constexpr size_t kRowLength = 159;

bool IsDigit(ImWchar c) { return c >= '0' && c <= '9'; }

bool EnterPressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

bool DialogFocused() { return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows); }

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

ConnectDialog::ConnectDialog(uint16_t discoveryPort) : _discovery(discoveryPort) {}

void ConnectDialog::Open() {
    _startPaused = true;
    std::snprintf(_addressInput, sizeof(_addressInput), "%s", kDefaultHost);
    std::snprintf(_portInput, sizeof(_portInput), "%d", static_cast<int>(kDefaultPort));
    _discovery.Refresh();
    ImGui::OpenPopup(kPopupName);
}

void ConnectDialog::Draw(DebugClient* client, const ConnectFunction& connect) {
    const bool openRequested = _openConnectDialog;
    const bool closeRequested = _closeConnectDialog;
    _closeConnectDialog = false;
    if (openRequested) {
        _openConnectDialog = false;
        if (!closeRequested) Open();
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 centre(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + viewport->Size.y * 0.5f);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(540, 400), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(kPopupName, nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
    if (closeRequested) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }

    _connectionStarted = false;
    bool enterInField = false;
    DrawAddressRow(enterInField);

    _discovery.GetServers(_servers);
    SortServers(_servers);

    uint16_t typedPort = 0;
    const bool inputsValid = ParseInputs(typedPort);
    DrawServerList(client, connect, inputsValid, typedPort);

    const bool connectRequest = enterInField || (DialogFocused() && EnterPressed());
    if (DialogFocused() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();

    CheckboxWithTooltip("Auto Reconnect", &_autoReconnect,
                        "Automatically reconnect to this endpoint if the connection is lost.", true);
    ImGui::SameLine(0.0f, 15.0f);
    CheckboxWithTooltip("Start Paused", &_startPaused, "Pause immediately so you can inspect the initial state.", true);

    DrawButtons(client, connect, inputsValid, typedPort, connectRequest);
    ImGui::EndPopup();
}

void ConnectDialog::DrawAddressRow(bool& enterPressed) {
    ImGui::TextUnformatted("Address");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160);
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCharFilter;
    enterPressed |= ImGui::InputText("##address", _addressInput, sizeof(_addressInput), flags, FilterAddressChar);
    ImGui::SameLine();
    ImGui::TextUnformatted("Port");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(60);
    enterPressed |= ImGui::InputText("##port", _portInput, sizeof(_portInput), flags, FilterPortChar);
    ImGui::SameLine();
    if (ButtonWithTooltip(kRefreshIcon, "Refresh server list", true)) _discovery.Refresh();
}

bool ConnectDialog::ParseInputs(uint16_t& port) {
    _addressInput[sizeof(_addressInput) - 1] = '\0';
    _portInput[sizeof(_portInput) - 1] = '\0';
    Error error;
    ParseIPv4Address(_addressInput, error);
    port = ParsePort(_portInput, error);
    return error.IsOK();
}

void ConnectDialog::DrawServerList(DebugClient* client, const ConnectFunction& connect, bool inputsValid,
                                   uint16_t typedPort) {
    // Two rows follow the list, the options and the buttons; leaving room for both keeps the
    // buttons inside the fixed-size dialog instead of behind a scroll bar.
    ImGui::BeginChild("##servers", ImVec2(0, -2 * ImGui::GetFrameHeightWithSpacing()), true);
    if (_servers.empty()) ImGui::TextDisabled("No servers found");
    const uint64_t protocolVersion = client != nullptr ? client->GetProtocolVersion() : 0;
    for (size_t i = 0; i < _servers.size(); ++i) {
        const net::ServerInfo& server = _servers[i];
        ImGui::PushID(static_cast<int>(i));
        const bool selected = inputsValid && typedPort == server.port && server.address == _addressInput;
        if (ImGui::Selectable(FormatServerRow(server, protocolVersion).c_str(), selected,
                              ImGuiSelectableFlags_AllowDoubleClick)) {
            std::snprintf(_addressInput, sizeof(_addressInput), "%s", server.address.c_str());
            std::snprintf(_portInput, sizeof(_portInput), "%u", static_cast<unsigned>(server.port));
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                StartConnection(client, connect, _addressInput, server.port);
            }
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void ConnectDialog::DrawButtons(DebugClient* client, const ConnectFunction& connect, bool inputsValid,
                                uint16_t typedPort, bool connectRequest) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float connectWidth = ImGui::CalcTextSize("Connect").x + 2 * style.FramePadding.x;
    const float cancelWidth = ImGui::CalcTextSize("Cancel").x + 2 * style.FramePadding.x;
    const float available = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(available - (connectWidth + style.ItemSpacing.x + cancelWidth));
    const bool pressed = ButtonWithTooltip("Connect", "Connect to the specified address", inputsValid);
    if (inputsValid && (pressed || connectRequest)) {
        StartConnection(client, connect, _addressInput, typedPort);
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
}

void ConnectDialog::StartConnection(DebugClient* client, const ConnectFunction& connect, std::string_view address,
                                    uint16_t port) {
    // A double click and Enter in the same frame start one connection, not two.
    if (_connectionStarted) return;
    _connectionStarted = true;
    if (client != nullptr) client->SetStepMode(_startPaused ? StepMode::Pause : StepMode::Play);
    // The caller may keep the text: pass a copy that outlives a later write to the input.
    const std::string text(address);
    connect(text, port);
    ImGui::CloseCurrentPopup();
}

}  // namespace vokra::dbg
