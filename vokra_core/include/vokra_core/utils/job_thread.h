#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vokra {

// One thread beside the caller's for work that would hold the caller up: jobs run one at a time,
// in the order posted, and after each the callback runs on this thread, so that a loop waiting
// for input takes the result at once. Jobs touch only what they were handed and what is safe
// from any thread.
class JobThread {
public:
    // name: the thread's name as debuggers show it (15 characters at most).
    JobThread(std::string name, std::function<void()> onDone);
    // Jobs not yet begun are dropped; the one running finishes first.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    void Post(std::function<void()> job);
    // No job waits or runs: each one posted has returned and let go of what it held. Its
    // callback may still be running.
    bool IsIdle() const;
    // Until IsIdle. Never from a job.
    void WaitIdle() const;

private:
    void Run();

    const std::string _name;
    std::function<void()> _onDone;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    mutable std::condition_variable _idle;
    std::deque<std::function<void()>> _jobs;
    bool _running = false;  // a job taken off the queue has not returned yet
    bool _stop = false;
    // Started with the first job: an owner that never posts keeps no thread.
    std::thread _thread;
};

}  // namespace vokra
