#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vokra::dbg {

// One thread beside the frame loop for the long CPU part of building a large mesh (its
// closedness and drawn layout): a mesh of millions of triangles takes a second or more, which
// on the frame loop would freeze the window. Jobs run one at a time, in the order posted; after
// each, the callback runs on the worker, so that a frame loop waiting for input takes the
// result at once. Jobs touch only what they were handed; nothing of the engine.
class LayoutWorker {
public:
    explicit LayoutWorker(std::function<void()> onDone);
    // Jobs not yet begun are dropped; the one running finishes first.
    ~LayoutWorker();
    LayoutWorker(const LayoutWorker&) = delete;
    LayoutWorker& operator=(const LayoutWorker&) = delete;

    void Post(std::function<void()> job);

private:
    void Run();

    std::function<void()> _onDone;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    bool _stop = false;
    // Started with the first job: a scene without large meshes keeps no thread.
    std::thread _thread;
};

}  // namespace vokra::dbg
