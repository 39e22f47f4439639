#include "vokra_core/utils/worker_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <memory>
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

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
        if (TakeLocalTask(task)) {
            RunAndRelease(task);
            continue;
        }
        if (JoinOpenLoops()) continue;
        ++_idleWorkers;
        auto lock = LockWhenWorkArrives();
        --_idleWorkers;
        if (!lock.owns_lock()) continue;
        // Stopping only ends a worker once the queue is empty: queued work is never dropped.
        if (_queue.empty()) break;
        PopLocked(task);
        lock.unlock();
        RunAndRelease(task);
    }
    tls_boundPool = nullptr;
    tls_workerPool = nullptr;
}

std::unique_lock<std::mutex> WorkerPool::LockWhenWorkArrives() {
    const auto workSeen = [this] {
        return _queuedTasks.load(std::memory_order_relaxed) != 0 || _openLoops.load(std::memory_order_relaxed) > 0 ||
               _stopping.load(std::memory_order_relaxed);
    };
    const auto loopEndedOrWorkSeen = [&] { return _runningLoops.load(std::memory_order_relaxed) == 0 || workSeen(); };
    SpinBudget spin(kSpinTime, kYieldAfter);
    SpinBudget tail(kTailSpinTime, kYieldAfter);
    // Whether work showed up before the budgets were spent. A loop whose chunks are all taken
    // but that has not ended yet is usually waiting for a worker that was preempted, and its
    // caller's next loop comes right after: the spin does not end in the middle of it.
    const auto watch = [&] {
        for (;;) {
            if (spin.SpinUntil(workSeen)) return true;
            if (_runningLoops.load(std::memory_order_relaxed) == 0) return false;
            if (!tail.SpinUntil(loopEndedOrWorkSeen)) return false;
            if (workSeen()) return true;
            spin = SpinBudget(kSpinTime, kYieldAfter);
        }
    };
    for (;;) {
        const bool seen = watch();
        if (_queuedTasks.load(std::memory_order_relaxed) == 0 && _openLoops.load(std::memory_order_relaxed) > 0) {
            return {};
        }
        auto lock = LockSpinning(_mutex);
        // Another worker may have taken what was seen: then spin on while the time lasts.
        if (!_queue.empty() || _stopping) return lock;
        if (seen) continue;
        // Counted before the loops are looked at, and a loop is counted open before its caller
        // looks for sleepers: one of the two sees the other, so no loop misses a sleeper that
        // would have helped.
        ++_sleepingWorkers;
        if (_queue.empty() && !_stopping && _openLoops.load() <= 0) _workAvailable.wait(lock);
        --_sleepingWorkers;
        if (_wokenSleepers.load() > 0) _wokenSleepers.fetch_sub(1);
        if (!_queue.empty() || _stopping) return lock;
        // Woken for a loop, which may be over by now: the worker watches for work again, as loops
        // come in series, instead of going back to sleep where only a long loop would wake it.
        // Its caller woke one worker, and that one wakes the rest: the caller's cost does not
        // grow with the workers, and the others do not wake each other.
        const bool wokenForLoop = _wakeOthersForLoop.exchange(false);
        if (wokenForLoop) LearnWakeDelay(std::chrono::nanoseconds(SteadyNowNs() - _wakeStartNs.load()));
        const bool wakeOthers = wokenForLoop && _sleepingWorkers.load() > 0;
        if (wakeOthers) _wokenSleepers.store(_sleepingWorkers.load());
        lock.unlock();
        if (wakeOthers) _workAvailable.notify_all();
        return lock;
    }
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
    // Spinning workers see the task by themselves; signalling costs a system call.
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

bool WorkerPool::RunChunks(LoopSlot& slot) {
    const ChunkedLoop& loop = slot.loop;
    int ran = 0;
    int chunk = slot.next.fetch_add(1, std::memory_order_relaxed);
    for (; chunk < loop.chunks; chunk = slot.next.fetch_add(1, std::memory_order_relaxed)) {
        loop.RunChunk(chunk);
        ++ran;
    }
    // Every chunk is claimed: idle workers stop looking at this loop.
    if (slot.open.exchange(false)) _openLoops.fetch_sub(1);
    if (ran == 0) return false;
    if (slot.unfinished.fetch_sub(ran, std::memory_order_acq_rel) == ran) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.finished.NotifyAll();
    }
    return true;
}

