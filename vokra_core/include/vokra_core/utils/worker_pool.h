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
// workers watch, and every idle worker joins it and claims chunks until none is left.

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

    // Opens the loop to the idle workers, calls [restFirst, restLast) on the calling thread, then
    // claims chunks beside the workers, and returns once every chunk is done. A loop that no
    // worker joins is run by the caller alone: it never waits for a busy worker to start.
    // With every slot held by other loops, the caller runs the rest and then the chunks in
    // order by itself.
    void RunLoop(const ChunkedLoop& loop, int restFirst, int restLast);

    // Every other worker is asleep and none has been woken yet: a loop they would not be woken
    // for is run by the caller without being opened, as nobody would join it, and on a thread
    // back from idle every line of the slots and counters it writes has left the caches. A worker
    // woken for the loop before, but not yet running (on a loaded machine it may wait
    // milliseconds for a processor), is about to watch for loops and would join this one.
    bool NoOtherWorkerAwake() const;

    // Wakes a sleeping worker for the loops that are open or about to be, which wakes the
    // others; false when none sleeps.
    bool WakeSleepersForLoop();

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

    // A worker that ran out of work watches the queue and the loops for this much of its own
    // running time before it sleeps, as OpenMP's threads do: waking a sleeping thread costs far
    // more than the short loops it would then run, and a program's loops often come a little
    // apart. Time it spent preempted does not count (see SpinBudget).
    static constexpr std::chrono::microseconds kSpinTime{1000};
    // How much longer an idle worker watches while a loop it has no chunk of is still running.
    // Measured here under load, a third of the loops of four threads and 100,000 items found
    // workers asleep: the others had given up while the loop waited for a preempted one, and
    // the wake-up came too late for the next loop. About what OpenMP's threads spin (300,000
    // pauses, 6 ms here).
    static constexpr std::chrono::microseconds kTailSpinTime{5000};
    // An idle worker that has watched this long yields its processor between looks (see
    // SpinBudget): with eight threads and 10^7 items under load, seven watching workers took
    // the processor from the one with the last chunk, about 45 % of the samples, and the loop
    // took twice the serial one's time. The caller waiting for its last chunks does not yield:
    // the loop ends when it sees them done.
    static constexpr std::chrono::microseconds kYieldAfter{50};
    // Sleeping workers are woken for a loop only when its caller has at least kWakeWorthItFactor
    // times the wake delay of work left alone: the time from the start of a wake to the woken
    // worker running, which the caller partly spends in the system call itself. Below that the
    // helpers arrive when the caller is nearly done, and the loop ends later than the plain
    // serial one. The delay is measured at every wake, as it depends on the machine and its load:
    // on this 8-core virtual machine beside other builds it ran from 80 us to near a millisecond,
    // the caller spending 20 to 40 us of it in the wake. Until one is measured it is taken to be
    // kFirstWakeDelay, and it is held below kMaxWakeDelay. A loop that the learned delay leaves
    // unshared but the first guess would not wakes the sleepers anyway once in kWakeProbeEvery:
    // the delay is only measured at wakes, and one learned during a busy spell would otherwise
    // keep loops of a millisecond unshared long after it.
    static constexpr int kWakeWorthItFactor = 2;
    static constexpr std::chrono::microseconds kFirstWakeDelay{50};
    static constexpr std::chrono::microseconds kMaxWakeDelay{1000};
    static constexpr unsigned kWakeProbeEvery = 16;

    void WorkerMain(int index);
    // Returns holding _mutex with a task queued or the pool stopping, or without it when a loop
    // is open.
    std::unique_lock<std::mutex> LockWhenWorkArrives();
    LoopSlot* TakeLoopSlot();
    // Claims and runs chunks until none is left; returns whether it ran one.
    bool RunChunks(LoopSlot& slot);
    // Joins every open loop in turn; returns whether it ran a chunk.
    bool JoinOpenLoops();
    // Whether the caller alone would still be busy for long enough that sleeping workers, woken
    // now, arrive in time to help; also true for the probes (see kWakeProbeEvery).
    bool WakeWorthIt(std::chrono::nanoseconds callerTimeLeft);
    // Called by the worker woken for a loop, with _mutex held.
    void LearnWakeDelay(std::chrono::nanoseconds delay);
    // Wakes sleepers for the loop when the chunks nobody claimed yet would keep the caller busy
    // long enough, judged by the time its own rest of restCount indices took.
    void WakeSleepersFor(LoopSlot& slot, std::chrono::nanoseconds restTime, int restCount);
    void RunLoopWhileWorkersSleep(const ChunkedLoop& loop, int restFirst, int restLast);
    void OpenLoop(LoopSlot& slot, const ChunkedLoop& loop);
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
    std::atomic<int> _idleWorkers{0};  // looking for work, spinning or asleep
    std::atomic<int> _queuedTasks{0};  // the queue's size, for the spinning workers
    std::atomic<int> _openLoops{0};    // slots that workers may join, for the spinning workers
    std::atomic<int> _runningLoops{0};  // loops between opening and their end, chunks left or not
    std::atomic<int> _sleepingWorkers{0};  // changed under _mutex
    // Of those, the ones woken for a loop that have not run since: an estimate (a notify may
    // find nobody waiting), taken down under _mutex as each sleeper wakes.
    std::atomic<int> _wokenSleepers{0};
    std::atomic<bool> _wakeOthersForLoop{false};  // the next worker woken for a loop wakes all
    std::atomic<int64_t> _wakeStartNs{0};  // steady clock, of the last wake for a loop
    std::atomic<int64_t> _wakeDelayNs{std::chrono::nanoseconds(kFirstWakeDelay).count()};
    std::atomic<unsigned> _declinedWakes{0};  // loops left unshared that the first guess would have shared
    std::unique_ptr<LoopSlot[]> _loopSlots;
    std::atomic<bool> _stopping{false};  // set under _mutex; read by spinning workers too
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
