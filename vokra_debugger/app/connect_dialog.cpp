#include "debugger_ui.h"

namespace vokra::dbg {

// Until the dialog is built an open request stays pending and nothing is drawn.
void DebuggerUi::DrawConnectDialog() {}

}  // namespace vokra::dbg
