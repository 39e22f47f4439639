#pragma once

#include <cstdint>
#include <string>

#include <imgui.h>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::dbg {

class DebugClient;
class LogView;

// What the terminal keeps between frames: the line being typed and the command history.
struct TerminalState {
    ImFont* monoFont = nullptr;  // null: the current font
    std::string commandInput;
    DynamicArray<std::string> history;  // oldest first
    std::string savedInput;             // the typed line, kept while the history is browsed
    int32_t historyPos = 0;             // history.size() while on the typed line
    bool focusCommandInput = false;
};

// Warning yellow, Error red, every other channel white.
ImVec4 GetLogLineColor(LogChannel channel);

// The command line's history callback; its user data is the TerminalState. Up and Down walk the
// history, stopping at its oldest entry and at the typed line.
int TerminalHistoryCallback(ImGuiInputTextCallbackData* data);

// The log view's lines in their channel colours with a context menu to copy or clear them, and
// below them the command line with the client's path as its prompt. Commands go to the client
// (none: they are only echoed); "cls" clears the log.
void DrawTerminal(TerminalState& state, LogView& logView, DebugClient* client);

}  // namespace vokra::dbg
