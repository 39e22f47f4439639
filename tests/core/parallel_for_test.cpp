#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vokra_core/utils/parallel_for.h"

namespace {

using vokra::TaskScheduler;

// Where loop bodies leave their result, so that the compiler keeps their work.
volatile float g_sink = 0.0f;

struct Call {
    int first;
    int last;
    bool onCaller;
    bool operator<(const Call& other) const { return first < other.first; }
};

// Every call of a range function, in order of first index.
class CallLog {
public:
    auto Function() {
        return [this](const int& first, const int& last) {
            std::lock_guard<std::mutex> lock(_mutex);
            _calls.push_back({first, last, std::this_thread::get_id() == _caller});
        };
    }
    std::vector<Call> Sorted() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<Call> calls = _calls;
        std::sort(calls.begin(), calls.end());
        return calls;
    }

private:
    std::thread::id _caller = std::this_thread::get_id();
    std::mutex _mutex;
    std::vector<Call> _calls;
};

void ExpectCalls(const std::vector<Call>& calls, const std::vector<std::pair<int, int>>& ranges) {
    ASSERT_EQ(calls.size(), ranges.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, ranges[i].first) << i;
        EXPECT_EQ(calls[i].last, ranges[i].second) << i;
    }
}

TEST(PlanParallelFor, Cases) {
    struct Case {
        int len, others, minBatch, maxBatch;
        int batch, tasks;
    };
    constexpr int kMax = vokra::kMaxParallelBatch;
    const Case cases[] = {
        {100, 3, 1, kMax, 12, 8},         // chunks 8, caller keeps 4
        {100, 3, 8192, kMax, 8192, 0},    // below the minimum: all on the caller
        {20000, 3, 8192, kMax, 8192, 2},  // caller keeps 3616
        {16384, 3, 8192, kMax, 8192, 1},  // caller keeps a full batch, never an empty rest
        {100, 3, 1, 5, 5, 19},            // maximum batch caps it
        {1, 3, 1, kMax, 1, 0},
        {0, 3, 1, kMax, 0, 0},
        {-4, 3, 1, kMax, 0, 0},
        {10, 7, 1, kMax, 1, 9},  // more chunks than indices
    };
    for (const Case& c : cases) {
        const auto plan = vokra::details::PlanParallelFor(c.len, c.others, c.minBatch, c.maxBatch);
        EXPECT_EQ(plan.batch, c.batch) << c.len << " " << c.minBatch << " " << c.maxBatch;
        EXPECT_EQ(plan.tasks, c.tasks) << c.len << " " << c.minBatch << " " << c.maxBatch;
    }
}

// What a loop of a body will take, from what its last measured run took.
TEST(LoopPace, EstimatesFromTheLastRun) {
    using std::chrono::nanoseconds;
    struct Case {
        const char* what;
        int64_t learnedNs;
        int learnedIndices;  // 0: nothing learned
        int indices;
        int64_t estimateNs;
    };
    const Case cases[] = {
        {"never measured", 0, 0, 1000, 0},
        {"same length", 1000, 1000, 1000, 1000},
        {"scaled by the length", 1000, 1000, 1000000, 1000000},
        {"a light body", 13000, 10000, 100000, 130000},
        {"a run too fast to time still counts as measured", 0, 100, 10, 1},
        {"no indices", 1000, 1000, 0, 1},
        {"a run without indices teaches nothing", 1000, 0, 1000, 0},
    };
    for (const Case& c : cases) {
        vokra::LoopPace pace;
        if (c.learnedIndices != 0 || c.learnedNs != 0) pace.Learn(nanoseconds(c.learnedNs), c.learnedIndices);
        EXPECT_EQ(pace.Estimate(c.indices).count(), c.estimateNs) << c.what;
    }
    vokra::LoopPace pace;
    pace.Learn(nanoseconds(1000), 1000);
    pace.Learn(nanoseconds(4000), 1000);
    EXPECT_EQ(pace.Estimate(1000).count(), 4000) << "the last run alone counts";
    pace.LowerTo(nanoseconds(8000), 1000);
    EXPECT_EQ(pace.Estimate(1000).count(), 4000) << "a run beside helpers does not raise it";
    pace.LowerTo(nanoseconds(2000), 1000);
    EXPECT_EQ(pace.Estimate(1000).count(), 2000) << "but lowers it";
    vokra::LoopPace first;
    first.LowerTo(nanoseconds(3000), 1000);
    EXPECT_EQ(first.Estimate(1000).count(), 3000) << "or sets the first";
}

