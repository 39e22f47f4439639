#pragma once

#include <functional>
#include <utility>

#include "vokra_core/utils/job_thread.h"

namespace vokra::dbg {

// One thread beside the frame loop for the long CPU part of building a large mesh (its
// closedness and drawn layout): a mesh of millions of triangles takes a second or more, which
// on the frame loop would freeze the window. Jobs run one at a time, in the order posted; after
// each, the callback runs on the worker, so that a frame loop waiting for input takes the
// result at once. Jobs touch only what they were handed; nothing of the engine.
class LayoutWorker : public JobThread {
public:
    explicit LayoutWorker(std::function<void()> onDone) : JobThread("Vokra Layouts", std::move(onDone)) {}
};

}  // namespace vokra::dbg
