#pragma once

#include <functional>

#include "support/child_process.h"

namespace vokra::test {

// Moves the calling process into a network namespace of its own whose only interface, lo, is
// up. For a child process of a test that needs a fixed port: nothing else that runs at the
// same time can hold or reach that port there. Needs the rights that scripts/sandbox.sh runs
// with; false when the namespace cannot be made.
bool EnterPrivateNetwork();

// RunInChild in a network of its own; a child that cannot have one prints "no private network"
// instead of running body.
ChildResult RunInPrivateNetwork(const std::function<void()>& body);

}  // namespace vokra::test
