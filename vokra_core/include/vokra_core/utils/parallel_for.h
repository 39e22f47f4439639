#pragma once

#include <algorithm>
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

}  // namespace details

// Calls function(first, last) on disjoint sub-ranges covering [begin, end), concurrently on the
// current scheduler's workers, and returns when all are done. Without a scheduler, or with no
// other thread to help, it is one call over the whole range on the calling thread. The name is
// for profilers.
template <typename Function>
void ParallelForRange(std::string_view name, int begin, int end, int minBatch, int maxBatch,
                      const Function& function) {
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int others = scheduler != nullptr ? scheduler->GetNumOtherThreads() : 0;
    if (others == 0) {
        function(begin, end);
        return;
    }
    const details::ParallelForPlan plan = details::PlanParallelFor(end - begin, others, minBatch, maxBatch);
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
    scheduler->RunLoop(loop, begin + plan.tasks * plan.batch, end);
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
