/*
 * Names the calling thread, cutting the name to 15 characters, as Linux refuses longer ones.
 */
#include "vokra_core/utils/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace vokra {

void SetCurrentThreadName(const char* name) {
    static constexpr size_t kMaxNameLength = 15;
    char truncated[kMaxNameLength + 1] = {};
    std::strncpy(truncated, name, kMaxNameLength);
    pthread_setname_np(pthread_self(), truncated);
}

}  // namespace vokra
