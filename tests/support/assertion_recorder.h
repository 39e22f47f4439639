#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::test {

struct AssertionRecord {
    std::string expression;
    std::string message;
    std::string file;
    int line = 0;
};

// Records the assertion failures raised while it lives, from any thread, and answers each with
// `stop` (false: the failing code carries on, so a test sees both the report and what the code
// does after it). The callback it replaced comes back when it goes, however the test ends: a
// callback left behind would point into a dead test's locals.
class AssertionRecorder {
public:
    explicit AssertionRecorder(bool stop = false);
    ~AssertionRecorder();
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    std::vector<AssertionRecord> Records() const;
    std::vector<std::string> Expressions() const;
    std::vector<std::string> Messages() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex _mutex;
    std::vector<AssertionRecord> _records;
    AssertionFailureCallback _previous;
};

}  // namespace vokra::test