// A loop that its caller runs alone visits its pieces in the order of their indices, cut as
// when it is shared.
TEST(RunOnCaller, VisitsTheChunksThenTheRestInOrder) {
    struct Case {
        int begin, batch, chunks, restFirst, restLast;
    };
    const Case cases[] = {{0, 12, 8, 96, 100}, {1000, 8192, 2, 17384, 21000}, {5, 3, 0, 5, 7}};
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> calls;
        const auto function = [&calls](const int& first, const int& last) { calls.push_back({first, last}); };
        vokra::ChunkedLoop loop;
        loop.begin = c.begin;
        loop.batch = c.batch;
        loop.chunks = c.chunks;
        vokra::details::RunOnCaller(function, loop, c.restFirst, c.restLast);
        std::vector<std::pair<int, int>> expected;
        for (int k = 0; k < c.chunks; ++k) expected.push_back({c.begin + k * c.batch, c.begin + (k + 1) * c.batch});
        expected.push_back({c.restFirst, c.restLast});
        EXPECT_EQ(calls, expected) << c.begin;
    }
}

TEST(ParallelForRange, WithoutSchedulerOneCallOnTheCaller) {
    ASSERT_EQ(TaskScheduler::TryGet(), nullptr);
    struct Case {
        int begin, end;
    };
    const Case cases[] = {{0, 100}, {5, 5}, {-3, 20000}};
    for (const Case& c : cases) {
        CallLog log;
        vokra::ParallelForRange("test", c.begin, c.end, 1, vokra::kMaxParallelBatch, log.Function());
        const auto calls = log.Sorted();
        ExpectCalls(calls, {{c.begin, c.end}});
        EXPECT_TRUE(calls[0].onCaller);
    }
}

TEST(ParallelForRange, SchedulerWithoutOtherThreadsRunsSerially) {
    TaskScheduler scheduler(0);
    CallLog log;
    vokra::ParallelForRange("test", 0, 100, 1, vokra::kMaxParallelBatch, log.Function());
    ExpectCalls(log.Sorted(), {{0, 100}});
}

class ThreeWorkers : public ::testing::Test {
protected:
    TaskScheduler _scheduler{3};
};

TEST_F(ThreeWorkers, FineGrainedRangeIsCutIntoEightTasksAndTheCallersRest) {
    CallLog log;
    vokra::ParallelForRange("test", 0, 100, 1, vokra::kMaxParallelBatch, log.Function());
    const auto calls = log.Sorted();
    std::vector<std::pair<int, int>> expected;
    for (int k = 0; k < 8; ++k) expected.push_back({12 * k, 12 * k + 12});
    expected.push_back({96, 100});
    ExpectCalls(calls, expected);
    EXPECT_TRUE(calls.back().onCaller);
}

TEST_F(ThreeWorkers, CallerRunsTheChunksThatNoBusyWorkerTakes) {
    // Every worker is held until the loop has returned: a caller that only waited for the
    // queued chunks would never return. The watchdog lets the workers go after a while so that
    // such a fault fails the test instead of hanging it.
    std::atomic<bool> release{false};
    vokra::TaskSemaphore held(3), left(3);
    for (int i = 0; i < 3; ++i) {
        _scheduler.AddTaskNoProfile(
            [&release, held, left] {
                held.Done(1);
                while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                left.Done(1);
            },
            false);
    }
    held.Wait();
    std::vector<Call> calls;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        _scheduler.BindThisThread();
        CallLog log;
        vokra::ParallelForRange("test", 0, 100, 1, vokra::kMaxParallelBatch, log.Function());
        returned = true;
        calls = log.Sorted();
        _scheduler.UnbindThisThread();
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!returned.load() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool returnedAlone = returned.load();
    release = true;
    caller.join();
    left.Wait();
    ASSERT_TRUE(returnedAlone) << "the loop waited for the busy workers";
    ASSERT_EQ(calls.size(), 9u);
    for (const Call& call : calls) EXPECT_TRUE(call.onCaller) << call.first;
}

