#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

#include "log_hook.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg {

// Everything the process reports, for the Terminal panel: every line written to std::cout or
// std::cerr by any thread, and every record of the process-wide log (library and program alike).
// While it exists it owns both standard streams and the log sink; every character still reaches
// the streams' previous buffers, and each log record is echoed to standard output's.
class LogView {
public:
    struct Line {
        LogChannel channel = LogChannel::Info;
        std::string message;  // with its trailing line break when it had one
        std::string file;     // empty for stream output
        int32_t line = 0;     // 0 for stream output
    };

    static constexpr size_t kMaxLines = 1000;

    struct SharedState {
        std::mutex mutex;  // guards everything below
        std::deque<Line> lines;  // oldest first, at most kMaxLines
        bool hasNewLines = false;
        bool hasError = false;
        bool hasWarning = false;
        std::unique_ptr<LogHook> coutHook;
        std::unique_ptr<LogHook> cerrHook;
    };

    LogView();
    ~LogView();
    LogView(const LogView&) = delete;
    LogView& operator=(const LogView&) = delete;

    void AddLine(LogChannel channel, std::string message, std::string file, int32_t line);
    // Removes every line and clears the flags.
    void Clear();
    // A warning or an error arrived since the flags were last taken.
    bool HasAlert() const;
    // Whether lines arrived since the last call; clears that flag and the alert.
    bool TakeNewLines();

    // Readers hold state.mutex while they look at the lines.
    SharedState& GetState() const { return *_state; }

private:
    std::shared_ptr<SharedState> _state;
    std::streambuf* _savedCoutBuffer = nullptr;
    std::streambuf* _savedCerrBuffer = nullptr;
    LogCallback _previousLogCallback;
};

}  // namespace vokra::dbg
