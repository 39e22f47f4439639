#pragma once

// A pool of plain worker threads under the task scheduler.
//
// Tasks are functions of no arguments. A task either goes to the pool's shared queue, from
// which any worker takes it, or stays on the thread that enqueued it ("same-thread" tasks, and
// every task of a pool without workers); such a task runs when that thread next waits on a
// WaitCondition or unbinds, or, on a worker, when its current task returns. A thread bound to a
// pool sees it through GetBound(); the pool's workers are bound to it for their whole life.
//
// There are no fibers: a thread that waits blocks. So that nested parallel work cannot starve
// when every worker is waiting, a waiting thread first runs the tasks it can take: its own
// same-thread tasks and, on a worker, the pool's shared queue.
//
// Parallel loops do not go through the queue: a loop is opened in one of a few slots that idle
// workers watch, and its caller and every worker that joins claim chunks from one counter until
// none is left. Workers that find no work watch for a short while, then sleep; a sleeping
// worker is woken for a loop only when the caller alone would still be busy for long enough.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vokra_core/utils/allocator.h"
#include "vokra_core/utils/chunked_loop.h"

namespace vokra {

class WorkerPool {
public:
    struct Config {
        int workerCount = 0;
        // Runs first on each worker thread, with the worker's index from 0.
        std::function<void(int workerIndex)> workerInitializer;
        // Backs the shared task queue.
        Allocator* allocator = GetDefaultAllocator();
    };

    struct Task {
        std::function<void()> function;
        bool sameThread = false;
    };

    // Called with a sub-range [first, last) of the units of a batch.
    using RangeFunction = std::function<void(int first, int last)>;

    explicit WorkerPool(Config config);
    // Lets the workers finish every queued task, then joins them.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    const Config& GetConfig() const { return _config; }

    void Enqueue(Task task);

    // Splits the units [0, unitCount) into threadCount consecutive shares of near-equal size and
    // hands shares, from the first on, to workers that are idle now: at most one share per idle
    // worker, and never the last share when the caller takes part. Returns the number of units
    // handed out, always a prefix [0, n): the caller is responsible for [n, unitCount).
    int BatchEnqueueOnAvailableWorkers(const RangeFunction& function, int threadCount, int unitCount,
                                       bool callerTakesPart);

    // Calls [restFirst, restLast) on the calling thread and the loop's chunks on it and on the
    // workers that join, and returns once every chunk is done. The caller never waits for a
    // worker to start: a loop that nobody joins, or that finds every slot held by other loops,
    // is run by the caller alone, the rest first and then the chunks in order.
    void RunLoop(const ChunkedLoop& loop, int restFirst, int restLast);

    // Whether a loop that would take its caller alone about this long (0: never measured, and
    // measured by sharing it) ends sooner shared: long enough for the workers' start to pay, and
    // for waking them when none is awake.
    bool WorthSharing(std::chrono::nanoseconds serialTime);

    void BindToThisThread();
    // Runs the thread's pending same-thread tasks, then detaches the thread from its pool.
    static void UnbindFromThisThread();
    static WorkerPool* GetBound();

    // Takes a task that the calling thread may run while it waits; false when there is none.
    static bool TakePendingTask(std::function<void()>& task);

private:
    struct LoopSlot;
    // Enough for the loops that run at once on this many threads, nested ones included.
    static constexpr int kLoopSlots = 8;

    using TaskQueue = std::deque<std::function<void()>, StlAllocator<std::function<void()>>>;

    // A worker that ran out of work watches for more for this much of its own running time
    // before it sleeps, as OpenMP's threads do: a program's loops often come a little apart, and
    // waking a sleeping thread costs more than the short loops it would then run. The caller
    // waiting for its loop's last chunks spins as long before it sleeps.
    static constexpr std::chrono::microseconds kIdleSpin{1000};
    // How long an idle worker watches on while a loop is still running: that loop is usually
    // waiting for a preempted worker's last chunk, and its caller's next loop comes right after.
    // Measured here under load, without it a third of the loops of four threads and 100,000
    // items found the workers asleep. About what OpenMP's threads spin (6 ms here).
    static constexpr std::chrono::microseconds kTailSpin{5000};
    // An idle worker that has watched this long yields its processor between looks: with eight
    // threads and 10^7 items under load, seven watching workers took the processor from the one
    // with the last chunk, about 45 % of the samples, and the loop took twice the serial one's time.
    static constexpr std::chrono::microseconds kYieldAfter{50};
    // Shorter loops are not shared even with workers awake: measured here with a light body, a
    // loop of 1.3 us shared took 1.1 to 1.2 times its serial time, one of 13 us on four threads
    // half of it.
    static constexpr std::chrono::microseconds kShareWorthIt{5};
    // Sleeping workers are woken for a loop only when it would end sooner: when what a wake costs
    // and the indices left, shared by every thread, take less than the caller alone would. The
    // cost is the time from the wake to the loop's end beyond that share: the system call, the
    // woken workers' way to a processor and, on a busy machine, where a woken worker often runs
    // on the caller's own processor, the time the caller is preempted. Traced here at load 17,
    // in a loop of 10^5 items on four threads after 5 ms idle, the woken workers ran every chunk
    // while the caller, done with its rest after 18 us, waited 185 us for its processor: the
    // loop took 1.3 times the serial one, though the woken thread ran 9 us after the wake. So
    // each wake measures its cost, from a first guess of kFirstWakeCost, and one sample moves it
    // by at most kMaxWakeCost / 2.
    static constexpr std::chrono::microseconds kFirstWakeCost{50};
    static constexpr std::chrono::microseconds kMaxWakeCost{1000};

