#pragma once

#include <string>
#include <vector>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::test {

struct LogRecord {
    LogChannel channel;
    std::string message;
    std::string file;
    int line;
};

// Installs a recording sink for one test and restores the default afterwards.
class RecordingSink {
public:
    RecordingSink() {
        SetLogCallback([this](LogChannel channel, const char* message, const char* file, int line) {
            records.push_back({channel, message, file, line});
        });
    }
    ~RecordingSink() { SetLogCallback({}); }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    std::vector<LogRecord> records;
};

}  // namespace vokra::test
