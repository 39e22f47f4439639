#include "vokra_core/utils/worker_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "vokra_core/utils/spin_wait.h"

namespace vokra {

namespace {

thread_local WorkerPool* tls_boundPool = nullptr;
// The pool whose worker this thread is.
thread_local WorkerPool* tls_workerPool = nullptr;
// Same-thread tasks of this thread, run in the order they were enqueued.
thread_local std::deque<std::function<void()>> tls_localTasks;

bool TakeLocalTask(std::function<void()>& task) {
    if (tls_localTasks.empty()) return false;
    task = std::move(tls_localTasks.front());
    tls_localTasks.pop_front();
    return true;
}

// The queue is held for a few instructions at a time. A thread that blocks on the mutex instead
// sleeps in the kernel, and waking it costs far more than the wait it avoided.
std::unique_lock<std::mutex> LockSpinning(std::mutex& mutex) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
        _mm_pause();
    }
    return std::unique_lock<std::mutex>(mutex);
}

// What a task captured is released as soon as it has run, not when the next task replaces it.
void RunAndRelease(std::function<void()>& task) {
    task();
    task = nullptr;
}

}  // namespace

// One loop open to the idle workers. The pool owns its slots for its whole life, so that a
// worker may look at one at any time; a loop's fields are written only while no worker is
// inside (visitors 0). Joining is a handshake: a worker counts itself in and then checks that
// the loop is still open, the caller checks that nobody is in before it writes a new loop.
// Both sides use sequentially consistent operations there, so that at least one of them sees
// the other.
struct WorkerPool::LoopSlot {
    std::atomic<bool> taken{false};  // a caller holds the slot, from opening its loop to its end
    std::atomic<bool> open{false};   // chunks may be left to claim
    std::atomic<int> visitors{0};    // workers between counting themselves in and out
    ChunkedLoop loop;
    // Written by every claim and every finished share: kept off the line that joiners read.
    alignas(64) std::atomic<int> next{0};  // the next chunk to claim
    std::atomic<int> unfinished{0};        // chunks not yet done
    std::mutex mutex;
    WaitCondition finished;  // where a caller whose last chunks take long sleeps
};

WorkerPool::WorkerPool(Config config)
    : _config(std::move(config)),
      _queue(StlAllocator<std::function<void()>>(_config.allocator)),
      _loopSlots(std::make_unique<LoopSlot[]>(kLoopSlots)) {
    _config.workerCount = std::max(_config.workerCount, 0);
    _threads.reserve(static_cast<size_t>(_config.workerCount));
    for (int index = 0; index < _config.workerCount; ++index) {
        _threads.emplace_back([this, index] { WorkerMain(index); });
    }
}

WorkerPool::~WorkerPool() {
    {
        const auto lock = LockSpinning(_mutex);
        _stopping = true;
    }
    _workAvailable.notify_all();
    for (std::thread& thread : _threads) thread.join();
}

void WorkerPool::WorkerMain(int index) {
    tls_boundPool = this;
    tls_workerPool = this;
    if (_config.workerInitializer) _config.workerInitializer(index);
    std::function<void()> task;
    for (;;) {
        if (TakeLocalTask(task) || TryTakeSharedTask(task)) {
            RunAndRelease(task);
            continue;
        }
        if (JoinOpenLoops()) continue;
        if (!WaitForWork()) break;
    }
    tls_boundPool = nullptr;
    tls_workerPool = nullptr;
}

bool WorkerPool::WorkSeen() const { return _queuedTasks.load(std::memory_order_relaxed) > 0 || AnyLoopOpen(); }

bool WorkerPool::AnyLoopOpen() const {
    for (int i = 0; i < kLoopSlots; ++i) {
        if (_loopSlots[i].open.load()) return true;
    }
    return false;
}

bool WorkerPool::AnyLoopRunning() const {
    for (int i = 0; i < kLoopSlots; ++i) {
        if (_loopSlots[i].taken.load(std::memory_order_relaxed)) return true;
    }
    return false;
}

