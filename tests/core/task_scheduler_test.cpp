/*
 * Exercises TaskScheduler and TaskSemaphore with real worker threads. Tasks write their findings
 * into locals captured by reference, and the test reads them only after a semaphore wait or a
 * join, which keeps those accesses in order. Which scheduler a thread sees and its local
 * single-threaded mode belong to that thread, so several tests look at them from a second thread
 * or from a worker. The thread name and signal checks rely on Linux.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using vokra::TaskScheduler;
using vokra::TaskSemaphore;

// Runs body as a task on one of the scheduler's workers and waits for it.
template <typename Body>
void RunOnWorker(TaskScheduler& scheduler, Body body) {
    // The task holds its own copy, which shares the count, so its semaphore stays valid even if
    // this function returns while Done is still finishing. The body is held by reference, which is
    // fine only because of the Wait below.
    TaskSemaphore done(1);
    scheduler.AddTaskNoProfile(
        [&body, done] {
            body();
            // Has to come last: once the count is zero the caller may return and the body is gone.
            done.Done(1);
        },
        false);
    done.Wait();
}

TEST(TaskScheduler, ConstructionBindsAndDestructionUnbindsTheThread) {
    // Also shows that no earlier test left a scheduler bound to this thread.
    EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    {
        TaskScheduler scheduler(2);
        EXPECT_EQ(TaskScheduler::TryGet(), &scheduler);
        EXPECT_EQ(TaskScheduler::Get(), &scheduler);
        EXPECT_FALSE(TaskScheduler::IsCurrentThreadAWorker());
        // The constructor made the first binding and this makes a second, so the single unbind
        // after it must not detach the thread.
        scheduler.BindThisThread();
        scheduler.UnbindThisThread();
        EXPECT_EQ(TaskScheduler::TryGet(), &scheduler);  // one binding is left
    }
    EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
}

TEST(TaskScheduler, UnbindingAnotherThreadsSchedulerChangesNothing) {
    TaskScheduler first(1);
    std::thread other([&] {
        // This thread was never bound, so the call must neither disturb it nor take away the
        // binding of the thread that built the scheduler.
        first.UnbindThisThread();
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    });
    other.join();
    EXPECT_EQ(TaskScheduler::TryGet(), &first);
}

TEST(TaskScheduler, BindingResetsTheLocalSingleThreadedMode) {
    TaskScheduler scheduler(2);
    std::thread other([&] {
        // Deliberately left without a pop: binding sets the count of this thread back to zero,
        // which the next check relies on.
        TaskScheduler::PushLocalSingleThreadedMode();
        scheduler.BindThisThread();
        EXPECT_FALSE(TaskScheduler::IsLocalSingleThreaded());
        // This thread is not a worker, so both workers count as others.
        EXPECT_EQ(scheduler.GetNumOtherThreads(), 2);
        scheduler.UnbindThisThread();
        EXPECT_EQ(TaskScheduler::TryGet(), nullptr);
    });
    other.join();
}

TEST(TaskScheduler, WorkerSeesItsSchedulerAndOneThreadFewer) {
    TaskScheduler scheduler(4);
    EXPECT_EQ(scheduler.GetNumThreads(), 4);
    EXPECT_EQ(scheduler.GetNumOtherThreads(), 4);
    TaskScheduler* current = nullptr;
    bool isWorker = false;
    // Starts at -1, which no thread count can be, so a value the task never wrote is noticed.
    int others = -1, othersLocal = -1, othersAfterPop = -1;
    RunOnWorker(scheduler, [&] {
        current = TaskScheduler::TryGet();
        isWorker = TaskScheduler::IsCurrentThreadAWorker();
        // A worker leaves itself out: 4 - 1 = 3.
        others = scheduler.GetNumOtherThreads();
        TaskScheduler::PushLocalSingleThreadedMode();
        othersLocal = scheduler.GetNumOtherThreads();
        TaskScheduler::PopLocalSingleThreadedMode();
        othersAfterPop = scheduler.GetNumOtherThreads();
    });
    EXPECT_EQ(current, &scheduler);
    EXPECT_TRUE(isWorker);
    EXPECT_EQ(others, 3);
    EXPECT_EQ(othersLocal, 0);
    EXPECT_EQ(othersAfterPop, 3);
}

TEST(TaskScheduler, LocalSingleThreadedModeIsPerThreadAndNests) {
    TaskScheduler scheduler(2);
    TaskScheduler::PushLocalSingleThreadedMode();
    TaskScheduler::PushLocalSingleThreadedMode();
    // Two pushes and one pop leave a count of one, so the mode is still on.
    TaskScheduler::PopLocalSingleThreadedMode();
    EXPECT_TRUE(TaskScheduler::IsLocalSingleThreaded());
    EXPECT_EQ(scheduler.GetNumThreads(), 0);
    int workerThreads = -1;
    // The mode belongs to the pushing thread, so a worker still reads 2. Had the task run on this
    // thread, it would have read 0.
    RunOnWorker(scheduler, [&] { workerThreads = scheduler.GetNumThreads(); });
    EXPECT_EQ(workerThreads, 2);
    TaskScheduler::PopLocalSingleThreadedMode();
    EXPECT_FALSE(TaskScheduler::IsLocalSingleThreaded());
    EXPECT_EQ(scheduler.GetNumThreads(), 2);
}

TEST(TaskScheduler, PopWithoutPushIsAnAssertionFailure) {
    // Runs in a child process because the failed assertion ends the process with SIGILL.
    const auto result = vokra::test::RunInChild([] { TaskScheduler::PopLocalSingleThreadedMode(); });
    EXPECT_TRUE(result.signaled);
    EXPECT_EQ(result.signal, SIGILL);
    EXPECT_NE(result.out.find("Message:   PopLocalSingleThreadedMode must be preceded by PushLocalSingleThreadedMode."),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Expected:  (s_localSingleThreadedCount > 0)"), std::string::npos) << result.out;
    // The searched text stops at the parenthesis, so whatever follows the path in the message is
    // free to change.
    EXPECT_NE(result.out.find("vokra_core/src/utils/task_scheduler.cpp("), std::string::npos) << result.out;
}

TEST(TaskScheduler, GlobalSingleThreadedModeKeepsTasksOnTheCallingThread) {
    TaskScheduler scheduler(3);
    scheduler.SetGlobalSingleThreadedMode(true);
    EXPECT_EQ(scheduler.GetNumThreads(), 0);
    // Unlike the local mode, the global one must show on a thread that did not set it.
    std::thread other([&] { EXPECT_EQ(scheduler.GetNumThreads(), 0); });
    other.join();
    TaskSemaphore done(1);
    std::thread::id ranOn;
    scheduler.AddTaskVerboseProfile("test", [&ranOn, done] {
        ranOn = std::this_thread::get_id();
        done.Done(1);
    });
    // The task may run while it is added or during this wait; the test only requires that it ran
    // on this thread.
    done.Wait();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    scheduler.SetGlobalSingleThreadedMode(false);
    EXPECT_EQ(scheduler.GetNumThreads(), 3);
}

TEST(TaskScheduler, VerboseTasksGoToWorkersWhenThereAreAny) {
    TaskScheduler scheduler(2);
    TaskSemaphore done(1);
    bool onWorker = false;
    scheduler.AddTaskVerboseProfile("test", [&onWorker, done] {
        onWorker = TaskScheduler::IsCurrentThreadAWorker();
        done.Done(1);
    });
    done.Wait();
    EXPECT_TRUE(onWorker);
}

TEST(TaskScheduler, SameThreadTaskRunsOnTheEnqueuingThread) {
    TaskScheduler scheduler(2);
    TaskSemaphore done(1);
    std::thread::id ranOn;
    // The final true asks for the task to stay on this thread although two workers exist.
    scheduler.AddTaskNoProfile(
        [&ranOn, done] {
            ranOn = std::this_thread::get_id();
            done.Done(1);
        },
        true);
    done.Wait();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A multiset keeps duplicates, so two threads with the same name give a count of 2 and fail the
// check for exactly one. If a thread ends before its file is opened, an empty name is inserted.
std::multiset<std::string> ThreadNamesOfThisProcess() {
    std::multiset<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

TEST(TaskScheduler, WorkersAreNamedByIndexAndLongNamesAreCut) {
    // Twelve workers are enough to reach two-digit indices. Linux keeps at most 15 characters of a
    // thread name, and those names just fill it.
    TaskScheduler scheduler(12);
    // The workers may still be starting: each names itself before its first task.
    const auto workerNames = [](const std::multiset<std::string>& names) {
        return std::count_if(names.begin(), names.end(),
                             [](const std::string& name) { return name.starts_with("Vokra Worker "); });
    };
    std::multiset<std::string> names;
    // Bounds the polling. When the time runs out the loop simply ends, and the checks below report
    // which names are missing.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        names = ThreadNamesOfThisProcess();
    } while (workerNames(names) < 12 && std::chrono::steady_clock::now() < giveUp);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(names.count("Vokra Worker " + std::to_string(i)), 1u) << i;
    // "Vokra Worker 10" and "Vokra Worker 11" are exactly 15 characters.
    EXPECT_EQ(names.count("Vokra Worker 10"), 1u);
    EXPECT_EQ(names.count("Vokra Worker 11"), 1u);
}

TEST(TaskScheduler, ThreadCountsAreClampedWithWarnings) {
    struct Case {
        int requested;
        int workers;
        bool clampWarning;
    };
    // Too many threads are cut to 256 with a warning, while a negative request becomes zero
    // workers without one.
    const Case cases[] = {{300, 256, true}, {-1, 0, false}, {0, 0, false}, {2, 2, false}};
    for (const Case& c : cases) {
        // Created before the scheduler, so that it catches what the constructor logs.
        const vokra::test::LogCapture log;
        TaskScheduler scheduler(c.requested);
        EXPECT_EQ(scheduler.GetNumThreads(), c.workers) << c.requested;
        const std::vector<std::string> lines = log.Messages(vokra::LogChannel::Warning);
        const std::string clamp = vokra::Format(
            "The requested number of threads (%d) is larger than the maximum supported (256) and will be clamped to "
            "256.\n",
            c.requested);
        // When both warnings are logged, the one about clamping has to come first.
        EXPECT_EQ(!lines.empty() && lines[0] == clamp, c.clampWarning) << c.requested;
        // May be 0 when the number is unknown, and then no warning about it is expected.
        const unsigned hardware = std::thread::hardware_concurrency();
        // Compares the requested number, not the clamped one. The cast keeps the comparison
        // signed: as an unsigned value, -1 would exceed any processor count.
        const bool oversubscribed = hardware > 0 && static_cast<int>(hardware) < c.requested;
        // A request for 300 on a machine with 8 hardware threads gives two lines, on one with 512
        // only the clamp line.
        EXPECT_EQ(lines.size(), (c.clampWarning ? 1u : 0u) + (oversubscribed ? 1u : 0u)) << c.requested;
        if (oversubscribed) {
            EXPECT_EQ(lines.back(), vokra::Format("The requested number of threads (%d) is larger than the maximum "
                                                  "number of threads that can run concurrently on the machine (%u). "
                                                  "This may degrade simulation performance.\n",
                                                  c.requested, hardware));
        }
    }
}

TEST(TaskScheduler, SupportedProcessorCountsAreWithinTheLimit) {
    const int logical = TaskScheduler::GetNumSupportedLogicalProcessors();
    EXPECT_GT(logical, 0);
    EXPECT_LE(logical, 256);
    const int physical = TaskScheduler::GetNumSupportedPhysicalProcessors();
    EXPECT_GT(physical, 0);
    EXPECT_LE(physical, logical);
    // A default configuration asks for one worker per supported logical processor.
    TaskScheduler::Config config;
    EXPECT_EQ(config.numThreads, logical);
    EXPECT_EQ(config.fiberStackSize, 262144);
}

TEST(TaskSemaphore, DoneReportsZeroAndReleasesAWaiter) {
    TaskSemaphore semaphore(2);
    std::atomic<bool> released{false};
    std::thread waiter([semaphore, &released] {
        semaphore.Wait();
        released = true;
    });
    // Done returns true only for the call that brings the count to zero, here the second of two.
    EXPECT_FALSE(semaphore.Done(1));
    // Gives a waiter that wakes too early time to show it. A slow machine cannot make the check
    // fail, only make it less strict.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(released.load());
    EXPECT_FALSE(semaphore.IsDone());
    EXPECT_TRUE(semaphore.Done(1));
    waiter.join();
    EXPECT_TRUE(released.load());
    EXPECT_TRUE(semaphore.IsDone());
}

TEST(TaskSemaphore, CopiesShareOneCount) {
    // Add and Done work on const semaphores, since the count is shared and not part of the object.
    // Here it goes 0, 3, 1, 0.
    const TaskSemaphore semaphore(0);
    const TaskSemaphore copy = semaphore;
    copy.Add(3);
    EXPECT_FALSE(semaphore.IsDone());
    EXPECT_FALSE(semaphore.Done(2));
    EXPECT_TRUE(copy.Done(1));
    EXPECT_TRUE(semaphore.IsDone());
}

TEST(TaskSemaphore, WaitForTimesOutOrSucceeds) {
    TaskSemaphore pending(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pending.WaitFor(std::chrono::milliseconds(1)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
    TaskSemaphore done(0);
    // A count that is already zero succeeds even with no time to wait.
    EXPECT_TRUE(done.WaitFor(std::chrono::nanoseconds(0)));
    std::thread finisher([pending] { pending.Done(1); });
    // The 30 seconds are only an upper limit; the wait ends as soon as the other thread calls
    // Done.
    EXPECT_TRUE(pending.WaitFor(std::chrono::seconds(30)));
    finisher.join();
}

TEST(TaskScheduler, BatchRefusesWhenTooFewOtherThreads) {
    TaskScheduler scheduler(2);
    const TaskSemaphore semaphore(0);
    // Four threads include the caller, so three others are needed and only two exist. A result of
    // 0 means nothing was handed out: the body must not run, and the semaphore stays at zero.
    EXPECT_EQ(scheduler.BatchEnqueueOnAvailableWorkers(semaphore, [](int, int) { FAIL(); }, 4, 100, true), 0);
    EXPECT_TRUE(semaphore.IsDone());
    scheduler.SetGlobalSingleThreadedMode(true);
    // Two threads need one other, but in this mode there are none.
    EXPECT_EQ(scheduler.BatchEnqueueOnAvailableWorkers(semaphore, [](int, int) { FAIL(); }, 2, 100, true), 0);
    EXPECT_TRUE(semaphore.IsDone());
}

TEST(TaskScheduler, BatchCountsUnitsOnTheSemaphore) {
    TaskScheduler scheduler(3);
    // A round may hand out less than the full share, so rounds repeat until one gives 60 or the
    // time is up.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int handed = 0;
    do {
        std::vector<std::atomic<int>> visits(90);
        const TaskSemaphore semaphore(0);
        handed = scheduler.BatchEnqueueOnAvailableWorkers(
            semaphore,
            [&visits, semaphore](int first, int last) {
                for (int i = first; i < last; ++i) {
                    ++visits[static_cast<size_t>(i)];
                    // Called once per unit, not per range, because the batch adds the number of
                    // units to the semaphore. It follows the increment, so every visit is counted
                    // before Wait returns.
                    semaphore.Done(1);
                }
            },
            3, 90, true);
        // 90 units in three shares make 30 each. The caller keeps at least one share, so at most
        // 60 go to workers.
        EXPECT_TRUE(handed == 0 || handed == 30 || handed == 60) << handed;
        // The workers take the units from 0 up to the returned number, and the caller has to do
        // the rest itself.
        for (int i = handed; i < 90; ++i) ++visits[static_cast<size_t>(i)];
        // Must finish before the round ends, since the tasks write into the vector of this round.
        semaphore.Wait();
        // Exactly one visit each shows that the ranges neither overlap nor leave a gap.
        for (int i = 0; i < 90; ++i) EXPECT_EQ(visits[static_cast<size_t>(i)].load(), 1) << i;
    } while (handed != 60 && std::chrono::steady_clock::now() < giveUp);
    EXPECT_EQ(handed, 60);
}

}  // namespace
