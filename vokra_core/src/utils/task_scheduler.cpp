/*
 * Puts a task scheduler on top of a WorkerPool and adds the counting semaphore that callers wait
 * on. A thread is tied to a scheduler through thread-local state: workers get it from the pool's
 * initializer, other threads from BindThisThread, which the constructor calls for its own thread.
 * Tasks and loops are passed on to the pool, and batches are entered in a semaphore before they
 * are handed over. The last part counts physical cores from the system's text files, falling back
 * to the logical count.
 */
#include "vokra_core/utils/task_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/spin_wait.h"
#include "vokra_core/utils/string_utils.h"
#include "vokra_core/utils/thread_name.h"
#include "vokra_core/utils/worker_pool.h"

namespace vokra {

// Binding state of the calling thread. The reference count lets bindings nest, so that the thread
// is released by the last matching UnbindThisThread and not by an inner one.
thread_local TaskScheduler* TaskScheduler::s_currentScheduler = nullptr;
thread_local int32_t TaskScheduler::s_currentSchedulerRefCount = 0;
// A worker pool was already bound to the thread when this scheduler became current.
thread_local bool TaskScheduler::s_marlAlreadyBound = false;
thread_local bool TaskScheduler::s_isCurrentThreadAWorker = false;
thread_local int32_t TaskScheduler::s_localSingleThreadedCount = 0;

// ---------------------------------------------------------------------------------------------
// TaskSemaphore

namespace {

constexpr std::chrono::microseconds kWaitSpinTime{50};

class TaskSemaphoreDataImpl final : public TaskSemaphore::Data {
public:
    explicit TaskSemaphoreDataImpl(int initialCount) : count(initialCount) {}

