#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vokra_core/utils/spin_wait.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What a spin with a budget of 5 ms returns when its predicate holds after some looks, stalling
// the thread once beforehand for stallMs (a thread that waited for a processor), and how much of
// the budget a second spin still has.
TEST(SpinBudget, CountsOnlyTheTimeTheThreadRan) {
    struct Case {
        const char* what;
        int stallMs;
        int trueAfterLooks;  // -1: never
        bool holds;
    };
    const Case cases[] = {
        {"holds at once", 0, 0, true},
        {"holds after a few looks", 0, 1000, true},
        {"a stall longer than the budget is not spinning", 30, 1000, true},
        {"never holds: the budget ends the spin", 0, -1, false},
        {"never holds, after a stall", 30, -1, false},
    };
    for (const Case& c : cases) {
        vokra::SpinBudget spin(milliseconds(5));
        int looks = 0;
        const auto start = Clock::now();
        const bool holds = spin.SpinUntil([&] {
            if (looks == 1 && c.stallMs > 0) std::this_thread::sleep_for(milliseconds(c.stallMs));
            return looks++ == c.trueAfterLooks;
        });
        EXPECT_EQ(holds, c.holds) << c.what;
        if (!c.holds) {
            EXPECT_GE(Clock::now() - start, milliseconds(5)) << c.what;
        }
    }
}

TEST(SpinBudget, IsSharedByTheWaitsThatSpendIt) {
    vokra::SpinBudget spin(milliseconds(3));
    EXPECT_FALSE(spin.SpinUntil([] { return false; }));
    int looks = 0;
    EXPECT_FALSE(spin.SpinUntil([&] { return ++looks > 1000000; })) << "the budget is spent";
    EXPECT_EQ(looks, 1) << "the wait ended at its first look";
    EXPECT_TRUE(spin.SpinUntil([] { return true; })) << "a predicate that holds needs no budget";
}

// A wait that yields gives its processor away on purpose: the time it was away is spent from
// its budget, where a wait that only pauses keeps what a stall took from it.
// The budget is far longer than one yield of a loaded machine takes (a yield that outlasted it
// would spend it before the stall), and the stall far longer than the budget.
TEST(SpinBudget, AWaitThatYieldsSpendsTheTimeItGaveAway) {
    for (const bool yields : {true, false}) {
        vokra::SpinBudget spin(milliseconds(50), yields ? milliseconds(0) : std::chrono::nanoseconds::max());
        int looks = 0;
        EXPECT_FALSE(spin.SpinUntil([&] {
            if (++looks == 2) std::this_thread::sleep_for(milliseconds(500));
            return false;
        }));
        const int looksAfterStall = looks;
        looks = 0;
        EXPECT_FALSE(spin.SpinUntil([&] { return ++looks > 100000000; }));
        if (yields) {
            EXPECT_EQ(looksAfterStall, 3) << "the stall spent the budget: the next look ends the wait";
            EXPECT_EQ(looks, 1) << "nothing was left for a second wait";
        } else {
            EXPECT_GT(looksAfterStall, 2) << "the stall did not count";
        }
    }
}

}  // namespace