TEST_F(ThreeWorkers, MinimumBatchDecidesTheCut) {
    struct Case {
        int begin, end;
        std::vector<std::pair<int, int>> ranges;
    };
    const Case cases[] = {
        {0, 100, {{0, 100}}},
        {0, 20000, {{0, 8192}, {8192, 16384}, {16384, 20000}}},
        {1000, 21000, {{1000, 9192}, {9192, 17384}, {17384, 21000}}},
        {7, 7, {{7, 7}}},
    };
    for (const Case& c : cases) {
        CallLog log;
        vokra::ParallelForRange("test", c.begin, c.end, 8192, vokra::kMaxParallelBatch, log.Function());
        const auto calls = log.Sorted();
        ExpectCalls(calls, c.ranges);
        EXPECT_TRUE(calls.back().onCaller) << c.end;
    }
}

TEST_F(ThreeWorkers, NestedLoopsOnWorkersVisitEveryPairOnce) {
    // Every worker ends up waiting inside an inner loop while tasks are still queued.
    constexpr int kOuter = 64, kInner = 64;
    std::vector<std::atomic<int>> visits(kOuter * kInner);
    vokra::ParallelForN("outer", kOuter, 1, [&](int i) {
        vokra::ParallelForN("inner", kInner, 1, [&](int j) { ++visits[static_cast<size_t>(i * kInner + j)]; });
    });
    for (size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 1) << i;
}

TEST_F(ThreeWorkers, ForNAndForEachVisitEachElementOnce) {
    std::vector<std::atomic<int>> visits(1000);
    vokra::ParallelForN("n", 1000, 1, [&](int i) { ++visits[static_cast<size_t>(i)]; });
    for (size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits[i].load(), 1) << i;

    std::vector<int> values(1000);
    for (int i = 0; i < 1000; ++i) values[static_cast<size_t>(i)] = i;
    vokra::ParallelForEach("each", values, 1, [](int& value) { value = value * 2 + 1; });
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], i * 2 + 1) << i;
}

