#pragma once

#include <functional>

namespace vokra::test {

// Asks done() every pollMs until it holds or timeoutMs have passed; tells which. A test that
// must also pump events (a window's) does so inside done(); one that reads another program's
// files asks less often.
bool WaitFor(const std::function<bool()>& done, int timeoutMs, int pollMs = 2);

}  // namespace vokra::test
