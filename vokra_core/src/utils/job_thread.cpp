/*
 * Runs posted jobs one after another, in posting order, on one background thread. Post queues a
 * job and wakes Run, which takes it off the queue, runs it outside the mutex and then reports
 * idleness. The queue and the stop and running flags are shared under the mutex.
 */
#include "vokra_core/utils/job_thread.h"

#include <utility>

#include "vokra_core/utils/thread_name.h"

namespace vokra {

JobThread::JobThread(std::string name, std::function<void()> onDone)
    : _name(std::move(name)), _onDone(std::move(onDone)) {}

// Jobs still queued are dropped, while one already running is finished, since join waits for it.
JobThread::~JobThread() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        _jobs.clear();
    }
    _wake.notify_all();
    if (_thread.joinable()) _thread.join();
}

void JobThread::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _jobs.push_back(std::move(job));
        // The first Post starts the thread; holding the mutex keeps two callers from both starting
        // it.
        if (!_thread.joinable()) _thread = std::thread([this] { Run(); });
    }
    _wake.notify_one();
}

bool JobThread::IsIdle() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _jobs.empty() && !_running;
}

void JobThread::WaitIdle() const {
    std::unique_lock<std::mutex> lock(_mutex);
    _idle.wait(lock, [this] { return _jobs.empty() && !_running; });
}

void JobThread::Run() {
    SetCurrentThreadName(_name.c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock, [this] { return _stop || !_jobs.empty(); });
            if (_stop) return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
            _running = true;
        }
        job();
        // What the job held goes before its owner is told, so that it may count on it.
        job = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _running = false;
        }
        _idle.notify_all();
        if (_onDone) _onDone();
    }
}

}  // namespace vokra
