#pragma once

// Thread-safe record of printed or logged lines: the debug client prints from its network
// thread while the test reads on its own.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg::test {

struct PrintedLine {
    LogChannel channel;
    std::string text;
    std::string file;
    int line;
    bool operator==(const PrintedLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PrintedLine& printed) {
    return out << "{" << static_cast<int>(printed.channel) << ", \"" << printed.text << "\", \"" << printed.file
               << "\", " << printed.line << "}";
}

class PrintRecorder {
public:
    // The shape of both the client's print function and the log sink.
    std::function<void(LogChannel, const char*, const char*, int)> Sink() {
        return [this](LogChannel channel, const char* text, const char* file, int line) {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back({channel, text, file, line});
            _changed.notify_all();
        };
    }

    std::vector<PrintedLine> Lines() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }

    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const PrintedLine& line : _lines) {
            if (line.text == text) return true;
        }
        return false;
    }

    bool WaitForText(const std::string& text, int timeoutMs) const {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const PrintedLine& line : _lines) {
                if (line.text == text) return true;
            }
            return false;
        });
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.clear();
    }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<PrintedLine> _lines;
};

// Sends the log to a recorder for the life of the object.
class LogToRecorder {
public:
    explicit LogToRecorder(PrintRecorder& recorder) { SetLogCallback(recorder.Sink()); }
    ~LogToRecorder() { SetLogCallback({}); }
    LogToRecorder(const LogToRecorder&) = delete;
    LogToRecorder& operator=(const LogToRecorder&) = delete;
};

}  // namespace vokra::dbg::test
