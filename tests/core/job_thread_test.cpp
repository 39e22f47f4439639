// The job thread runs what it is given off the caller's thread, one job at a time in order, under
// its own name, and is idle only once every job posted has returned and let go of what it held.
#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vokra_core/utils/job_thread.h"

namespace {

TEST(JobThread, IsIdleOnlyOnceEveryPostedJobHasReturnedAndLetGo) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    auto held = std::make_shared<int>(0);
    vokra::JobThread thread("Vokra Test Jobs", nullptr);
    EXPECT_TRUE(thread.IsIdle());
    thread.Post([&, held] {
        released.wait();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(name);
    });
    thread.Post([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back("second");
    });
    EXPECT_FALSE(thread.IsIdle()) << "the first job is held";
    release.set_value();
    thread.WaitIdle();
    EXPECT_TRUE(thread.IsIdle());
    EXPECT_EQ(held.use_count(), 1) << "what the job held went before it counted as done";
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"Vokra Test Jobs", "second"}));
}

}  // namespace
