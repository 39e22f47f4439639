#include "panel_draw.h"

namespace vokra::dbg {

// Until the Scene panel is built its window stays empty.
void DrawScenePanel(DebuggerUi& /*ui*/) {}

}  // namespace vokra::dbg
