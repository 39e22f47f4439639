#include "terminal_panel.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "debugger_ui.h"
#include "log_view.h"
#include "panel_draw.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {
namespace {

void CopyLog(LogView& logView) {
    std::string text;
    for (const LogView::Line& line : logView.Snapshot()) text += line.message;
    ImGui::SetClipboardText(text.c_str());
}

void DrawLogMenu(LogView& logView) {
    if (!ImGui::BeginPopupContextWindow()) return;
    if (ImGui::MenuItem("Copy")) CopyLog(logView);
    if (ImGui::MenuItem("Clear")) logView.Clear();
    ImGui::EndPopup();
}

// From the view's copy: a thread that logs meanwhile waits for nothing.
void DrawLogLines(LogView& logView) {
    for (const LogView::Line& line : logView.Snapshot()) {
        ImGui::PushStyleColor(ImGuiCol_Text, GetLogLineColor(line.channel));
        ImGui::TextUnformatted(line.message.data(), line.message.data() + line.message.size());
        ImGui::PopStyleColor();
    }
}

void DrawLogRegion(LogView& logView) {
    // The command line below keeps the style's padding: its room is measured before the log's
    // own padding and spacing are zeroed, or the panel's content outgrows the panel.
    const float commandLineRoom = ImGui::GetFrameHeightWithSpacing();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::BeginChild("##termLog", ImVec2(0, -commandLineRoom), true, ImGuiWindowFlags_HorizontalScrollbar);
    DrawLogMenu(logView);
    DrawLogLines(logView);
    if (logView.TakeNewLines()) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

std::string Prompt(const DebuggerUi& ui) {
    return (ui._client != nullptr ? ui._client->GetCurrentPath() : std::string()) + "> ";
}

bool CommandRunning(const DebuggerUi& ui) { return ui._client != nullptr && ui._client->IsCommandRunning(); }

// Echoed with the prompt it runs under: the transcript reads as if each line waited for the one
// before it.
void RunCommand(DebuggerUi& ui, const std::string& command) {
    LogView& logView = ui._logView;
    logView.AddLine(LogChannel::Info, Prompt(ui) + command, "", 0);
    if (command.empty()) return;
    if (command == "cls") {
        logView.Clear();
    } else if (ui._client != nullptr) {
        ui._client->ExecuteCommand(command);
    }
}

void Submit(DebuggerUi& ui) {
    const std::string command = ui._commandInput;
    ui._waitingCommands.push_back(command);
    RunWaitingCommands(ui);
    if (!command.empty() && (ui._history.empty() || ui._history.back() != command)) ui._history.push_back(command);
    ui._historyPos = static_cast<int32_t>(ui._history.size());
    ui._savedInput.clear();
    ui._commandInput.clear();
    ui._focusCommandInput = true;
}

// Return ends the edit of a text field: the GUI lets go of it, and a field it gives the keyboard
// back to ignores the keys and characters of the frame in which it takes it, so what a person
// typed right after Return was lost. The command line stays the active item instead, emptied,
// with the keys it claims when it is clicked (the arrows for the history, Escape, Home and End).
void KeepCommandLineActive(ImGuiID id) {
    ImGui::SetActiveID(id, ImGui::GetCurrentWindow());
    ImGuiContext& g = *GImGui;
    g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right) | (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
    g.ActiveIdUsingNavInputMask |= 1 << ImGuiNavInput_Cancel;
    g.ActiveIdUsingKeyInputMask |= (ImU64(1) << ImGuiKey_Home) | (ImU64(1) << ImGuiKey_End);
    ImGuiInputTextState* state = ImGui::GetInputTextState(id);
    if (state == nullptr) return;
    state->ClearText();
    // What it could undo was typed into the line just run.
    ImStb::StbUndoState& undo = state->Stb.undostate;
    undo.undo_point = 0;
    undo.undo_char_point = 0;
    undo.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
    undo.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

}  // namespace

void RunWaitingCommands(DebuggerUi& ui) {
    while (!ui._waitingCommands.empty() && !CommandRunning(ui)) {
        const std::string command = std::move(ui._waitingCommands.front());
        ui._waitingCommands.pop_front();
        RunCommand(ui, command);
    }
}

ImVec4 GetLogLineColor(LogChannel channel) {
    switch (channel) {
        case LogChannel::Warning: return ImVec4(1, 1, 0, 1);
        case LogChannel::Error: return ImVec4(1, 0, 0, 1);
        default: return ImVec4(1, 1, 1, 1);
    }
}

int TerminalHistoryCallback(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackHistory) return 0;
    DebuggerUi& ui = *static_cast<DebuggerUi*>(data->UserData);
    const int32_t count = static_cast<int32_t>(ui._history.size());
    int32_t pos = ui._historyPos;
    if (data->EventKey == ImGuiKey_DownArrow) {
        if (pos >= count) return 0;
        ++pos;
    } else if (data->EventKey == ImGuiKey_UpArrow) {
        if (pos == count) ui._savedInput.assign(data->Buf, static_cast<size_t>(data->BufTextLen));
        if (pos > 0) --pos;
        if (pos == ui._historyPos) return 0;
    } else {
        return 0;
    }
    ui._historyPos = pos;
    const std::string& text = pos == count ? ui._savedInput : ui._history[static_cast<size_t>(pos)];
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, text.data(), text.data() + text.size());
    data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    return 0;
}

void DrawTerminalPanel(DebuggerUi& ui) {
    if (ui._monoFont != nullptr) ImGui::PushFont(ui._monoFont);
    DrawLogRegion(ui._logView);

    const std::string prompt = Prompt(ui);
    if (ui._focusCommandInput) {
        ui._focusCommandInput = false;
        ImGui::SetKeyboardFocusHere();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float promptWidth = ImGui::CalcTextSize(prompt.c_str()).x;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(promptWidth + style.FramePadding.x, style.FramePadding.y));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // The callback gets the whole UI rather than one member: it works on the history members
    // together, and this way needs no assumption about how they lie in memory.
    const bool entered = ImGui::InputText("##cmd", &ui._commandInput,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackHistory,
                                          TerminalHistoryCallback, &ui);
    const ImGuiID commandLine = ImGui::GetItemID();
    ImGui::PopStyleVar();

    ImVec4 textColor = style.Colors[ImGuiCol_Text];
    textColor.w = 1.0f;
    ImGui::GetWindowDrawList()->AddText(ImVec2(origin.x + style.FramePadding.x, origin.y + style.FramePadding.y),
                                        ImGui::ColorConvertFloat4ToU32(textColor), prompt.c_str());
    if (entered) {
        Submit(ui);
        KeepCommandLineActive(commandLine);
    }
    if (ui._monoFont != nullptr) ImGui::PopFont();
}

}  // namespace vokra::dbg
