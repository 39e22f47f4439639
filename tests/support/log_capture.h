#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::test {

struct LogRecord {
    LogChannel channel;
    std::string message;
    std::string file;
    int line;
    bool operator==(const LogRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogRecord& record);

// A thread-safe record of log-shaped lines: what the log or the debug client's print function
// hands to Sink(), which may run on any thread while the test reads on its own.
class LogRecorder {
public:
    LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // The shape of both the log callback and the debug client's print function. It keeps the
    // record alive, so a line arriving late from another thread lands in it harmlessly.
    LogCallback Sink() const;

    std::vector<LogRecord> Records() const;
    // The messages of one channel, as logged.
    std::vector<std::string> Messages(LogChannel channel) const;
    // "Channel message" for every record, without the message's line end.
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& message) const;
    bool WaitForText(const std::string& message, int timeoutMs) const;
    // When the first record of the message (without its line end) reached the sink: the moment the code that logs it
    // reported its event, which a test on a busy machine can hold against a limit where its own
    // view of the event comes later.
    std::optional<std::chrono::steady_clock::time_point> TimeOf(const std::string& message) const;
    void Clear();

private:
    struct State;
    std::shared_ptr<State> _state;
};

// Sends the log to its own record while it lives, then gives the log back to the sink it had.
class LogCapture : public LogRecorder {
public:
    LogCapture();
    ~LogCapture();

private:
    LogCallback _previous;
};

}  // namespace vokra::test