bool WorkerPool::JoinOpenLoops() {
    if (_openLoops.load(std::memory_order_relaxed) <= 0) return false;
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

bool WorkerPool::WakeSleepersForLoop() {
    // Spinning workers see the loop by themselves.
    if (_sleepingWorkers.load() == 0) return false;
    _wakeStartNs.store(SteadyNowNs());
    _wakeOthersForLoop.store(true);
    // Taken and left, so that no worker is between its last look at the loops and its wait when
    // the signal goes out. A thread holding it is a worker on its way to sleep, which looks at
    // the loops first and stays up, or one already woken: the caller does not wait for it, as a
    // holder preempted on a loaded machine kept callers from their own chunks for 100 us and more.
    if (!_mutex.try_lock()) return false;
    _mutex.unlock();
    _wokenSleepers.fetch_add(1);
    _workAvailable.notify_one();
    return true;
}

bool WorkerPool::WakeWorthIt(std::chrono::nanoseconds callerTimeLeft) {
    const int64_t left = callerTimeLeft.count();
    if (left >= kWakeWorthItFactor * _wakeDelayNs.load(std::memory_order_relaxed)) return true;
    if (left < kWakeWorthItFactor * std::chrono::nanoseconds(kFirstWakeDelay).count()) return false;
    return _declinedWakes.fetch_add(1, std::memory_order_relaxed) % kWakeProbeEvery == kWakeProbeEvery - 1;
}

void WorkerPool::LearnWakeDelay(std::chrono::nanoseconds delay) {
    // Up by a quarter of the gap, down by an eighth: slow wakes weigh more, as the caller then
    // waits for the chunks its late helpers took, but one worker preempted as it woke does not
    // set the delay by itself.
    const int64_t sample = std::clamp<int64_t>(delay.count(), 0, std::chrono::nanoseconds(kMaxWakeDelay).count());
    const int64_t last = _wakeDelayNs.load(std::memory_order_relaxed);
    _wakeDelayNs.store(sample > last ? last + (sample - last) / 4 : last - (last - sample) / 8,
                       std::memory_order_relaxed);
}

namespace {

// What the chunks take on the caller alone, at the pace of its rest of restCount indices.
std::chrono::nanoseconds CallerTimeFor(int chunks, const ChunkedLoop& loop, std::chrono::nanoseconds restTime,
                                       int restCount) {
    const double ns = static_cast<double>(restTime.count()) / std::max(restCount, 1) * chunks * loop.batch;
    return std::chrono::nanoseconds(static_cast<int64_t>(std::min(ns, 1e18)));
}

}  // namespace

void WorkerPool::WakeSleepersFor(LoopSlot& slot, std::chrono::nanoseconds restTime, int restCount) {
    if (_sleepingWorkers.load() == 0) return;
    const int unclaimed = slot.loop.chunks - slot.next.load(std::memory_order_relaxed);
    if (unclaimed <= 0) return;
    if (!WakeWorthIt(CallerTimeFor(unclaimed, slot.loop, restTime, restCount))) return;
    WakeSleepersForLoop();
}

bool WorkerPool::NoOtherWorkerAwake() const {
    const int others = _config.workerCount - (tls_workerPool == this ? 1 : 0);
    const int sleeping = _sleepingWorkers.load(std::memory_order_relaxed);
    return sleeping - std::min(sleeping, _wokenSleepers.load(std::memory_order_relaxed)) >= others;
}

void WorkerPool::OpenLoop(LoopSlot& slot, const ChunkedLoop& loop) {
    slot.loop = loop;
    slot.next.store(0, std::memory_order_relaxed);
    slot.unfinished.store(loop.chunks, std::memory_order_relaxed);
    _runningLoops.fetch_add(1, std::memory_order_relaxed);
    _openLoops.fetch_add(1);
    slot.open.store(true);
}

void WorkerPool::FinishLoop(LoopSlot& slot) {
    RunChunks(slot);
    // The workers' chunks take about as long as the caller's: being woken would take longer.
    const auto done = [&slot] { return slot.unfinished.load(std::memory_order_acquire) == 0; };
    if (!SpinBudget(kSpinTime).SpinUntil(done)) {
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.finished.Wait(lock, done);
    }
    _runningLoops.fetch_sub(1, std::memory_order_relaxed);
    slot.taken.store(false, std::memory_order_release);
}

void WorkerPool::RunLoopWhileWorkersSleep(const ChunkedLoop& loop, int restFirst, int restLast) {
    const auto restStart = std::chrono::steady_clock::now();
    loop.call(loop.function, restFirst, restLast);
    const std::chrono::nanoseconds restTime = std::chrono::steady_clock::now() - restStart;
    LoopSlot* slot = WakeWorthIt(CallerTimeFor(loop.chunks, loop, restTime, restLast - restFirst)) ? TakeLoopSlot()
                                                                                                   : nullptr;
    if (slot == nullptr) {
        for (int chunk = 0; chunk < loop.chunks; ++chunk) loop.RunChunk(chunk);
        return;
    }
    OpenLoop(*slot, loop);
    WakeSleepersForLoop();
    FinishLoop(*slot);
}

void WorkerPool::RunLoop(const ChunkedLoop& loop, int restFirst, int restLast) {
    // A loop known to be long wakes sleepers before the caller's rest, so that they arrive while
    // every chunk is still there; any other is judged by what its rest took.
    const bool sleepers = _sleepingWorkers.load() > 0;
    const bool wakeFirst = sleepers && WakeWorthIt(std::chrono::nanoseconds(loop.expectedNs));
    if (sleepers && !wakeFirst && NoOtherWorkerAwake()) {
        RunLoopWhileWorkersSleep(loop, restFirst, restLast);
        return;
    }
    LoopSlot* slot = TakeLoopSlot();
    if (slot == nullptr) {
        loop.call(loop.function, restFirst, restLast);
        for (int chunk = 0; chunk < loop.chunks; ++chunk) loop.RunChunk(chunk);
        return;
    }
    OpenLoop(*slot, loop);
    const bool woken = wakeFirst && WakeSleepersForLoop();
    const auto restStart = std::chrono::steady_clock::now();
    loop.call(loop.function, restFirst, restLast);
    if (!woken) WakeSleepersFor(*slot, std::chrono::steady_clock::now() - restStart, restLast - restFirst);
    FinishLoop(*slot);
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
