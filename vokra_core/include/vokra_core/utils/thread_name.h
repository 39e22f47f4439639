#pragma once

namespace vokra {

// Names the calling thread as debuggers and /proc show it. Linux keeps 15 characters; longer
// names are cut there rather than refused, so the name is never lost.
void SetCurrentThreadName(const char* name);

}  // namespace vokra