    std::atomic<int32_t> count;
    WaitCondition condition;
    std::mutex mutex;
};

// The cast is unchecked: it relies on the data having been created as TaskSemaphoreDataImpl, as
// the constructor does.
TaskSemaphoreDataImpl& Impl(const std::shared_ptr<TaskSemaphore::Data>& data) {
    return static_cast<TaskSemaphoreDataImpl&>(*data);
}

}  // namespace

TaskSemaphore::TaskSemaphore(int initialCount) : _data(std::make_shared<TaskSemaphoreDataImpl>(initialCount)) {}

void TaskSemaphore::Add(int count) const { Impl(_data).count.fetch_add(count); }

// True for the call that brings the count to exactly zero, which also wakes the waiters. With a
// count of 3, Done(2) leaves 1 and returns false, then Done(1) leaves 0 and returns true.
bool TaskSemaphore::Done(int count) const {
    TaskSemaphoreDataImpl& impl = Impl(_data);
    // fetch_sub returns the value before the subtraction, so count is taken off once more to get
    // the new one.
    if (impl.count.fetch_sub(count) - count != 0) return false;
    // Under the mutex: a waiter that has just seen a non-zero count is already waiting.
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.condition.NotifyAll();
    return true;
}

bool TaskSemaphore::IsDone() const { return Impl(_data).count.load() == 0; }

void TaskSemaphore::Wait() const {
    TaskSemaphoreDataImpl& impl = Impl(_data);
    if (impl.count.load() == 0) return;
    // Parallel loops wait for batches of microseconds: being woken from sleep would take longer.
    if (SpinUntil(std::chrono::steady_clock::now() + kWaitSpinTime, [&impl] { return impl.count.load() == 0; })) {
        return;
    }
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.condition.Wait(lock, [&impl] { return impl.count.load() == 0; });
}

// Goes to the condition without the spin that Wait starts with; a zero count returns at once,
// before the clock is read or the mutex taken.
bool TaskSemaphore::WaitFor(std::chrono::nanoseconds duration) const {
    TaskSemaphoreDataImpl& impl = Impl(_data);
    if (impl.count.load() == 0) return true;
    const auto deadline = std::chrono::system_clock::now() + duration;
    std::unique_lock<std::mutex> lock(impl.mutex);
    return impl.condition.WaitUntil(lock, deadline, [&impl] { return impl.count.load() == 0; });
}

// ---------------------------------------------------------------------------------------------
// TaskScheduler

TaskScheduler::TaskScheduler(int numThreads) : TaskScheduler(Config{numThreads, 0x40000}) {}

TaskScheduler::TaskScheduler(const Config& config) {
    const int numThreads = config.numThreads;
    if (numThreads > kMaxThreads) {
        VOKRA_LOG_WARNING("The requested number of threads (%d) is larger than the maximum supported (%d) and will be "
                          "clamped to %d.",
                          numThreads, kMaxThreads, kMaxThreads);
    }
    // hardware_concurrency may return 0 when the number is unknown, in which case there is nothing
    // to compare with. Exceeding it draws a warning but does not lower the count; the clamp below
    // is to kMaxThreads alone.
    const unsigned hardwareThreads = std::thread::hardware_concurrency();
    if (hardwareThreads > 0 && static_cast<int64_t>(hardwareThreads) < numThreads) {
        VOKRA_LOG_WARNING("The requested number of threads (%d) is larger than the maximum number of threads that can "
                          "run concurrently on the machine (%d). This may degrade simulation performance.",
                          numThreads, static_cast<int>(hardwareThreads));
    }
    WorkerPool::Config poolConfig;
    poolConfig.workerCount = std::clamp(numThreads, 0, kMaxThreads);
    // Sets up a worker's thread-local state so that Get() finds this scheduler from inside a task.
    // The reference taken here is not given back by tasks: a bind and unbind pair within one moves
    // the count from 1 to 2 and back, and the worker stays bound.
    poolConfig.workerInitializer = [this](int workerIndex) {
        s_currentScheduler = this;
        s_isCurrentThreadAWorker = true;
        ++s_currentSchedulerRefCount;
        char name[32];
        std::snprintf(name, sizeof(name), "Vokra Worker %d", workerIndex);
        SetCurrentThreadName(name);
    };
    poolConfig.allocator = GetDefaultAllocator();
    _pool = std::make_unique<WorkerPool>(std::move(poolConfig));
    _workerCount = _pool->GetConfig().workerCount;
    BindThisThread();
}

// The thread lets go of the pool before the pool is destroyed, as UnbindThisThread may have to
// detach it.
TaskScheduler::~TaskScheduler() {
    UnbindThisThread();
    _pool.reset();
}

int TaskScheduler::GetNumSupportedLogicalProcessors() {
    return static_cast<int>(std::min(std::thread::hardware_concurrency(), static_cast<unsigned>(kMaxThreads)));
}

int TaskScheduler::GetNumSupportedPhysicalProcessors() {
    // The system files are read on the first call and the result is kept for the life of the
    // process; the cap is applied to the stored value.
    static const int s_physicalProcessors = details::CountPhysicalProcessors(
        "/proc/cpuinfo", "/sys/devices/system/cpu", static_cast<int>(std::thread::hardware_concurrency()));
    return std::min(s_physicalProcessors, kMaxThreads);
}

// A repeated call for the same scheduler just adds a reference. On the first one the pool is bound
// unless the thread already has a pool, and the flag records which case it was, so that unbinding
// leaves a pool bound by someone else in place.
void TaskScheduler::BindThisThread() {
    if (s_currentScheduler == this) {
        ++s_currentSchedulerRefCount;
        return;
    }
    s_currentScheduler = this;
    s_currentSchedulerRefCount = 1;
    s_localSingleThreadedCount = 0;
    s_marlAlreadyBound = WorkerPool::GetBound() != nullptr;
    if (!s_marlAlreadyBound) _pool->BindToThisThread();
}

void TaskScheduler::UnbindThisThread() {
    // A thread bound to another scheduler, or to none, is left untouched.
    if (s_currentScheduler != this) return;
    if (--s_currentSchedulerRefCount != 0) return;
    s_localSingleThreadedCount = 0;
    s_currentScheduler = nullptr;
    if (!s_marlAlreadyBound) WorkerPool::UnbindFromThisThread();
}

TaskScheduler* TaskScheduler::Get() { return s_currentScheduler; }

bool TaskScheduler::IsCurrentThreadAWorker() { return s_isCurrentThreadAWorker; }

void TaskScheduler::SetGlobalSingleThreadedMode(bool enabled) { _globalSingleThreaded.exchange(enabled); }

// Calls nest and affect the calling thread alone: after two pushes, one pop still leaves it
// single-threaded.
void TaskScheduler::PushLocalSingleThreadedMode() { ++s_localSingleThreadedCount; }

void TaskScheduler::PopLocalSingleThreadedMode() {
    VOKRA_ASSERT_MSG(s_localSingleThreadedCount > 0,
                     "PopLocalSingleThreadedMode must be preceded by PushLocalSingleThreadedMode.");
    --s_localSingleThreadedCount;
}

bool TaskScheduler::IsLocalSingleThreaded() { return s_localSingleThreadedCount > 0; }

void TaskScheduler::AddTaskNoProfile(std::function<void()>&& function, bool sameThread) {
    _pool->Enqueue(WorkerPool::Task{std::move(function), sameThread});
}

void TaskScheduler::AddTaskVerboseProfile(std::string_view name, std::function<void()>&& function) {
    // No threads to take it: either mode is on or there are no workers.
    AddTaskNoProfile(std::move(function), GetNumThreads() == 0);
}

void TaskScheduler::RunLoop(const ChunkedLoop& loop, int restFirst, int restLast) {
    _pool->RunLoop(loop, restFirst, restLast);
}

bool TaskScheduler::WorthSharing(std::chrono::nanoseconds serialTime) { return _pool->WorthSharing(serialTime); }

// The tasks do no work: they busy-loop for the given duration, to get workers running ahead of
// real work.
void TaskScheduler::TryToWakeUpMoreWorkers(int count, std::chrono::nanoseconds duration) {
    for (int i = 0; i < count; ++i) {
        AddTaskNoProfile(
            [duration] {
                const auto start = std::chrono::system_clock::now();
                while (std::chrono::system_clock::now() - start < duration) {
                }
            },
            false);
    }
}

int TaskScheduler::BatchEnqueueOnAvailableWorkers(TaskSemaphore semaphore,
                                                  std::function<void(int first, int last)>&& function,
                                                  int threadCount, int unitCount, bool callerTakesPart) {
    const int available = GetNumOtherThreads();
    // A caller that takes part fills one of the places: for a threadCount of 4 it needs 3 other
    // threads. With too few, 0 is returned and the semaphore is untouched.
    if (available < threadCount - (callerTakesPart ? 1 : 0)) return 0;
    // All units are added before the hand-over, since a unit may finish before the pool call
    // returns and would otherwise bring the count to zero early. The surplus is then taken back:
    // with 8 units and 5 handed, Done(3) leaves 5.
    semaphore.Add(unitCount);
    const int handed = _pool->BatchEnqueueOnAvailableWorkers(function, threadCount,
                                                             GetNumThreads() == 0 ? 1 : unitCount, callerTakesPart);
    semaphore.Done(unitCount - handed);
    return handed;
}

// ---------------------------------------------------------------------------------------------
// Processor counts

namespace {

// Line by line: such files report no size in advance.
std::string ReadProcessFile(const char* path, Error& error) {
    std::string text;
    // An error set earlier skips the read, so that several reads can share one error and be
    // checked once at the end.
    if (!error.IsOK()) return text;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        VOKRA_SET_ERROR(error, "Failed to open file for reading");
        return text;
    }
    // A line longer than the buffer arrives in pieces, which the appending joins again.
    char buffer[1024];
    while (std::fgets(buffer, sizeof(buffer), file) != nullptr) text += buffer;
    std::fclose(file);
    return text;
}

// Counts distinct pairs of physical id and core id, so logical processors on the same core count
// once: the pairs 0:0, 0:1, 0:0, 0:1 give 2. The physical id has to come before the core id it
// belongs to.
size_t CountCpuinfoCores(std::string_view text) {
    std::set<std::string> cores;
    std::string physical;
    std::string core;
    for (const std::string_view rawLine : Split(text, "\n", false)) {
        const std::string_view line = Trim(rawLine);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view value = Trim(line.substr(colon + 1));
        if (line.starts_with("physical id")) {
            physical = value;
            continue;
        }
        if (!line.starts_with("core id")) continue;
        core = value;
        if (physical.empty() || core.empty()) continue;
        cores.insert(Format("%s:%s", physical.c_str(), core.c_str()));
        // Cleared so that a later core id without its own physical id is not paired with this one.
        physical.clear();
        core.clear();
    }
    return cores.size();
}

size_t CountSysfsCores(const char* sysfsCpuDirectory, Error& error) {
    std::set<std::string> cores;
    for (int cpu = 0; cpu < 1024; ++cpu) {
        Error readError;
        const std::string topology = Format("%s/cpu%d/topology/", sysfsCpuDirectory, cpu);
        const std::string package = ReadProcessFile((topology + "physical_package_id").c_str(), readError);
        const std::string core = ReadProcessFile((topology + "core_id").c_str(), readError);
        const std::string_view packageId = Trim(package);
        const std::string_view coreId = Trim(core);
        // The first processor whose files cannot be read, or are blank, ends the walk.
        if (!readError.IsOK() || packageId.empty() || coreId.empty()) break;
        // The ids are views into longer strings that still hold the line end, so their lengths are
        // passed explicitly.
        cores.insert(Format("%.*s:%.*s", static_cast<int>(packageId.size()), packageId.data(),
                            static_cast<int>(coreId.size()), coreId.data()));
    }
    if (cores.empty()) VOKRA_SET_ERROR(error, "Failed to get physical core count from sysfs");
    return cores.size();
}

}  // namespace

namespace details {

int CountPhysicalProcessors(const char* cpuinfoPath, const char* sysfsCpuDirectory, int logicalCount) {
    Error error;
    const std::string cpuinfo = ReadProcessFile(cpuinfoPath, error);
    if (error.IsOK() && cpuinfo.empty()) VOKRA_SET_ERROR(error, "Empty cpuinfo");
    size_t physicalCores = error.IsOK() ? CountCpuinfoCores(cpuinfo) : 0;
    // Some virtual machines and non-x86 hosts list no "physical id": that is no count either.
    if (physicalCores == 0) {
        // Without the reset, a failure to read cpuinfo would make the sysfs read look failed too,
        // even when it found cores.
        error = Error();
        physicalCores = CountSysfsCores(sysfsCpuDirectory, error);
    }
    if (!error.IsOK()) {
        VOKRA_LOG_WARNING("Failed to determine number of physical vs logical processors. The same value (%d "
                          "processors) will be returned for both.",
                          logicalCount);
        return logicalCount;
    }
    VOKRA_ASSERT(physicalCores > 0);
    return static_cast<int>(physicalCores);
}

}  // namespace details

}  // namespace vokra
