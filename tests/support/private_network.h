#pragma once

namespace vokra::test {

// Moves the calling process into a network namespace of its own whose only interface, lo, is
// up. For a child process (RunInChild) of a test that needs a fixed port: nothing else that
// runs at the same time can hold or reach that port there. Needs the rights that
// scripts/sandbox.sh runs with; false when the namespace cannot be made.
bool EnterPrivateNetwork();

}  // namespace vokra::test
