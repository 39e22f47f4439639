#pragma once

#include <imgui.h>

#include "vokra_core/utils/debug_inl.h"

// The parts of the Terminal panel (DrawTerminalPanel) that stand alone.
namespace vokra::dbg {

// Warning yellow, Error red, every other channel white.
ImVec4 GetLogLineColor(LogChannel channel);

// The command line's history callback; its user data is the DebuggerUi whose history it walks.
// Up and Down move through the history, stopping at its oldest entry and at the typed line.
int TerminalHistoryCallback(ImGuiInputTextCallbackData* data);

}  // namespace vokra::dbg
