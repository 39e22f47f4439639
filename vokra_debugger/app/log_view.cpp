#include "log_view.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "vokra_core/utils/string_utils.h"

namespace vokra::dbg {

namespace {

size_t BytesOf(const LogView::Line& line) { return line.message.size() + line.file.size(); }

// A line from a stream comes cut already (its hook keeps no more than the bound).
void AddLineTo(LogView::SharedState& state, LogView::Line line) {
    std::lock_guard<std::mutex> lock(state.mutex);
    const LogChannel channel = line.channel;
    state.bytes += BytesOf(line);
    state.lines.push_back(std::move(line));
    while (state.lines.size() > LogView::kMaxLines || state.bytes > LogView::kMaxBytes) {
        state.bytes -= BytesOf(state.lines.front());
        state.lines.pop_front();
    }
    ++state.version;
    state.hasNewLines = true;
    if (channel == LogChannel::Warning) state.hasWarning = true;
    if (channel == LogChannel::Error) state.hasError = true;
}

// Each line of the text cut to the line bound on its own, so that a listing of one line per item
// keeps every item; whole lines up to the record's bound, then a line that says what was left out.
// Only what the bounds keep is copied: a record may be megabytes long.
std::string KeptText(std::string_view text) {
    std::string kept;
    kept.reserve(std::min(text.size(), LogView::kMaxRecordBytes));
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        const size_t lineEnd = text.find('\n', at);
        const bool endsLine = lineEnd != std::string_view::npos;
        const size_t next = endsLine ? lineEnd + 1 : text.size();
        std::string_view line = text.substr(at, next - at);
        std::string cut;
        if (line.size() > kMaxLogLineBytes) {
            cut = line.substr(0, kMaxLogLineBytes);
            CutLogLine(cut, line.size(), endsLine);
            line = cut;
        }
        if (kept.size() + line.size() > LogView::kMaxRecordBytes) {
            kept += Format("[text cut: %zu bytes, the first %zu lines shown]\n", text.size(), lines);
            break;
        }
        kept.append(line);
        at = next;
    }
    return kept;
}

// A file name is cut as one line. Only what the bound keeps is copied.
std::string CutCopy(std::string_view text) {
    std::string kept(text.substr(0, kMaxLogLineBytes));
    CutLogLine(kept, text.size(), false);
    return kept;
}

// A record or an echo whole as it came, cut to the bounds.
void AddCutLineTo(LogView::SharedState& state, LogChannel channel, std::string_view message, std::string_view file,
                  int32_t line) {
    AddLineTo(state, LogView::Line{channel, KeptText(message), CutCopy(file), line});
}

// The hooks live inside the state, so their sinks refer to it weakly: a strong reference would
// be a cycle that keeps the state, both hooks and every stored line alive after the view is gone.
std::function<void(std::string&&)> StreamLineSink(const std::shared_ptr<LogView::SharedState>& state,
                                                  LogChannel channel) {
    return [weakState = std::weak_ptr<LogView::SharedState>(state), channel](std::string&& text) {
        if (const std::shared_ptr<LogView::SharedState> locked = weakState.lock()) {
            AddLineTo(*locked, LogView::Line{channel, std::move(text), std::string(), 0});
        }
    };
}

}  // namespace

LogView::LogView() : _state(std::make_shared<SharedState>()) {
    _savedCoutBuffer = std::cout.rdbuf();
    _savedCerrBuffer = std::cerr.rdbuf();
    _state->output = std::make_unique<OutputWriter>(OutputWriter::TargetFor(_savedCoutBuffer, stdout),
                                                    OutputWriter::TargetFor(_savedCerrBuffer, stderr));

    _state->coutHook = std::make_unique<LogHook>(&_state->output->Out(), StreamLineSink(_state, LogChannel::Info));
    std::cout.rdbuf(_state->coutHook.get());

    _state->cerrHook = std::make_unique<LogHook>(&_state->output->Err(), StreamLineSink(_state, LogChannel::Error));
    std::cerr.rdbuf(_state->cerrHook.get());

    _previousLogCallback = GetLogCallback();
    // A thread that is logging while the view goes away holds a copy of this callback, and with
    // it the state and the hook it echoes through.
    SetLogCallback([state = _state](LogChannel channel, const char* message, const char* file, int line) {
        const std::string_view text = message != nullptr ? message : "";
        const std::string_view source = file != nullptr ? file : "";
        AddCutLineTo(*state, channel, text, source, line);
        // Straight to standard output's previous buffer: the hook would capture the echo again.
        // The view keeps the text as it came; the terminal gets its control characters written
        // out, since a server's log line could otherwise clear it or set its title.
        std::string echo = EscapeForTerminal(source);
        echo += Format("(%d): ", line);
        echo += EscapeForTerminal(text);
        state->coutHook->WriteToTarget(echo);
        // An error, the report of a failed assertion among them, is out before its thread goes
        // on, as it was when the echo was written in place: that thread may be about to stop
        // the process. Output that is not read does not hold it up.
        if (channel == LogChannel::Error) state->output->Out().Flush();
    });
}

// What the writer holds goes out before anything written to the streams after the view, unless
// the output is not read.
LogView::~LogView() {
    std::cout.rdbuf(_savedCoutBuffer);
    std::cerr.rdbuf(_savedCerrBuffer);
    SetLogCallback(LogCallback(_previousLogCallback));
    _state->output->Out().Flush();
    _state->output->Err().Flush();
    _state.reset();
}

void LogView::AddLine(LogChannel channel, std::string message, std::string file, int32_t line) {
    AddCutLineTo(*_state, channel, message, file, line);
}

void LogView::Clear() {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->lines.clear();
    _state->bytes = 0;
    ++_state->version;
    _state->hasNewLines = false;
    _state->hasError = false;
    _state->hasWarning = false;
}

const std::vector<LogView::Line>& LogView::Snapshot() {
    if (_hasSnapshot && _state->version == _snapshotVersion) return _snapshot;
    std::lock_guard<std::mutex> lock(_state->mutex);
    _snapshot.assign(_state->lines.begin(), _state->lines.end());
    _snapshotVersion = _state->version;
    _hasSnapshot = true;
    return _snapshot;
}

bool LogView::HasAlert() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->hasWarning || _state->hasError;
}

bool LogView::TakeNewLines() {
    std::lock_guard<std::mutex> lock(_state->mutex);
    const bool hadNewLines = _state->hasNewLines;
    _state->hasNewLines = false;
    _state->hasError = false;
    _state->hasWarning = false;
    return hadNewLines;
}

}  // namespace vokra::dbg
