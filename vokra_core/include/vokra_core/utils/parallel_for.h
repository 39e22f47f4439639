#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "vokra_core/utils/chunked_loop.h"
#include "vokra_core/utils/task_scheduler.h"

namespace vokra {

namespace details {

// How a range of len indices is cut when others threads besides the caller can help: tasks
// sub-ranges of batch indices each from the start, the caller keeping the rest.
struct ParallelForPlan {
    int batch = 0;
    int tasks = 0;
};

// Twice as many chunks as helpers, plus two, balance uneven work without going below the
// caller's minimum batch.
constexpr ParallelForPlan PlanParallelFor(int len, int others, int minBatch, int maxBatch) {
    if (len <= 0) return {};
    const int chunks = std::min(2 * others + 2, len);
    const int batch = std::min(maxBatch, std::max(minBatch, len / chunks));
    const int tasks = batch != 0 ? (len - 1) / batch : 0;
    return {batch, tasks};
}

// Whether a loop body's loops are done sooner on the caller alone than shared. Sharing a short
// loop costs more than it brings (the helpers' start and the final wait, and every index they take
// must reach their caches first): measured here with a light body, shared, 1,000 indices took 1.2
// times the serial loop and 10,000 indices 0.65 times. Which one wins depends on the body, the
// length and the machine, so for loops short enough to be in doubt both ways are timed now and
// then, per power of two of the length, and the faster one is kept. Longer loops are always
// shared. One per loop body.
class LoopChoice {
public:
    // A shared loop that ends within this is in doubt; past it, sharing always pays.
    static constexpr uint64_t kInDoubtNs = 20'000;  // 20 us
    // Every this many loops in doubt, the way not chosen is timed again, and the caller's own
    // time when it is the one chosen.
    static constexpr unsigned kRecheckEvery = 64;

    enum class Way { Share, ShareTimed, CallerTimed, Caller };

    Way Choose(int len) const {
        const Bucket& bucket = _buckets[BucketOf(len)];
        const uint64_t shared = bucket.sharedNs.load(std::memory_order_relaxed);
        // Unknown: shared and timed. Long: shared, and timed now and then in case it got short.
        const unsigned turn = ++tls_loopsSeen % kRecheckEvery;
        if (shared == 0) return Way::ShareTimed;
        if (shared >= kInDoubtNs) return turn == 0 ? Way::ShareTimed : Way::Share;
        const uint64_t alone = bucket.callerNs.load(std::memory_order_relaxed);
        if (alone == 0) return Way::CallerTimed;
        if (alone < shared) return turn == 0 ? Way::ShareTimed : turn == kRecheckEvery / 2 ? Way::CallerTimed : Way::Caller;
        return turn == 0 ? Way::CallerTimed : Way::ShareTimed;
    }

    // Whether shared loops of about this length are known to end within kInDoubtNs: far too
    // short to be worth waking sleeping workers for.
    bool KnownShort(int len) const {
        const uint64_t shared = _buckets[BucketOf(len)].sharedNs.load(std::memory_order_relaxed);
        return shared != 0 && shared < kInDoubtNs;
    }

    // Whether loops of about this length are in doubt and were last faster on the caller alone.
    bool CallerFaster(int len) const {
        const Bucket& bucket = _buckets[BucketOf(len)];
        const uint64_t alone = bucket.callerNs.load(std::memory_order_relaxed);
        return KnownShort(len) && alone != 0 && alone < bucket.sharedNs.load(std::memory_order_relaxed);
    }

    // The next loop of about this length is shared and timed whatever the turn: the sleeping
    // workers were woken for it. Taken by that loop.
    void ShareNext(int len) { _buckets[BucketOf(len)].shareNext.store(true, std::memory_order_relaxed); }
    bool TakeShareNext(int len) {
        std::atomic<bool>& shareNext = _buckets[BucketOf(len)].shareNext;
        return shareNext.load(std::memory_order_relaxed) && shareNext.exchange(false, std::memory_order_relaxed);
    }

    // What the last timed shared loop of about this length took, 0 when none was timed.
    std::chrono::nanoseconds LastShared(int len) const {
        return std::chrono::nanoseconds(_buckets[BucketOf(len)].sharedNs.load(std::memory_order_relaxed));
    }

    void LearnShared(std::chrono::nanoseconds time, int len) { Store(_buckets[BucketOf(len)].sharedNs, time); }
    void LearnCaller(std::chrono::nanoseconds time, int len) { Store(_buckets[BucketOf(len)].callerNs, time); }

private:
    struct Bucket {
        std::atomic<uint64_t> sharedNs{0};  // 0: unknown
        std::atomic<uint64_t> callerNs{0};
        std::atomic<bool> shareNext{false};
    };

    static size_t BucketOf(int len) {
        size_t bucket = 0;
        for (auto n = static_cast<uint32_t>(std::max(len, 1)); n > 1; n >>= 1) ++bucket;
        return bucket;
    }
    static void Store(std::atomic<uint64_t>& ns, std::chrono::nanoseconds time) {
        ns.store(std::max<int64_t>(1, time.count()), std::memory_order_relaxed);
    }

