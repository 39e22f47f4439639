#pragma once

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace vokra::dbg {

// A tee stream buffer: every character written to its stream goes on to the target buffer at
// once, and each completed line (its '\n' included) also goes to the line sink. It keeps no put
// area, so no character waits in it; a last line without '\n' never reaches the sink.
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
    // A flush of the stream flushes the target.
    int sync() override;

private:
    std::streambuf* _target;
    std::function<void(std::string&&)> _sink;
    std::mutex _mutex;
    std::string _line;
};

}  // namespace vokra::dbg
