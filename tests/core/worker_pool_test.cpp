/*
 * Checks the worker pool's start, shutdown, task routing and batch splitting, and the condition
 * that lets a waiting thread keep its pool's tasks moving. Tasks go in as a function and a flag;
 * with the flag true the task stays on the thread that enqueued it. A thread bound to a pool holds
 * such tasks until it waits or unbinds, so tests that bind also unbind before the pool goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "vokra_core/utils/worker_pool.h"

namespace {

using vokra::WaitCondition;
using vokra::WorkerPool;

WorkerPool::Config PoolOf(int workers) {
    WorkerPool::Config config;
    config.workerCount = workers;
    return config;
}

TEST(WorkerPool, InitializerRunsOncePerWorkerWithItsIndexOnThatWorker) {
    std::mutex mutex;
    std::multiset<int> indices;
    std::set<std::thread::id> threads;
    {
        WorkerPool::Config config = PoolOf(4);
        config.workerInitializer = [&](int index) {
            // Initializers may run on several workers at once, so the shared sets need the lock.
            std::lock_guard<std::mutex> lock(mutex);
            indices.insert(index);
            threads.insert(std::this_thread::get_id());
        };
        WorkerPool pool(std::move(config));
        EXPECT_EQ(pool.GetConfig().workerCount, 4);
    }
    // The pool's scope has closed by now, so the sets are read without the lock. A multiset would
    // show an index handed out twice.
    EXPECT_EQ(indices, (std::multiset<int>{0, 1, 2, 3}));
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, NegativeWorkerCountStartsNone) {
    WorkerPool pool(PoolOf(-3));
    EXPECT_EQ(pool.GetConfig().workerCount, 0);
}

TEST(WorkerPool, DestructionRunsEveryQueuedTaskFirst) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool(PoolOf(2));
        for (int i = 0; i < 1000; ++i) pool.Enqueue({[&ran] { ++ran; }, false});
    }
    EXPECT_EQ(ran.load(), 1000);
}

TEST(WorkerPool, WorkersAreBoundToTheirPool) {
    WorkerPool pool(PoolOf(1));
    std::atomic<WorkerPool*> seen{nullptr};
    std::atomic<bool> done{false};
    pool.Enqueue({[&] {
                      seen = WorkerPool::GetBound();
                      done = true;
                  },
                  false});
    while (!done) std::this_thread::yield();
    EXPECT_EQ(seen.load(), &pool);
    EXPECT_EQ(WorkerPool::GetBound(), nullptr);
}

TEST(WorkerPool, SameThreadTaskWaitsForItsThreadToUnbind) {
    WorkerPool pool(PoolOf(2));
    pool.BindToThisThread();
    // Plain variables are enough here, as the task is expected on this very thread.
    std::thread::id ranOn;
    bool ran = false;
    pool.Enqueue({[&] {
                      ran = true;
                      ranOn = std::this_thread::get_id();
                  },
                  true});
    EXPECT_FALSE(ran);
    WorkerPool::UnbindFromThisThread();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(WorkerPool::GetBound(), nullptr);
}

TEST(WorkerPool, SameThreadTaskOfAnUnboundThreadRunsAtOnce) {
    WorkerPool pool(PoolOf(1));
    bool ran = false;
    pool.Enqueue({[&] { ran = true; }, true});
    EXPECT_TRUE(ran);
}

// Without workers every task stays on its thread; waiting there runs it instead of blocking.
TEST(WaitCondition, WaitingThreadRunsItsOwnPendingTasks) {
    WorkerPool pool(PoolOf(0));
    pool.BindToThisThread();
    std::mutex mutex;
    WaitCondition condition;
    bool flag = false;
    pool.Enqueue({[&] {
                      std::lock_guard<std::mutex> lock(mutex);
                      flag = true;
                      condition.NotifyAll();
                  },
                  false});
    std::unique_lock<std::mutex> lock(mutex);
    // The task locks the same mutex, so Wait has to release it while it runs the task; holding it
    // would deadlock this single thread.
    condition.Wait(lock, [&] { return flag; });
    EXPECT_TRUE(flag);
    lock.unlock();
    WorkerPool::UnbindFromThisThread();
}

TEST(WaitCondition, WaitUntilGivesUpAtTheDeadline) {
    std::mutex mutex;
    WaitCondition condition;
    std::unique_lock<std::mutex> lock(mutex);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(condition.WaitUntil(lock, std::chrono::system_clock::now() + std::chrono::milliseconds(5),
                                     [] { return false; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

TEST(WaitCondition, NotifyWakesABlockedThread) {
    std::mutex mutex;
    WaitCondition condition;
    bool flag = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        condition.Wait(lock, [&] { return flag; });
    });
    // Gives the waiter time to block. If it is late, it finds the flag already set and returns, so
    // the test passes either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        std::lock_guard<std::mutex> lock(mutex);
        flag = true;
        condition.NotifyAll();
    }
    waiter.join();
    EXPECT_TRUE(flag);
}

// handed is the number of units given to workers, always the first ones; visits counts how often
// each unit ran.
struct BatchRun {
    int handed = 0;
    std::vector<int> visits;
};

// Runs one batch of 100 units in 4 shares with the caller taking part, the caller doing the
// units that were not handed out.
BatchRun RunBatch(WorkerPool& pool) {
    BatchRun run;
    run.visits.assign(100, 0);
    std::mutex mutex;
    WaitCondition condition;
    int pending = 0;
    const WorkerPool::RangeFunction function = [&](int first, int last) {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = first; i < last; ++i) ++run.visits[static_cast<size_t>(i)];
        pending -= last - first;
        // Notifying under the lock keeps the waiter from returning and destroying the condition
        // during the call.
        condition.NotifyAll();
    };
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set before the batch goes out, since a worker may finish its share before the enqueue
        // call returns.
        pending = 100;
    }
    run.handed = pool.BatchEnqueueOnAvailableWorkers(function, 4, 100, true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Takes off the caller's part: with 75 handed out, 25 go here and the workers' shares
        // bring pending to 0. With none handed out it is 0 at once.
        pending -= 100 - run.handed;
    }
    // Needs no lock, as workers touch only the elements below handed.
    for (int i = run.handed; i < 100; ++i) ++run.visits[static_cast<size_t>(i)];
    std::unique_lock<std::mutex> lock(mutex);
    condition.Wait(lock, [&] { return pending == 0; });
    return run;
}

TEST(WorkerPool, BatchHandsWholeSharesToIdleWorkersAndKeepsTheCallersShare) {
    WorkerPool pool(PoolOf(4));
    // Workers are idle once started; until then fewer shares go out.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    BatchRun run;
    do {
        run = RunBatch(pool);
        // 100 units in 4 shares make 25 each, and the caller keeps one share, so at most 3 x 25 =
        // 75 go out.
        EXPECT_TRUE(run.handed == 0 || run.handed == 25 || run.handed == 50 || run.handed == 75) << run.handed;
        EXPECT_EQ(run.visits, std::vector<int>(100, 1));
    } while (run.handed != 75 && std::chrono::steady_clock::now() < giveUp);
    EXPECT_EQ(run.handed, 75);
}

TEST(WorkerPool, BatchWithoutWorkersOrSharesHandsNothing) {
    WorkerPool empty(PoolOf(0));
    EXPECT_EQ(empty.BatchEnqueueOnAvailableWorkers([](int, int) { FAIL(); }, 4, 100, true), 0);
    WorkerPool pool(PoolOf(2));
    // The single share belongs to the caller, which leaves none for the workers.
    EXPECT_EQ(pool.BatchEnqueueOnAvailableWorkers([](int, int) { FAIL(); }, 1, 100, true), 0);
    EXPECT_EQ(pool.BatchEnqueueOnAvailableWorkers([](int, int) { FAIL(); }, 2, 0, false), 0);
}

}  // namespace