    static inline thread_local unsigned tls_loopsSeen = 0;
    Bucket _buckets[32];
};

// The chunks and then the rest on the caller alone, in the order of the indices as a serial loop
// visits them, so that the memory is read in one stream. The function is called as itself, not
// through the loop's pointer: a loop short enough to stay on its caller would otherwise cost a
// few percent more than the serial one.
template <typename Function>
void RunOnCaller(const Function& function, const ChunkedLoop& loop, int restFirst, int restLast) {
    for (int chunk = 0; chunk < loop.chunks; ++chunk) {
        const int first = loop.begin + chunk * loop.batch;
        function(first, first + loop.batch);
    }
    function(restFirst, restLast);
}

// The part of ParallelForRange past the loops that stay on their caller without a look at the
// pool; kept out of line so that those cost the caller no more code than a plain call.
template <typename Function>
[[gnu::noinline]] void ParallelForShared(TaskScheduler& scheduler, int others, int begin, int end, int minBatch,
                                         int maxBatch, const Function& function) {
    const ParallelForPlan plan = PlanParallelFor(end - begin, others, minBatch, maxBatch);
    // A range of one batch or less stays on the caller, with nothing shared to set up.
    if (plan.tasks == 0) {
        function(begin, end);
        return;
    }
    // The tasks' sub-ranges are claimed in order by whichever thread is free: the idle workers
    // and, once its own rest is done, the caller. A caller that only waited would leave one
    // thread idle while the others worked through the chunks, and one whose workers are all busy
    // runs every chunk itself.
    ChunkedLoop loop;
    loop.call = [](const void* body, int first, int last) { (*static_cast<const Function*>(body))(first, last); };
    loop.function = &function;
    loop.begin = begin;
    loop.batch = plan.batch;
    loop.chunks = plan.tasks;
    const int restFirst = begin + plan.tasks * plan.batch;
    // The cut stays the same whoever runs the chunks.
    static LoopChoice s_choice;
    using Way = LoopChoice::Way;
    const int len = end - begin;
    const bool retry = s_choice.TakeShareNext(len);
    const Way way = retry ? Way::ShareTimed : s_choice.Choose(len);
    if (way == Way::Caller) {
        RunOnCaller(function, loop, restFirst, end);
        return;
    }
    // A loop known to be short finds its workers asleep after the caller was idle for a while:
    // they would not be woken for it, and timing it on the caller alone as a shared loop would
    // teach the choice that sharing does not pay, which it does once the workers are up.
    if (way == Way::ShareTimed && s_choice.KnownShort(len) && scheduler.OtherWorkersAsleep()) {
        // Loops that stay on their caller leave the workers nothing to watch, and they fall
        // asleep: the turn that checks whether sharing pays again wakes them, without waiting,
        // for the next loop, which is then shared and timed. When loops come far apart, that
        // next one finds them asleep again and stays on the caller.
        if (!retry && s_choice.CallerFaster(len) && scheduler.WakeSleepingWorkers()) s_choice.ShareNext(len);
        RunOnCaller(function, loop, restFirst, end);
        return;
    }
    loop.expectedNs = s_choice.LastShared(len).count();
    if (way == Way::Share) {
        scheduler.RunLoop(loop, restFirst, end);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (way == Way::ShareTimed) {
        scheduler.RunLoop(loop, restFirst, end);
        s_choice.LearnShared(std::chrono::steady_clock::now() - start, len);
    } else {
        RunOnCaller(function, loop, restFirst, end);
        s_choice.LearnCaller(std::chrono::steady_clock::now() - start, len);
    }
}

}  // namespace details

// Calls function(first, last) on disjoint sub-ranges covering [begin, end), concurrently on the
// current scheduler's workers, and returns when all are done. Without a scheduler, or with no
// other thread to help, it is one call over the whole range on the calling thread. The name is
// for profilers.
template <typename Function>
void ParallelForRange(std::string_view name, int begin, int end, int minBatch, int maxBatch,
                      const Function& function) {
    // At most one batch: the caller's whatever the scheduler, and the scheduler's state is not
    // even looked at, so that a short loop costs what the serial one does, also after idle when
    // that state has left the caches.
    if (end - begin <= std::min(minBatch, maxBatch)) {
        function(begin, end);
        return;
    }
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int others = scheduler != nullptr ? scheduler->GetNumOtherThreads() : 0;
    if (others == 0) {
        function(begin, end);
        return;
    }
    details::ParallelForShared(*scheduler, others, begin, end, minBatch, maxBatch, function);
}

inline constexpr int kMaxParallelBatch = 2147483647;

template <typename Function>
void ParallelForN(std::string_view name, int count, int minBatch, const Function& function) {
    ParallelForRange(name, 0, count, minBatch, kMaxParallelBatch, [&function](const int& first, const int& last) {
        for (int i = first; i < last; ++i) function(i);
    });
}

template <typename Container, typename Function>
void ParallelForEach(std::string_view name, Container& container, int minBatch, const Function& function) {
    ParallelForRange(name, 0, static_cast<int>(container.size()), minBatch, kMaxParallelBatch,
                     [&container, &function](const int& first, const int& last) {
                         for (int i = first; i < last; ++i) function(container[static_cast<size_t>(i)]);
                     });
}

}  // namespace vokra
