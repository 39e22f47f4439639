#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vokra::dbg::test {

// Holds the threads that wait on it until it is opened; and counts signals from any thread.
// Waits end after a minute, far more than any step takes on a loaded machine with the
// sanitizers: only a fault runs into it.
class Gate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _open = true;
        }
        _changed.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::minutes(1), [&] { return _open; });
    }
    void Signal() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_signals;
        }
        _changed.notify_all();
    }
    bool WaitForSignals(int count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::minutes(1), [&] { return _signals >= count; });
    }
    int Signals() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _signals;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
    int _signals = 0;
};

}  // namespace vokra::dbg::test
