#include "log_hook.h"

#include <utility>
#include <vector>

namespace vokra::dbg {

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
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const char_type ch = traits_type::to_char_type(c);
        _line.push_back(ch);
        if (ch == '\n') completed = std::exchange(_line, std::string());
        result = _target->sputc(ch);
    }
    if (!completed.empty()) _sink(std::move(completed));
    return result;
}

std::streamsize LogHook::xsputn(const char_type* s, std::streamsize count) {
    std::vector<std::string> completed;
    std::streamsize written;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (std::streamsize i = 0; i < count; ++i) {
            _line.push_back(s[i]);
            if (s[i] == '\n') completed.push_back(std::exchange(_line, std::string()));
        }
        written = _target->sputn(s, count);
    }
    for (std::string& line : completed) _sink(std::move(line));
    return written;
}

int LogHook::sync() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _target->pubsync();
}

}  // namespace vokra::dbg
