#pragma once

namespace ImGuios::detail {

// In a build with LeakSanitizer: keeps every library loaded so far loaded until the process
// ends, Mesa's GL driver among them once a window has its context. GLFW's terminate closes the
// display and Mesa unloads its driver with it, before the leak check at exit; what the driver
// kept would then be reported from a module no longer there, which no suppression can name, and
// our own leaks would go unseen among those. Elsewhere it does nothing.
void KeepLoadedLibrariesForLeakCheck();

}  // namespace ImGuios::detail