bool WorkerPool::WaitForWork() {
    ++_idleWorkers;
    const bool running = WatchForWork() || SleepUntilWork();
    --_idleWorkers;
    return running;
}

bool WorkerPool::WatchForWork() {
    SpinBudget idle(kIdleSpin, kYieldAfter);
    SpinBudget tail(kTailSpin, kYieldAfter);
    for (;;) {
        if (idle.SpinUntil([this] { return WorkSeen(); })) return true;
        if (!AnyLoopRunning()) return false;
        if (!tail.SpinUntil([this] { return !AnyLoopRunning() || WorkSeen(); })) return false;
        if (WorkSeen()) return true;
        idle = SpinBudget(kIdleSpin, kYieldAfter);
    }
}

bool WorkerPool::SleepUntilWork() {
    auto lock = LockSpinning(_mutex);
    // Counted before the loops are looked at, where a caller counts its loop open before it
    // looks for sleepers: one of the two sees the other.
    ++_sleepingWorkers;
    // Woken once, for a loop that may be over by now, the worker watches for work again instead
    // of sleeping on: loops come in series, and the next one may be too short to wake it for.
    if (_queue.empty() && !_stopping && !AnyLoopOpen()) _workAvailable.wait(lock);
    --_sleepingWorkers;
    const bool wokenForLoop = _wakeOthersForLoop.exchange(false, std::memory_order_relaxed);
    // Stopping only ends a worker once the queue is empty: queued work is never dropped.
    if (_queue.empty() && _stopping) return false;
    // A loop's caller wakes one sleeper, and that one the others: the caller's cost does not
    // grow with the workers.
    const bool wakeOthers = wokenForLoop && _sleepingWorkers.load() > 0 && AnyLoopOpen();
    lock.unlock();
    if (wakeOthers) _workAvailable.notify_all();
    return true;
}

void WorkerPool::PushLocked(std::function<void()> task) {
    _queue.push_back(std::move(task));
    _queuedTasks.store(static_cast<int>(_queue.size()), std::memory_order_relaxed);
}

void WorkerPool::PopLocked(std::function<void()>& task) {
    task = std::move(_queue.front());
    _queue.pop_front();
    _queuedTasks.store(static_cast<int>(_queue.size()), std::memory_order_relaxed);
}

bool WorkerPool::TryTakeSharedTask(std::function<void()>& task) {
    if (_queuedTasks.load(std::memory_order_relaxed) == 0) return false;
    const auto lock = LockSpinning(_mutex);
    if (_queue.empty()) return false;
    PopLocked(task);
    return true;
}

void WorkerPool::Enqueue(Task task) {
    if (task.sameThread || _config.workerCount == 0) {
        // A thread bound to no pool never waits through it, so nothing would ever run the task
        // later: it runs now.
        if (tls_boundPool == nullptr) {
            task.function();
            return;
        }
        tls_localTasks.push_back(std::move(task.function));
        return;
    }
    bool wake = false;
    {
        const auto lock = LockSpinning(_mutex);
        PushLocked(std::move(task.function));
        wake = _sleepingWorkers > 0;
    }
    // Watching workers see the task by themselves; signalling costs a system call.
    if (wake) _workAvailable.notify_one();
}

int WorkerPool::BatchEnqueueOnAvailableWorkers(const RangeFunction& function, int threadCount, int unitCount,
                                               bool callerTakesPart) {
    const int workerShares = threadCount - (callerTakesPart ? 1 : 0);
    if (workerShares <= 0 || unitCount <= 0 || _config.workerCount == 0) return 0;
    const auto shareEnd = [&](int share) {
        return static_cast<int>(static_cast<int64_t>(unitCount) * (share + 1) / threadCount);
    };
    // The caller's function may be gone before the workers are done with it.
    const auto shared = std::make_shared<RangeFunction>(function);
    int handedShares = 0;
    bool wake = false;
    {
        const auto lock = LockSpinning(_mutex);
        // Idle workers take what is already queued before a new share.
        const int available = std::max(0, _idleWorkers - static_cast<int>(_queue.size()));
        handedShares = std::min(workerShares, available);
        for (int share = 0; share < handedShares; ++share) {
            const int first = share == 0 ? 0 : shareEnd(share - 1);
            const int last = shareEnd(share);
            if (first == last) continue;
            PushLocked([shared, first, last] { (*shared)(first, last); });
        }
        wake = _sleepingWorkers > 0;
    }
    if (handedShares == 0) return 0;
    if (wake) _workAvailable.notify_all();
    return shareEnd(handedShares - 1);
}

