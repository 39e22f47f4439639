#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "log_hook.h"
#include "output_writer.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg {

// Everything the process reports, for the Terminal panel: every line written to std::cout or
// std::cerr by any thread, and every record of the process-wide log (library and program alike).
// While it exists it owns both standard streams and the log sink; every character still reaches
// the streams' previous buffers, and each log record is echoed to standard output's, through a
// writer of their own (OutputWriter): output that nobody reads holds up no thread that logs.
class LogView {
public:
    struct Line {
        LogChannel channel = LogChannel::Info;
        std::string message;  // with its trailing line break when it had one
        std::string file;     // empty for stream output
        int32_t line = 0;     // 0 for stream output
    };

    static constexpr size_t kMaxLines = 1000;
    // All lines together (message and file), so that 1,000 long lines cannot hold gigabytes;
    // each line of a text is cut at kMaxLogLineBytes on its way in.
    static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
    // One record of many lines (a listing of 100,000 actors is 3.6 MB) keeps its whole lines up
    // to this, with room left for its file: a larger one would push itself out with the rest.
    static constexpr size_t kMaxRecordBytes = kMaxBytes - 2 * kMaxLogLineBytes;

    struct SharedState {
        std::mutex mutex;  // guards everything below but version
        std::deque<Line> lines;  // oldest first, at most kMaxLines and kMaxBytes
        size_t bytes = 0;
        // Counts every change of the lines: the Terminal copies them only when it moved.
        std::atomic<uint64_t> version{0};
        bool hasNewLines = false;
        bool hasError = false;
        bool hasWarning = false;
        // Before the hooks that write to it: it goes after them, writing out what they left.
        std::unique_ptr<OutputWriter> output;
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

    // Main thread: the lines as of now, copied under the mutex only when they changed since the
    // last call, so that drawing them holds up no thread that logs.
    const std::vector<Line>& Snapshot();

private:
    std::shared_ptr<SharedState> _state;
    std::streambuf* _savedCoutBuffer = nullptr;
    std::streambuf* _savedCerrBuffer = nullptr;
    LogCallback _previousLogCallback;
    std::vector<Line> _snapshot;
    uint64_t _snapshotVersion = 0;
    bool _hasSnapshot = false;
};

}  // namespace vokra::dbg
