/*
 * Keeps what a log callback receives, with its arrival time, in a state block that the recorder
 * and its sinks share. A sink writes under the block's mutex and wakes waiters; the readers lock
 * the same mutex and hand out copies, so a test can look on while other threads log. LogCapture
 * puts such a sink in place of the global log callback for its lifetime.
 */
#include "support/log_capture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vokra::test {

struct LogRecorder::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Pushed and cleared together with times, so that index i means the same record in both.
    std::vector<LogRecord> records;
    std::vector<std::chrono::steady_clock::time_point> times;  // one a record

    // Takes no lock of its own: the callers hold the mutex already.
    bool HasMessage(const std::string& message) const {
        for (const LogRecord& record : records) {
            if (record.message == message) return true;
        }
        return false;
    }
};

std::ostream& operator<<(std::ostream& out, const LogRecord& record) {
    return out << "{" << static_cast<int>(record.channel) << ", \"" << record.message << "\", \"" << record.file
               << "\", " << record.line << "}";
}

LogRecorder::LogRecorder() : _state(std::make_shared<State>()) {}

LogCallback LogRecorder::Sink() const {
    return [state = _state](LogChannel channel, const char* message, const char* file, int line) {
        // Taken before the lock, so that waiting for a reader does not add to the record's time.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->times.push_back(now);
        state->records.push_back({channel, message, file != nullptr ? file : "", line});
        state->changed.notify_all();
    };
}

std::vector<LogRecord> LogRecorder::Records() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->records;
}

std::vector<std::string> LogRecorder::Messages(LogChannel channel) const {
    std::vector<std::string> messages;
    for (const LogRecord& record : Records()) {
        if (record.channel == channel) messages.push_back(record.message);
    }
    return messages;
}

std::vector<std::string> LogRecorder::Lines() const {
    static const char* const kChannels[] = {"Verbose", "Info", "Warning", "Error"};
    std::vector<std::string> lines;
    for (const LogRecord& record : Records()) {
        // The mask keeps the index within the four names.
        std::string line = std::string(kChannels[static_cast<int>(record.channel) & 3]) + " " + record.message;
        if (line.back() == '\n') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

bool LogRecorder::Contains(const std::string& message) const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->HasMessage(message);
}

// Compares the whole message, line end included, unlike TimeOf; returns at once if the record is
// already there.
bool LogRecorder::WaitForText(const std::string& message, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(_state->mutex);
    return _state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return _state->HasMessage(message); });
}

std::optional<std::chrono::steady_clock::time_point> LogRecorder::TimeOf(const std::string& message) const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    for (size_t i = 0; i < _state->records.size(); ++i) {
        const std::string& logged = _state->records[i].message;
        // Leaves one line end out of the comparison: "ready\n" has end 5 and matches "ready".
        const size_t end = !logged.empty() && logged.back() == '\n' ? logged.size() - 1 : logged.size();
        if (logged.compare(0, end, message) == 0 && end == message.size()) return _state->times[i];
    }
    return std::nullopt;
}

void LogRecorder::Clear() {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->records.clear();
    _state->times.clear();
}

// The base is built first, so Sink() already has its state here.
LogCapture::LogCapture() : _previous(GetLogCallback()) { SetLogCallback(Sink()); }

LogCapture::~LogCapture() { SetLogCallback(_previous); }

}  // namespace vokra::test
