#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "vokra_core/utils/chunked_loop.h"

namespace vokra {

class WorkerPool;

// Completion counter shared by its copies: work adds to it, finished work counts it down, and
// waiters wake when it reaches zero.
class TaskSemaphore {
public:
    class Data {
    public:
        virtual ~Data() = default;
    };

    explicit TaskSemaphore(int initialCount = 0);

    void Add(int count) const;
    // Returns whether the count reached zero.
    bool Done(int count = 1) const;
    bool IsDone() const;
    void Wait() const;
    // Returns false when the duration passed before the count reached zero.
    bool WaitFor(std::chrono::nanoseconds duration) const;

private:
    std::shared_ptr<Data> _data;
};

// Pool of worker threads with a per-thread "current" scheduler. A thread gets one by creating a
// scheduler, by binding to it, or by being one of its workers.
class TaskScheduler {
public:
    static constexpr int kMaxThreads = 256;

    struct Config {
        int32_t numThreads = GetNumSupportedLogicalProcessors();
        // Kept for callers that size task stacks; tasks run on the workers' own thread stacks.
        int32_t fiberStackSize = 0x40000;
    };

    explicit TaskScheduler(const Config& config);
    explicit TaskScheduler(int numThreads);
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    static int GetNumSupportedLogicalProcessors();
    static int GetNumSupportedPhysicalProcessors();

    void BindThisThread();
    void UnbindThisThread();

    // Inline, as every parallel loop asks them first: on a thread back from idle, each call into
    // the library's code and each line of the pool it reads has left the caches, and costs a
    // short loop a few percent of its time.
    static TaskScheduler* TryGet() { return s_currentScheduler; }
    static TaskScheduler* Get();
    static bool IsCurrentThreadAWorker();

    // 0 in either single-threaded mode.
    int GetNumThreads() const {
        return _globalSingleThreaded.load() || s_localSingleThreadedCount > 0 ? 0 : _workerCount;
    }
    // How many threads other than the caller can take work.
    int GetNumOtherThreads() const {
        const int threads = GetNumThreads();
        return s_isCurrentThreadAWorker ? std::max(0, threads - 1) : threads;
    }

    void SetGlobalSingleThreadedMode(bool enabled);
    static void PushLocalSingleThreadedMode();
    static void PopLocalSingleThreadedMode();
    static bool IsLocalSingleThreaded();

    void AddTaskNoProfile(std::function<void()>&& function, bool sameThread);
    // The name is for profilers; the task stays on the calling thread when nothing else could run it.
    void AddTaskVerboseProfile(std::string_view name, std::function<void()>&& function);

    // Runs the loop's chunks on the calling thread and on the workers that are idle, after the
    // caller's own [restFirst, restLast); returns when all are done.
    void RunLoop(const ChunkedLoop& loop, int restFirst, int restLast);
    // Whether a loop that would take its caller alone about this long (0: never measured) ends
    // sooner shared with the workers.
    bool WorthSharing(std::chrono::nanoseconds serialTime);

    // Queues count tasks that spin on the clock for the duration, so that sleeping workers are
    // already awake when real work arrives.
    void TryToWakeUpMoreWorkers(int count, std::chrono::nanoseconds duration);

    // Hands [0, n) of unitCount units to idle workers and returns n, or returns 0 without doing
    // anything when fewer other threads exist than the batch asks for (threadCount, the caller
    // counting as one when it takes part). The semaphore counts the units: the function must
    // call Done once per unit it runs, the units that were not handed are already counted done,
    // and the caller runs [n, unitCount) itself before it waits.
    int BatchEnqueueOnAvailableWorkers(TaskSemaphore semaphore, std::function<void(int first, int last)>&& function,
                                       int threadCount, int unitCount, bool callerTakesPart);

private:
    std::unique_ptr<WorkerPool> _pool;
    int _workerCount = 0;  // the pool's
    std::atomic<bool> _globalSingleThreaded{false};

    // One set per thread for the whole process; the program and the library bind to one
    // definition (default visibility).
    static thread_local TaskScheduler* s_currentScheduler;
    static thread_local int32_t s_currentSchedulerRefCount;
    static thread_local bool s_marlAlreadyBound;
    static thread_local bool s_isCurrentThreadAWorker;
    static thread_local int32_t s_localSingleThreadedCount;
};

namespace details {

// Distinct (package, core) pairs, from /proc/cpuinfo, else from the sysfs topology entries
// under sysfsCpuDirectory, else logicalCount with a warning.
int CountPhysicalProcessors(const char* cpuinfoPath, const char* sysfsCpuDirectory, int logicalCount);

}  // namespace details

}  // namespace vokra
