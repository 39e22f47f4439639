#pragma once

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace vokra::dbg {

// The longest line the log keeps whole: a peer or a program may write lines of megabytes, which
// nobody reads in a terminal and which would each cost their size in memory and in every frame
// that draws them.
inline constexpr size_t kMaxLogLineBytes = 16 * 1024;

// A text longer than kMaxLogLineBytes keeps its first bytes up to that bound (ending at a
// character boundary) and says how long it was; `length` is its whole length, which may exceed
// what the text still holds, and a text that ended a line ends with '\n' again.
void CutLogLine(std::string& text, size_t length, bool endsLine);

// A tee stream buffer: every character written to its stream goes on to the target buffer at
// once, and each completed line (its '\n' included) also goes to the line sink, cut to the
// bound above. It keeps no put area, so no character waits in it; a last line without '\n'
// never reaches the sink.
class LogHook : public std::streambuf {
public:
    LogHook(std::streambuf* target, std::function<void(std::string&&)> sink);

    // Writes text straight to the target, serialised with the stream's own characters and not
    // captured as a line.
    void WriteToTarget(std::string_view text);

protected:
    int_type overflow(int_type c) override;
    // A block written by one call stays whole beside other threads' writes, as it does on
    // standard output without the hook.
    std::streamsize xsputn(const char_type* s, std::streamsize count) override;
    // A flush of the stream flushes the target, whose flush must be safe beside its writes.
    int sync() override;

private:
    // Appends characters up to and including the first '\n' to the current line and returns how
    // many it took; a line they completed goes into `completed`, which is left empty otherwise.
    size_t Take(const char_type* s, size_t count, std::string& completed);

    std::streambuf* _target;
    std::function<void(std::string&&)> _sink;
    std::mutex _mutex;
    std::string _line;  // at most kMaxLogLineBytes of the current line
    size_t _lineLength = 0;  // the current line's whole length so far
};

}  // namespace vokra::dbg
