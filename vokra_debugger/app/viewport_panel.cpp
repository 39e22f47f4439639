#include "panel_draw.h"

namespace vokra::dbg {

// Until the Viewport panel is built its window stays empty.
void DrawViewportPanel(DebuggerUi& /*ui*/) {}

}  // namespace vokra::dbg
