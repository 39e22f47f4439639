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

// What a task captured is released as soon as it has run, not when the next task replaces it.
void RunAndRelease(std::function<void()>& task) {
    task();
    task = nullptr;
}

}  // namespace

// The functions that a loop's caller runs are placed together (GCC's hot text section, which
// the linker gathers from every object, parallel_for.h's part included): a loop after idle
// finds each page of code it crosses cold, at about half a microsecond each here, and a loop of
// 10^4 light items takes about 20 us.
#define VOKRA_LOOP_PATH [[gnu::hot]]

// One loop open to the idle workers. The pool owns its slots for its whole life, so that a
// worker may look at one at any time; a loop's fields are written only by a caller that holds
// the slot with nobody else in. Joining is a handshake: a worker counts itself in and then
// checks that the loop is still open, a caller takes the slot only while nobody is in. Both
// sides use sequentially consistent operations there, so that at least one of them sees the
// other.
struct WorkerPool::LoopSlot {
    // The caller that holds the slot, from opening its loop to its end, and the workers between
    // counting themselves in and out: one still inside from the last loop may read its fields.
    std::atomic<int> users{0};
    std::atomic<bool> open{false};  // chunks may be left to claim
    ChunkedLoop loop;
    // Written by every claim and every finished piece: kept off the line that joiners read.
    alignas(64) std::atomic<int> next{0};  // the next chunk to claim
    std::atomic<int> unfinished{0};        // the chunks and the caller's rest not yet done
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
    WakeSleepers(true);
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
        if (_loopSlots[i].unfinished.load(std::memory_order_relaxed) > 0) return true;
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

bool WorkerPool::QueuedOrStopping() {
    const auto lock = LockSpinning(_mutex);
    return !_queue.empty() || _stopping;
}

bool WorkerPool::StoppedWithEmptyQueue() {
    const auto lock = LockSpinning(_mutex);
    return _stopping && _queue.empty();
}

bool WorkerPool::SleepUntilWork() {
    const uint32_t wakes = _wakes.load();
    // Counted in before the last look for work, where whoever adds work looks for sleepers after
    // adding it (tasks under the mutex, loops by their open flag): one of the two sees the other.
    ++_sleepingWorkers;
    if (!QueuedOrStopping() && !AnyLoopOpen()) {
        _wakes.wait(wakes);
        // A loop's caller wakes one sleeper, and that one the others: the caller's cost does not
        // grow with the workers.
        if (_sleepingWorkers.load() > 1 && AnyLoopOpen()) WakeSleepers(true);
    }
    --_sleepingWorkers;
    // Stopping only ends a worker once the queue is empty: queued work is never dropped.
    return !StoppedWithEmptyQueue();
}

void WorkerPool::WakeSleepers(bool all) {
    _wakes.fetch_add(1);
    if (all) {
        _wakes.notify_all();
    } else {
        _wakes.notify_one();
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
    if (wake) WakeSleepers(false);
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
    if (wake) WakeSleepers(true);
    return shareEnd(handedShares - 1);
}

VOKRA_LOOP_PATH WorkerPool::LoopSlot* WorkerPool::TakeLoopSlot() {
    for (int i = 0; i < kLoopSlots; ++i) {
        LoopSlot& slot = _loopSlots[i];
        int nobody = 0;
        if (slot.users.load(std::memory_order_relaxed) == 0 && slot.users.compare_exchange_strong(nobody, 1)) {
            return &slot;
        }
    }
    return nullptr;
}

VOKRA_LOOP_PATH void WorkerPool::OpenLoop(LoopSlot& slot, const ChunkedLoop& loop) {
    slot.loop = loop;
    slot.next.store(0, std::memory_order_relaxed);
    slot.unfinished.store(loop.chunks + 1, std::memory_order_relaxed);
    slot.open.store(true);
}

VOKRA_LOOP_PATH int WorkerPool::RunChunks(LoopSlot& slot) {
    const ChunkedLoop& loop = slot.loop;
    int ran = 0;
    for (int chunk = slot.next.fetch_add(1, std::memory_order_relaxed); chunk < loop.chunks;
         chunk = slot.next.fetch_add(1, std::memory_order_relaxed)) {
        loop.RunChunk(chunk);
        ++ran;
    }
    // Every chunk is claimed: idle workers stop looking at this loop.
    if (slot.open.load(std::memory_order_relaxed)) slot.open.store(false);
    return ran;
}

bool WorkerPool::JoinOpenLoops() {
    bool ran = false;
    for (int i = 0; i < kLoopSlots; ++i) {
        LoopSlot& slot = _loopSlots[i];
        if (!slot.open.load(std::memory_order_relaxed)) continue;
        slot.users.fetch_add(1);
        if (slot.open.load()) {
            const int chunks = RunChunks(slot);
            // The caller's rest is done once the count can reach zero: the caller may be asleep.
            if (chunks > 0 && slot.unfinished.fetch_sub(chunks, std::memory_order_acq_rel) == chunks) {
                std::lock_guard<std::mutex> lock(slot.mutex);
                slot.finished.NotifyAll();
            }
            ran = ran || chunks > 0;
        }
        slot.users.fetch_sub(1, std::memory_order_release);
    }
    return ran;
}

VOKRA_LOOP_PATH bool WorkerPool::WorthSharing(std::chrono::nanoseconds serialTime) const {
    return serialTime.count() == 0 || serialTime >= kShareWorthIt;
}

VOKRA_LOOP_PATH void WorkerPool::WakeIfWorthIt(std::chrono::nanoseconds callerTime) {
    if (callerTime.count() == 0 || _sleepingWorkers.load() == 0) return;
    const int64_t cost = _wakeCostNs.load(std::memory_order_relaxed);
    if (cost * kWorkPerWakeCost > callerTime.count()) {
        _wakeCostNs.store(cost - cost / 16, std::memory_order_relaxed);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    WakeSleepers(false);
    _wakeCostNs.store(std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count(),
                      std::memory_order_relaxed);
}

VOKRA_LOOP_PATH int WorkerPool::RunTimedChunk(LoopSlot& slot) {
    const ChunkedLoop& loop = slot.loop;
    const int chunk = slot.next.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= loop.chunks) return 0;
    const auto start = std::chrono::steady_clock::now();
    loop.RunChunk(chunk);
    loop.pace->LowerTo(std::chrono::steady_clock::now() - start, loop.batch);
    return 1;
}

VOKRA_LOOP_PATH void WorkerPool::FinishLoop(LoopSlot& slot, int callersPieces) {
    // The workers' chunks take about as long as the caller's: being woken would take longer.
    const auto done = [&slot] { return slot.unfinished.load(std::memory_order_acquire) == 0; };
    if (slot.unfinished.fetch_sub(callersPieces, std::memory_order_acq_rel) != callersPieces &&
        !SpinBudget(kIdleSpin).SpinUntil(done)) {
        std::unique_lock<std::mutex> lock(slot.mutex);
        slot.finished.Wait(lock, done);
    }
    slot.users.fetch_sub(1, std::memory_order_release);
}

VOKRA_LOOP_PATH void WorkerPool::RunLoop(const ChunkedLoop& loop, int restFirst, int restLast) {
    LoopSlot* slot = TakeLoopSlot();
    if (slot == nullptr) {
        for (int chunk = 0; chunk < loop.chunks; ++chunk) loop.RunChunk(chunk);
        loop.call(loop.function, restFirst, restLast);
        return;
    }
    OpenLoop(*slot, loop);
    const int restCount = restLast - restFirst;
    // A body never measured shows its pace on a first chunk, before a sleeper may be woken; any
    // other wakes one before its first, so that the woken worker arrives to most of the chunks.
    int ran = loop.pace->Estimate(1).count() == 0 ? RunTimedChunk(*slot) : 0;
    const int unclaimed = std::max(loop.chunks - slot->next.load(std::memory_order_relaxed), 0);
    WakeIfWorthIt(loop.pace->Estimate(unclaimed * loop.batch + restCount));
    const auto start = std::chrono::steady_clock::now();
    const int chunks = RunChunks(*slot);
    loop.call(loop.function, restFirst, restLast);
    const std::chrono::nanoseconds time = std::chrono::steady_clock::now() - start;
    ran += chunks;
    // Alone, the caller ran at the body's pace; beside workers, which share the memory and the
    // loop's lines with it, at most as fast.
    if (ran == loop.chunks) {
        loop.pace->Learn(time, chunks * loop.batch + restCount);
    } else {
        loop.pace->LowerTo(time, chunks * loop.batch + restCount);
    }
    FinishLoop(*slot, ran + 1);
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
