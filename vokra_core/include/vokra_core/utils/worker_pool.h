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
// none is left. The caller never waits for a worker to arrive: it starts on the chunks at once,
// and at the end waits only for chunks that a worker has claimed and is running. Workers that
// find no work watch for a short while, then sleep; a caller wakes a sleeper for its loop only
// when the wake call costs a small enough share of the loop's work.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

    // Runs the loop's chunks on the calling thread and on the workers that join, then
    // [restFirst, restLast) on the calling thread, and returns once every chunk is done. A loop
    // that nobody joins runs on its caller in the order of its indices, as does one that finds
    // every slot held by other loops.
    void RunLoop(const ChunkedLoop& loop, int restFirst, int restLast);

    // Whether a loop that would take its caller alone about this long (0: never measured, and
    // measured by running it) is worth opening to the workers.
    bool WorthSharing(std::chrono::nanoseconds serialTime) const;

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
    // A caller wakes a sleeper only for work that takes it alone at least this many times what a
    // wake call took it: the call is all that a wake costs the caller, who never waits for the
    // woken worker, so a loop that the worker reaches too late still ends within a ninth of its
    // serial time, at 0.9 times the serial loop's speed or better. Measured here at load 8 to 10,
    // the futex wake of one sleeping worker takes its caller 8 us just after the worker fell
    // asleep and 20 us after 5 ms of idle, and the woken worker runs 12 to 15 us after the call
    // began; a loop of 10^4 light items takes 17 us, 28 us after idle. Waking seven takes 52 us:
    // the caller wakes one, and that one the others.
    static constexpr int kWorkPerWakeCost = 9;

    void WorkerMain(int index);
    // Watches for work, then sleeps until some arrives; false once the pool is stopping with
    // its queue empty.
    bool WaitForWork();
    // Spins for kIdleSpin, and on while a loop is running up to kTailSpin; false when no work
    // showed up.
    bool WatchForWork();
    bool SleepUntilWork();
    bool QueuedOrStopping();
    bool StoppedWithEmptyQueue();
    bool WorkSeen() const;
    bool AnyLoopOpen() const;
    bool AnyLoopRunning() const;
    // Wakes one sleeping worker, or all of them.
    void WakeSleepers(bool all);
    LoopSlot* TakeLoopSlot();
    void OpenLoop(LoopSlot& slot, const ChunkedLoop& loop);
    // Claims and runs chunks until none is left; returns how many it ran.
    int RunChunks(LoopSlot& slot);
    // Claims one chunk and learns the body's pace from it; returns how many it ran.
    int RunTimedChunk(LoopSlot& slot);
    // Joins every open loop in turn; returns whether it ran a chunk.
    bool JoinOpenLoops();
    // Wakes a sleeper when work that keeps the caller alone busy this long is worth the wake's
    // cost. The cost is only measured at wakes, and a loop left on its caller leaves the workers
    // nothing to watch: so each loop that a sleeper is not woken for lowers it by a sixteenth. A
    // series of loops then wakes the workers after some of them, even short ones that sharing
    // halves once the workers are up, and a cost learned in a busy spell does not keep loops
    // unshared long after it.
    void WakeIfWorthIt(std::chrono::nanoseconds callerTime);
    // Counts the caller's chunks and rest done, waits for the chunks that workers claimed, and
    // gives the slot back.
    void FinishLoop(LoopSlot& slot, int callersPieces);
    bool TryTakeSharedTask(std::function<void()>& task);
    // With _mutex held.
    void PushLocked(std::function<void()> task);
    void PopLocked(std::function<void()>& task);

    Config _config;
    std::mutex _mutex;
    TaskQueue _queue;
    bool _stopping = false;                // guarded by _mutex
    std::atomic<int> _queuedTasks{0};      // the queue's size, for the watching workers
    std::atomic<int> _idleWorkers{0};      // watching or asleep
    std::atomic<int> _sleepingWorkers{0};  // counted in before their last look for work
    // Sleepers wait while it holds what they read before their last look for work, and every
    // wake changes it first: a worker between its look and its wait misses no wake.
    std::atomic<uint32_t> _wakes{0};
    std::atomic<int64_t> _wakeCostNs{0};  // 0 until a caller's wake was timed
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
