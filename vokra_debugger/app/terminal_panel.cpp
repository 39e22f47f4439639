#include "panel_draw.h"

namespace vokra::dbg {

// Until the Terminal panel is built its window stays empty.
void DrawTerminalPanel(DebuggerUi& /*ui*/) {}

}  // namespace vokra::dbg
