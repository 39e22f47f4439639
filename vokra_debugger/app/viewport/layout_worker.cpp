/*
 * A job queue under one mutex, drained by a single thread that the first Post starts. Run takes a
 * job under the lock but runs it and the callback outside, so Post does not wait for a job to
 * finish.
 */
#include "viewport/layout_worker.h"

#include <utility>

#include "vokra_core/utils/thread_name.h"

namespace vokra::dbg {

LayoutWorker::LayoutWorker(std::function<void()> onDone) : _onDone(std::move(onDone)) {}

LayoutWorker::~LayoutWorker() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        // Jobs still queued are dropped without a callback; one already running finishes, callback
        // included, before the join returns.
        _jobs.clear();
    }
    _wake.notify_all();
    if (_thread.joinable()) _thread.join();
}

void LayoutWorker::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _jobs.push_back(std::move(job));
        if (!_thread.joinable()) _thread = std::thread([this] { Run(); });
    }
    _wake.notify_one();
}

void LayoutWorker::Run() {
    SetCurrentThreadName("Vokra Layouts");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock, [this] { return _stop || !_jobs.empty(); });
            if (_stop) return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job();
        // What the job held goes before the frame loop is told, so that it may count on it.
        job = nullptr;
        if (_onDone) _onDone();
    }
}

}  // namespace vokra::dbg