WorkerPool::LoopSlot* WorkerPool::TakeLoopSlot() {
    for (int i = 0; i < kLoopSlots; ++i) {
        LoopSlot& slot = _loopSlots[i];
        if (slot.taken.load(std::memory_order_relaxed) || slot.taken.exchange(true, std::memory_order_acquire)) continue;
        // A worker still inside from the last loop may read its fields: leave them be.
        if (slot.visitors.load() == 0) return &slot;
        slot.taken.store(false, std::memory_order_release);
    }
    return nullptr;
}

void WorkerPool::OpenLoop(LoopSlot& slot, const ChunkedLoop& loop) {
    slot.loop = loop;
    slot.next.store(0, std::memory_order_relaxed);
    slot.unfinished.store(loop.chunks, std::memory_order_relaxed);
    slot.open.store(true);
}

bool WorkerPool::RunChunks(LoopSlot& slot) {
    const ChunkedLoop& loop = slot.loop;
    int ran = 0;
    for (int chunk = slot.next.fetch_add(1, std::memory_order_relaxed); chunk < loop.chunks;
         chunk = slot.next.fetch_add(1, std::memory_order_relaxed)) {
        loop.RunChunk(chunk);
        ++ran;
    }
    // Every chunk is claimed: idle workers stop looking at this loop.
    if (slot.open.load(std::memory_order_relaxed)) slot.open.store(false);
    if (ran == 0) return false;
    if (slot.unfinished.fetch_sub(ran, std::memory_order_acq_rel) == ran) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.finished.NotifyAll();
    }
    return true;
}

bool WorkerPool::JoinOpenLoops() {
    bool ran = false;
    for (int i = 0; i < kLoopSlots; ++i) {
        LoopSlot& slot = _loopSlots[i];
        if (!slot.open.load(std::memory_order_relaxed)) continue;
        slot.visitors.fetch_add(1);
        if (slot.open.load()) ran = RunChunks(slot) || ran;
        slot.visitors.fetch_sub(1, std::memory_order_release);
    }
    return ran;
}

bool WorkerPool::OthersAsleep() const {
    const int others = _config.workerCount - (tls_workerPool == this ? 1 : 0);
    return _sleepingWorkers.load() >= others;
}

int WorkerPool::ThreadsForCaller() const { return _config.workerCount + (tls_workerPool == this ? 0 : 1); }

bool WorkerPool::WakeWorthIt(std::chrono::nanoseconds callerTime) {
    if (callerTime < kShareWorthIt || _sleepingWorkers.load() == 0) return false;
    const int64_t cost = _wakeCostNs.load(std::memory_order_relaxed);
    const int64_t alone = callerTime.count();
    if (cost + alone / ThreadsForCaller() < alone) return true;
    _wakeCostNs.store(cost - cost / 16, std::memory_order_relaxed);
    return false;
}

// Without the mutex: a caller preempted waiting for it would wait for a worker after all. A
// worker on its way to sleep that misses the signal only leaves the loop unhelped.
void WorkerPool::WakeSleeper() {
    _wakeOthersForLoop.store(true, std::memory_order_relaxed);
    _workAvailable.notify_one();
}

void WorkerPool::LearnWakeCost(std::chrono::nanoseconds cost) {
    const int64_t sample = std::clamp<int64_t>(cost.count(), 0, std::chrono::nanoseconds(kMaxWakeCost).count());
    const int64_t last = _wakeCostNs.load(std::memory_order_relaxed);
    _wakeCostNs.store(last + (sample - last) / 2, std::memory_order_relaxed);
}

