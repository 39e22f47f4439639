#include "vokra_core/utils/worker_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <memory>
#include <utility>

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

WorkerPool::WorkerPool(Config config)
    : _config(std::move(config)), _queue(StlAllocator<std::function<void()>>(_config.allocator)) {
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
        ++_idleWorkers;
        auto lock = LockWhenWorkArrives();
        --_idleWorkers;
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
    const auto stopSpinning = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        bool spinning = true;
        while (_queuedTasks.load(std::memory_order_relaxed) == 0 &&
               (spinning = std::chrono::steady_clock::now() < stopSpinning)) {
            _mm_pause();
        }
        auto lock = LockSpinning(_mutex);
        // Another worker may have taken what was seen: then spin on while the time lasts.
        if (!_queue.empty() || _stopping) return lock;
        if (spinning) continue;
        ++_sleepingWorkers;
        while (_queue.empty() && !_stopping) _workAvailable.wait(lock);
        --_sleepingWorkers;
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