// Wakes the sleeping workers with a loop long enough to be worth it, and returns how many
// threads ran it.
size_t RunALongLoop() {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    vokra::ParallelForRange("long", 0, 64, 1, 1, [&](int, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    return threads.size();
}

TEST_F(ThreeWorkers, ALongLoopWakesSleepingWorkers) {
    // The workers have long gone to sleep; the caller's first chunk shows the loop is worth
    // waking them for, and chunks of milliseconds leave them time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(RunALongLoop(), 1u) << "no sleeping worker was woken";
}

TEST_F(ThreeWorkers, LoopsThatFindTheWorkersAsleepKeepTheirCut) {
    // Before each loop the workers have long gone to sleep, and the caller starts on the chunks
    // alone: whoever joins it, the pieces are those of a loop shared from the start.
    struct Case {
        int begin, end, minBatch;
        std::vector<std::pair<int, int>> ranges;
    };
    std::vector<std::pair<int, int>> fine;
    for (int k = 0; k < 8; ++k) fine.push_back({12 * k, 12 * k + 12});
    fine.push_back({96, 100});
    const Case cases[] = {
        {0, 100, 1, fine},
        {0, 20000, 8192, {{0, 8192}, {8192, 16384}, {16384, 20000}}},
        {1000, 21000, 8192, {{1000, 9192}, {9192, 17384}, {17384, 21000}}},
    };
    for (const Case& c : cases) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CallLog log;
        vokra::ParallelForRange("test", c.begin, c.end, c.minBatch, vokra::kMaxParallelBatch, log.Function());
        ExpectCalls(log.Sorted(), c.ranges);
    }
}

// Wakes the sleeping workers for a loop whose caller's rest keeps it running after they are
// done, then runs a loop that only workers still awake take part in, and returns how many
// threads ran that one; nothing when the first loop ran so late that the workers were right to
// stop watching. Sixteen chunks of one index and the caller's rest of one: the caller's first
// chunk, 1 ms, shows the loop worth waking them for (a body measured before wakes them at the
// start), and its rest keeps the loop running for 3 ms after the other chunks are taken, past
// the millisecond that idle workers watch for new work.
std::optional<size_t> ThreadsOfALoopAfterAStraggler() {
    constexpr int kCount = 17;
    const std::thread::id caller = std::this_thread::get_id();
    bool stalled = false;
    const auto start = std::chrono::steady_clock::now();
    vokra::ParallelForRange("straggler", 0, kCount, 1, 1, [&](int first, int) {
        if (std::this_thread::get_id() != caller) return;
        if (first == kCount - 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        } else if (!std::exchange(stalled, true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - start;
    // The next loop's first call on its caller is instant, which shows the caller no work worth
    // a wake-up, and its chunks are long: only workers that are still watching, or still on their
    // way from the last wake, take part.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    bool measured = false;
    vokra::ParallelForRange("next", 0, kCount, 1, 1, [&](int first, int) {
        if (first == kCount - 1) return;
        if (std::this_thread::get_id() == caller && !std::exchange(measured, true)) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < until) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    // Under load the caller's sleeps may end tens of milliseconds late (27 ms seen at load 17),
    // past the 5 ms that idle workers watch a running loop for after their first millisecond.
    if (took > std::chrono::milliseconds(5)) return std::nullopt;
    return threads.size();
}

TEST_F(ThreeWorkers, IdleWorkersWatchThroughALoopsLastChunkForTheNextLoop) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<size_t> threads;
    while (!threads && std::chrono::steady_clock::now() < giveUp) {
        // The workers go to sleep before each try.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        threads = ThreadsOfALoopAfterAStraggler();
    }
    ASSERT_TRUE(threads.has_value()) << "every try's last chunk ran far later than asked";
    EXPECT_GT(*threads, 1u) << "the idle workers went to sleep while the last loop ended";
}

TEST_F(ThreeWorkers, ALoopKnownToBeShortStaysOnItsCallerWhileWorkersAreAwake) {
    // Right after a long loop the workers watch for the next one. A body whose loops are known
    // to take a microsecond or so gains nothing from them: once its first loops have measured it
    // (the very first runs cold), each loop runs on its caller. On the caller the body touches
    // nothing shared, as a light kernel does not.
    ASSERT_GT(RunALongLoop(), 1u);
    const std::thread::id caller = std::this_thread::get_id();
    constexpr int kMeasuring = 5;
    for (int round = 0; round < kMeasuring + 15; ++round) {
        std::atomic<int> offCaller{0};
        vokra::ParallelForRange("short", 0, 1000, 1, vokra::kMaxParallelBatch, [&](const int&, const int&) {
            if (std::this_thread::get_id() != caller) offCaller.fetch_add(1, std::memory_order_relaxed);
        });
        if (round >= kMeasuring) {
            EXPECT_EQ(offCaller.load(), 0) << round;
        }
    }
}

// How many of the later loops of a series of some 20 us each ran partly off their caller, once
// the workers had gone to sleep before it.
int LateLoopsSharedInASeries() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::thread::id caller = std::this_thread::get_id();
    constexpr int kLoops = 300;
    int sharedLate = 0;
    for (int round = 0; round < kLoops; ++round) {
        std::atomic<bool> offCaller{false};
        vokra::ParallelForRange("series", 0, 250, 1, vokra::kMaxParallelBatch, [&](const int& first, const int& last) {
            float x = 1.0f;
            for (int i = first; i < last; ++i) {
                for (int k = 0; k < 20; ++k) x = x * 1.000001f + 0.5f;
            }
            g_sink = x;
            if (std::this_thread::get_id() != caller) offCaller = true;
        });
        if (round >= kLoops / 2 && offCaller) ++sharedLate;
    }
    return sharedLate;
}

TEST_F(ThreeWorkers, ASeriesOfShortLoopsWakesSleepingWorkersAgain) {
    // The workers have long gone to sleep. Loops of some 20 us are not worth waking them for
    // one at a time, but a series of them is: once woken they stay up between the loops, which
    // sharing then shortens. Without that, every later loop of the series stays on its caller.
    // A wake is measured before it is paid for, and on a busy machine a wake can cost more than
    // the series would gain, rightly left out then: the series is tried again while the load
    // allows, and only a pool that never wakes for a series fails every try.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int sharedLate = LateLoopsSharedInASeries();
    while (sharedLate == 0 && std::chrono::steady_clock::now() < giveUp) sharedLate = LateLoopsSharedInASeries();
    EXPECT_GT(sharedLate, 0) << "the workers were never woken again";
}

// Processor time that the threads named "Vokra Worker ..." have used, in clock ticks.
long WorkerTicks() {
    long ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("Vokra Worker ")) continue;
        std::ifstream statFile(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // The fields after the name, which is in parentheses: state is the 3rd, utime the 14th
        // and stime the 15th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index >= 14) ticks += std::stol(field);
        }
    }
    return ticks;
}

TEST_F(ThreeWorkers, IdleWorkersSleepAndUseNoProcessor) {
    // Work that wakes every worker and keeps it watching, then a second in which nothing comes:
    // workers that kept spinning would use about a processor each.
    ASSERT_GT(RunALongLoop(), 1u);
    std::vector<float> values(100000);
    for (int round = 0; round < 200; ++round) {
        vokra::ParallelForN("series", static_cast<int>(values.size()), 1024, [&](int i) { values[static_cast<size_t>(i)] += 1.0f; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = WorkerTicks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = WorkerTicks() - before;
    // One percent of a processor for each of the three workers over the second.
    EXPECT_LE(used, 3 * sysconf(_SC_CLK_TCK) / 100) << "ticks of " << sysconf(_SC_CLK_TCK) << " a second";
}

TEST_F(ThreeWorkers, MoreLoopsAtOnceThanSlotsEachVisitEveryIndexOnce) {
    // Twelve threads run loops at the same time, beyond the loops the workers are offered at
    // once; the rest run on their callers. Slots are taken and given back all the while.
    constexpr int kThreads = 12, kRounds = 200, kCount = 256;
    std::vector<std::vector<std::atomic<int>>> visits(kThreads);
    for (auto& perThread : visits) perThread = std::vector<std::atomic<int>>(kCount);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            _scheduler.BindThisThread();
            for (int round = 0; round < kRounds; ++round) {
                vokra::ParallelForN("each", kCount, 1, [&](int i) { ++visits[t][static_cast<size_t>(i)]; });
            }
            _scheduler.UnbindThisThread();
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kCount; ++i) ASSERT_EQ(visits[t][static_cast<size_t>(i)].load(), kRounds) << t << " " << i;
    }
}

TEST_F(ThreeWorkers, WorkerSplitsAmongTheOtherTwo) {
    CallLog log;
    vokra::TaskSemaphore done(1);
    _scheduler.AddTaskNoProfile(
        [&log, done] {
            vokra::ParallelForRange("test", 0, 100, 1, vokra::kMaxParallelBatch, log.Function());
            done.Done(1);
        },
        false);
    done.Wait();
    // Two helpers: six chunks of 16 and a rest of 4.
    std::vector<std::pair<int, int>> expected;
    for (int k = 0; k < 6; ++k) expected.push_back({16 * k, 16 * k + 16});
    expected.push_back({96, 100});
    ExpectCalls(log.Sorted(), expected);
}

}  // namespace