bool WorkerPool::WorthSharing(std::chrono::nanoseconds serialTime) {
    if (serialTime.count() == 0) return true;
    return serialTime >= kShareWorthIt && (!OthersAsleep() || WakeWorthIt(serialTime));
}

void WorkerPool::FinishLoop(LoopSlot& slot) {
    RunChunks(slot);
    // The workers' chunks take about as long as the caller's: being woken would take longer.
    const auto done = [&slot] { return slot.unfinished.load(std::memory_order_acquire) == 0; };
    if (!SpinBudget(kIdleSpin).SpinUntil(done)) {
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.finished.Wait(lock, done);
    }
    slot.taken.store(false, std::memory_order_release);
}

void WorkerPool::RunLoop(const ChunkedLoop& loop, int restFirst, int restLast) {
    using Clock = std::chrono::steady_clock;
    const int restCount = restLast - restFirst;
    // A loop known to be long wakes sleepers before the caller's rest, so that they arrive while
    // every chunk is still there. Any other finds the workers that are awake, and with every
    // other worker asleep it is opened only once the caller's rest has shown it worth waking them.
    const bool wakeFirst = WakeWorthIt(loop.pace->Estimate(loop.chunks * loop.batch + restCount));
    LoopSlot* slot = wakeFirst || !OthersAsleep() ? TakeLoopSlot() : nullptr;
    if (slot != nullptr) OpenLoop(*slot, loop);
    // When the caller woke sleepers, and how many indices it would have had left alone.
    std::optional<Clock::time_point> wokenAt;
    int indicesAtWake = 0;
    if (slot != nullptr && wakeFirst) {
        wokenAt = Clock::now();
        indicesAtWake = loop.chunks * loop.batch + restCount;
        WakeSleeper();
    }
    const auto restStart = Clock::now();
    loop.call(loop.function, restFirst, restLast);
    const std::chrono::nanoseconds restTime = Clock::now() - restStart;
    if (slot != nullptr) {
        loop.pace->LowerTo(restTime, restCount);
    } else {
        loop.pace->Learn(restTime, restCount);
    }
    const int unclaimed = slot != nullptr ? loop.chunks - slot->next.load(std::memory_order_relaxed) : loop.chunks;
    if (!wakeFirst && WakeWorthIt(loop.pace->Estimate(std::max(unclaimed, 0) * loop.batch))) {
        if (slot == nullptr && (slot = TakeLoopSlot()) != nullptr) OpenLoop(*slot, loop);
        if (slot != nullptr) {
            wokenAt = Clock::now();
            indicesAtWake = unclaimed * loop.batch;
            WakeSleeper();
        }
    }
    if (slot == nullptr) {
        for (int chunk = 0; chunk < loop.chunks; ++chunk) loop.RunChunk(chunk);
        return;
    }
    FinishLoop(*slot);
    if (!wokenAt) return;
    // What the wake cost: the time from it to the loop's end beyond what the indices left then
    // would take on every thread at the body's pace.
    LearnWakeCost(Clock::now() - *wokenAt - loop.pace->Estimate(indicesAtWake) / ThreadsForCaller());
}

void WorkerPool::BindToThisThread() { tls_boundPool = this; }

void WorkerPool::UnbindFromThisThread() {
    std::function<void()> task;
    while (TakeLocalTask(task)) RunAndRelease(task);
    tls_boundPool = nullptr;
}

WorkerPool* WorkerPool::GetBound() { return tls_boundPool; }

bool WorkerPool::TakePendingTask(std::function<void()>& task) {
    if (TakeLocalTask(task)) return true;
    // Only workers: a task sent to the pool is not run by the thread that sent it.
    return tls_workerPool != nullptr && tls_workerPool->TryTakeSharedTask(task);
}

void WaitCondition::NotifyAll() {
    if (_waitingThreads > 0) _condition.notify_all();
}

bool WaitCondition::HelpOnce(std::unique_lock<std::mutex>& lock) {
    std::function<void()> task;
    if (!WorkerPool::TakePendingTask(task)) return false;
    lock.unlock();
    RunAndRelease(task);
    lock.lock();
    return true;
}

}  // namespace vokra
