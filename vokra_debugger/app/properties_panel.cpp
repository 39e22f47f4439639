#include "panel_draw.h"

namespace vokra::dbg {

// Until the Properties panel is built its window stays empty.
void DrawPropertiesPanel(DebuggerUi& /*ui*/) {}

}  // namespace vokra::dbg
