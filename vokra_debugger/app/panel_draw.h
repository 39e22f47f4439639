#pragma once

namespace vokra::dbg {

class DebuggerUi;

// The draw functions of the registered panels, each called inside its panel's window once per
// frame while the window is shown.
void DrawScenePanel(DebuggerUi& ui);
void DrawViewportPanel(DebuggerUi& ui);
void DrawPropertiesPanel(DebuggerUi& ui);
void DrawTerminalPanel(DebuggerUi& ui);

}  // namespace vokra::dbg
