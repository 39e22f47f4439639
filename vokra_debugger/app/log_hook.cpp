#include "log_hook.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg {

void CutLogLine(std::string& text, size_t length, bool endsLine) {
    if (length <= kMaxLogLineBytes) return;
    text.resize(std::min(text.size(), kMaxLogLineBytes));
    // A UTF-8 sequence that the cut left incomplete goes whole: its lead byte says its length.
    size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        const auto byte = static_cast<unsigned char>(text[lead - 1]);
        const size_t expected = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (text.size() - (lead - 1) < expected) text.resize(lead - 1);
    }
    const size_t keep = text.size();
    text += Format(" [line cut: %zu bytes, the first %zu shown]", length, keep);
    if (endsLine) text += '\n';
}

LogHook::LogHook(std::streambuf* target, std::function<void(std::string&&)> sink)
    : _target(target), _sink(std::move(sink)) {}

void LogHook::WriteToTarget(std::string_view text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _target->sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

// The sink runs after the lock is released: it takes the view's lock, and a sink that writes to
// this stream again must not deadlock.
LogHook::int_type LogHook::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    std::string completed;
    int_type result;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const char_type ch = traits_type::to_char_type(c);
        Take(&ch, 1, completed);
        done = ch == '\n';
        result = _target->sputc(ch);
    }
    if (done) _sink(std::move(completed));
    return result;
}

size_t LogHook::Take(const char_type* s, size_t count, std::string& completed) {
    const auto* lineEnd = static_cast<const char_type*>(std::memchr(s, '\n', count));
    const size_t taken = lineEnd != nullptr ? static_cast<size_t>(lineEnd - s) + 1 : count;
    _lineLength += taken;
    _line.append(s, std::min(taken, kMaxLogLineBytes - std::min(_line.size(), kMaxLogLineBytes)));
    if (lineEnd == nullptr) return taken;
    completed = std::exchange(_line, std::string());
    CutLogLine(completed, _lineLength, true);
    _lineLength = 0;
    return taken;
}

std::streamsize LogHook::xsputn(const char_type* s, std::streamsize count) {
    std::vector<std::string> completed;
    std::streamsize written;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Whole spans between line breaks at a time: a program may write megabytes at once.
        for (size_t done = 0; done < static_cast<size_t>(count);) {
            std::string line;
            done += Take(s + done, static_cast<size_t>(count) - done, line);
            if (!line.empty()) completed.push_back(std::move(line));
        }
        written = _target->sputn(s, count);
    }
    for (std::string& line : completed) _sink(std::move(line));
    return written;
}

// Every character is with the target already. Its flush may wait for the output to take them:
// the stream's other writers, and the log's echo, do not wait with it.
int LogHook::sync() { return _target->pubsync(); }

}  // namespace vokra::dbg
