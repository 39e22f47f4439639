/*
 * Reads a thread's name back through pthreads on that same thread, to check that a short name is
 * kept whole and an overlong one is cut.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "vokra_core/utils/thread_name.h"

namespace {

std::string NameOfThreadNamed(const char* name) {
    std::string seen;
    std::thread worker([&] {
        vokra::SetCurrentThreadName(name);
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
        seen = buffer;
    });
    worker.join();
    return seen;
}

TEST(SetCurrentThreadName, ShortAndOverlongNames) {
    EXPECT_EQ(NameOfThreadNamed("Vokra Net"), "Vokra Net");
    // Linux keeps 16 bytes with the terminator: "Vokra Net Recv" takes 14 characters and the space
    // is the fifteenth and last.
    EXPECT_EQ(NameOfThreadNamed("Vokra Net Recv 12345"), "Vokra Net Recv ");
}

}  // namespace
