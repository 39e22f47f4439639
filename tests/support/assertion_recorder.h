#pragma once

#include <string>
#include <vector>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::test {

struct AssertionRecord {
    std::string expression;
    std::string message;
};

// Records the assertion failures of one test and lets the failing code carry on, so that a
// test sees both the report and what the code does after it; restores the default at the end.
class AssertionRecorder {
public:
    AssertionRecorder() {
        assert_impl::GetOnAssertFnRef() = [this](const char* expression, const char* message, const char*, int) {
            records.push_back({expression, message});
            return false;
        };
    }
    ~AssertionRecorder() { assert_impl::GetOnAssertFnRef() = nullptr; }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    std::vector<AssertionRecord> records;
};

}  // namespace vokra::test