    void WorkerMain(int index);
    // Watches for work, then sleeps until some arrives; false once the pool is stopping with
    // its queue empty.
    bool WaitForWork();
    // Spins for kIdleSpin, and on while a loop is running up to kTailSpin; false when no work
    // showed up.
    bool WatchForWork();
    bool SleepUntilWork();
    bool WorkSeen() const;
    bool AnyLoopOpen() const;
    bool AnyLoopRunning() const;
    LoopSlot* TakeLoopSlot();
    void OpenLoop(LoopSlot& slot, const ChunkedLoop& loop);
    // Claims and runs chunks until none is left; returns whether it ran one.
    bool RunChunks(LoopSlot& slot);
    // Joins every open loop in turn; returns whether it ran a chunk.
    bool JoinOpenLoops();
    // Whether every worker other than the caller sleeps, so that none would join a loop now.
    bool OthersAsleep() const;
    // The caller and the workers other than it.
    int ThreadsForCaller() const;
    // Whether a worker sleeps and work that keeps the caller alone busy this long is worth waking
    // it for. The cost is only measured at wakes, and a loop left on its caller leaves the
    // workers nothing to watch: so each loop worth sharing that is declined lowers it by a
    // sixteenth. A series of loops then wakes the workers again after some of them, even short
    // ones that sharing halves once the workers are up, and a cost learned in a busy spell does
    // not keep loops unshared long after it.
    bool WakeWorthIt(std::chrono::nanoseconds callerTime);
    void WakeSleeper();
    void LearnWakeCost(std::chrono::nanoseconds cost);
    // Claims chunks beside the workers, waits for the ones they claimed, and gives the slot back.
    void FinishLoop(LoopSlot& slot);
    bool TryTakeSharedTask(std::function<void()>& task);
    // With _mutex held.
    void PushLocked(std::function<void()> task);
    void PopLocked(std::function<void()>& task);

    Config _config;
    std::mutex _mutex;
    std::condition_variable _workAvailable;
    TaskQueue _queue;
    bool _stopping = false;                // guarded by _mutex
    std::atomic<int> _queuedTasks{0};      // the queue's size, for the watching workers
    std::atomic<int> _idleWorkers{0};      // watching or asleep
    std::atomic<int> _sleepingWorkers{0};  // changed under _mutex
    std::atomic<bool> _wakeOthersForLoop{false};  // the next worker woken wakes the other sleepers
    std::atomic<int64_t> _wakeCostNs{std::chrono::nanoseconds(kFirstWakeCost).count()};
    std::unique_ptr<LoopSlot[]> _loopSlots;
    std::vector<std::thread> _threads;
};

// Condition variable for threads that wait on a predicate guarded by the caller's mutex, and
// that keep running pending tasks while the predicate is false.
class WaitCondition {
public:
    // Call with the mutex of the waiters held, so that no waiter misses the change.
    void NotifyAll();

    template <typename Predicate>
    void Wait(std::unique_lock<std::mutex>& lock, Predicate&& predicate) {
        while (!predicate()) {
            if (HelpOnce(lock)) continue;
            ++_waitingThreads;
            _condition.wait(lock);
            --_waitingThreads;
        }
    }

    // Returns whether the predicate holds: false when the deadline passed first.
    template <typename Clock, typename Duration, typename Predicate>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                   Predicate&& predicate) {
        while (!predicate()) {
            if (HelpOnce(lock)) continue;
            ++_waitingThreads;
            const std::cv_status status = _condition.wait_until(lock, deadline);
            --_waitingThreads;
            if (status == std::cv_status::timeout) return predicate();
        }
        return true;
    }

private:
    // Runs one pending task with the lock released; false, with the lock kept, when there is none.
    static bool HelpOnce(std::unique_lock<std::mutex>& lock);

    std::condition_variable _condition;
    int _waitingThreads = 0;  // guarded by the waiters' mutex
};

}  // namespace vokra
