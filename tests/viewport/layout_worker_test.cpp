// The layout worker runs its jobs off the calling thread, one at a time in the order posted,
// signals after each, and when it goes drops the jobs it has not begun once the running one is
// done.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gate.h"
#include "viewport/layout_worker.h"

namespace {

using vokra::dbg::LayoutWorker;
using vokra::dbg::test::Gate;

TEST(LayoutWorker, RunsJobsInOrderOffTheCallersThreadAndSignalsEach) {
    Gate done, held;
    std::mutex mutex;
    std::vector<int> order;
    std::thread::id jobThread;
    LayoutWorker worker([&] { done.Signal(); });
    worker.Post([&] {
        jobThread = std::this_thread::get_id();
        held.Wait();
    });
    for (int job = 1; job <= 3; ++job) {
        worker.Post([&, job] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(job);
        });
    }
    // The caller goes on while the first job holds the worker.
    EXPECT_EQ(done.Signals(), 0);
    held.Open();
    ASSERT_TRUE(done.WaitForSignals(4));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST(LayoutWorker, GoesAfterTheRunningJobAndDropsTheOthers) {
    Gate started, held;
    auto kept = std::make_shared<int>(0);
    bool ranLater = false;
    std::thread opener;
    {
        LayoutWorker worker(nullptr);
        worker.Post([&] {
            started.Signal();
            held.Wait();
        });
        worker.Post([&ranLater, kept] { ranLater = true; });
        ASSERT_TRUE(started.WaitForSignals(1));
        // The running job is let go once the worker, going, has dropped the other: what that
        // job held is given back then.
        opener = std::thread([&] {
            while (kept.use_count() > 1) std::this_thread::yield();
            held.Open();
        });
    }
    opener.join();
    EXPECT_FALSE(ranLater);
    EXPECT_EQ(kept.use_count(), 1);
}

}  // namespace
