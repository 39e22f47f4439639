#pragma once

#include <algorithm>
#include <chrono>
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
// pool; kept out of line so that those cost the caller no more code than a plain call, and with
// the pool's side of a loop in the hot text section, where the linker gathers them: after idle,
// each page of code a loop crosses costs it a cold miss.
template <typename Function>
[[gnu::noinline, gnu::hot]] void ParallelForShared(TaskScheduler& scheduler, int others, int begin, int end, int minBatch,
                                         int maxBatch, const Function& function) {
    const ParallelForPlan plan = PlanParallelFor(end - begin, others, minBatch, maxBatch);
    // A range of one batch or less stays on the caller, with nothing shared to set up.
    if (plan.tasks == 0) {
        function(begin, end);
        return;
    }
    // The tasks' sub-ranges are claimed in order by whichever thread is free: the caller from
    // the first on, and the idle workers as they join; the caller's rest comes last. A caller
    // that waited for the workers would leave one thread idle while the others worked through
    // the chunks, and one whose workers are all busy or asleep runs every chunk itself. The cut
    // stays the same whoever runs the chunks.
    static LoopPace s_pace;
    ChunkedLoop loop;
    loop.call = [](const void* body, int first, int last) { (*static_cast<const Function*>(body))(first, last); };
    loop.function = &function;
    loop.begin = begin;
    loop.batch = plan.batch;
    loop.chunks = plan.tasks;
    loop.pace = &s_pace;
    const int restFirst = begin + plan.tasks * plan.batch;
    if (!scheduler.WorthSharing(s_pace.Estimate(end - begin))) {
        const auto start = std::chrono::steady_clock::now();
        RunOnCaller(function, loop, restFirst, end);
        s_pace.Learn(std::chrono::steady_clock::now() - start, end - begin);
        return;
    }
    scheduler.RunLoop(loop, restFirst, end);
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
