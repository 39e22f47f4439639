#pragma once

#include <imgui.h>

#include "vokra_core/utils/debug_inl.h"

// The parts of the Terminal panel (DrawTerminalPanel) that stand alone.
namespace vokra::dbg {

class DebuggerUi;

// Warning yellow, Error red, every other channel white.
ImVec4 GetLogLineColor(LogChannel channel);

// The command line's history callback; its user data is the DebuggerUi whose history it walks.
// Up and Down move through the history, stopping at its oldest entry and at the typed line.
int TerminalHistoryCallback(ImGuiInputTextCallbackData* data);

// Runs the command lines that wait for the one before them, in order, until one of them leaves a
// command running (ping, ls of a scene and servers wait for answers aside); once a frame, whether
// the panel shows or not.
void RunWaitingCommands(DebuggerUi& ui);

}  // namespace vokra::dbg
