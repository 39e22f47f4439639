#include "output_writer.h"

#include <poll.h>
#include <stdio_ext.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ext/stdio_sync_filebuf.h>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/thread_name.h"

namespace vokra::dbg {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe that polls writable has room for at least this much, so a write of it does not wait;
// a terminal takes it as soon as it shows the text before.
constexpr size_t kWriteChunk = PIPE_BUF;
// A batch this large is let go once written rather than kept for the next.
constexpr size_t kKeptBatchCapacity = 1u << 20;

// What C's stdio holds of the stream (the renderer's engine prints through it) goes out before
// the writer's own text, while the descriptor has room: left there, it would be written at exit,
// where a full pipe would keep the process from ending. A thread inside stdio holds the stream,
// and the writer does not wait for it. True when it wrote.
bool FlushStdio(FILE* file) {
    if (ftrylockfile(file) != 0) return false;
    const bool pending = __fpending(file) > 0;
    if (pending) fflush_unlocked(file);
    funlockfile(file);
    return pending;
}

}  // namespace

OutputWriter::Target OutputWriter::TargetFor(std::streambuf* buffer, FILE* file) {
    // The standard streams write through these while they stay synchronised with stdio, as they
    // do unless the program says otherwise.
    auto* standard = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<char>*>(buffer);
    if (standard != nullptr && standard->file() == file) return {file, nullptr};
    return {nullptr, buffer};
}

void OutputWriter::Stream::Flush() {
    std::unique_lock<std::mutex> lock(_writer._mutex);
    const uint64_t handedOver = _accepted;
    const uint64_t spells = _dropSpells;
    _writer._flushed.wait(lock, [&] {
        return (_written >= handedOver && _spellsNoted >= spells) || _stalled || _failed || _writer._stop;
    });
}

void OutputWriter::Stream::NoteDroppedLines() {
    _pending = Format("[lines dropped while the output was not read: %zu]\n", _droppedLines);
    _accepted += _pending.size();
    _noteEnd = _accepted;
    _dropping = false;
    _droppedLines = 0;
}

OutputWriter::Stream::int_type OutputWriter::Stream::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char_type ch = traits_type::to_char_type(c);
    std::lock_guard<std::mutex> lock(_writer._mutex);
    Accept(std::string_view(&ch, 1));
    return c;
}

std::streamsize OutputWriter::Stream::xsputn(const char_type* s, std::streamsize count) {
    std::lock_guard<std::mutex> lock(_writer._mutex);
    Accept(std::string_view(s, static_cast<size_t>(count)));
    return count;
}

int OutputWriter::Stream::sync() {
    Flush();
    return 0;
}

void OutputWriter::Stream::Accept(std::string_view text) {
    if (_failed) return;
    for (size_t at = 0; at < text.size();) {
        const size_t lineEnd = text.find('\n', at);
        const size_t next = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
        AcceptSegment(text.substr(at, next - at));
        at = next;
    }
    _writer.WakeLocked();
}

// A segment is a line's end, or a part of a line that its end follows later. A line is dropped
// whole from its first dropped part on; a line whose start was kept is ended there, so that the
// next kept line does not join it, and counts as dropped.
void OutputWriter::Stream::AcceptSegment(std::string_view segment) {
    const bool endsLine = segment.back() == '\n';
    if (_skippingLine) {
        _skippingLine = !endsLine;
        return;
    }
    // A part without its end keeps room for the line break that would end it.
    const uint64_t needed = segment.size() + (endsLine ? 0 : 1);
    if (!_dropping && Held() + needed <= kMaxHeldBytes) {
        _pending.append(segment);
        _accepted += segment.size();
        _openLine = !endsLine;
        return;
    }
    if (!_dropping) ++_dropSpells;
    _dropping = true;
    ++_droppedLines;
    if (_openLine) {
        _pending += '\n';
        ++_accepted;
        _openLine = false;
    }
    _skippingLine = !endsLine;
}

OutputWriter::OutputWriter(Target out, Target err)
    : _out(*this, out), _err(*this, err), _wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    _thread = std::thread([this] { Run(); });
}

OutputWriter::~OutputWriter() {
    _out.Flush();
    _err.Flush();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        WakeLocked();
    }
    _thread.join();
}

void OutputWriter::WakeLocked() {
    if (!_asleep) return;
    _asleep = false;
    const uint64_t one = 1;
    if (write(_wake.Get(), &one, sizeof one) < 0) {
        // The counter is far from full; without the descriptor the thread looks again on its own.
    }
}

void OutputWriter::Run() {
    SetCurrentThreadName("Vokra Output");
    Stream* const streams[] = {&_out, &_err};
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stop) return;
            const Clock::time_point now = Clock::now();
            for (Stream* stream : streams) {
                if (stream->_dropping && stream->Held() == 0) stream->NoteDroppedLines();
                if (!stream->HasUnwritten() && !stream->_pending.empty()) {
                    if (stream->_batch.capacity() > kKeptBatchCapacity) std::string().swap(stream->_batch);
                    stream->_batch.clear();
                    stream->_batchOffset = 0;
                    std::swap(stream->_batch, stream->_pending);
                    stream->_waitingSince = now;
                }
            }
            _asleep = true;
        }
        bool ready[2] = {false, false};
        Wait(ready);
        for (size_t i = 0; i < 2; ++i) WriteSome(*streams[i], ready[i]);
        _flushed.notify_all();
    }
}

void OutputWriter::Wait(bool ready[2]) {
    Stream* const streams[] = {&_out, &_err};
    pollfd fds[3] = {{_wake.Get(), POLLIN, 0}};
    size_t streamOf[3] = {};
    nfds_t count = 1;
    // Without the wake descriptor, text handed over is seen at the next look.
    Clock::duration timeout = _wake.IsOpen() ? Clock::duration::max() : Clock::duration(kStallTime);
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < 2; ++i) {
        Stream& stream = *streams[i];
        if (!stream.HasUnwritten()) continue;
        if (stream._target.file == nullptr) {
            ready[i] = true;
            timeout = Clock::duration::zero();
            continue;
        }
        fds[count] = {fileno(stream._target.file), POLLOUT, 0};
        streamOf[count++] = i;
        // Only this thread writes the flag.
        if (!stream._stalled) timeout = std::min(timeout, std::max(Clock::duration::zero(), stream._waitingSince + kStallTime - now));
    }
    const int timeoutMs = timeout == Clock::duration::max()
                              ? -1
                              : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
    if (poll(fds, count, timeoutMs) > 0) {
        uint64_t woken = 0;
        if ((fds[0].revents & POLLIN) != 0 && read(_wake.Get(), &woken, sizeof woken) < 0) {
            // Nothing to take: another look found it empty.
        }
        for (nfds_t f = 1; f < count; ++f) {
            if ((fds[f].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0) ready[streamOf[f]] = true;
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _asleep = false;
}

void OutputWriter::WriteSome(Stream& stream, bool ready) {
    if (!stream.HasUnwritten()) return;
    const char* const data = stream._batch.data() + stream._batchOffset;
    const size_t rest = stream._batch.size() - stream._batchOffset;
    size_t written = 0;
    bool progress = false;
    bool failed = false;
    if (ready && stream._target.buffer != nullptr) {
        failed = stream._target.buffer->sputn(data, static_cast<std::streamsize>(rest)) != static_cast<std::streamsize>(rest);
        written = rest;
        progress = true;
    } else if (ready) {
        progress = FlushStdio(stream._target.file);
        // The room it found may be gone: the writer's own text waits for the next look.
        if (!progress) {
            const ssize_t n = write(fileno(stream._target.file), data, std::min(rest, kWriteChunk));
            if (n > 0) {
                written = static_cast<size_t>(n);
                progress = true;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                failed = true;
            }
        }
    }
    // An output that failed takes nothing more: its text is given up, and flushes stop waiting.
    if (failed) written = rest;
    stream._batchOffset += written;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(_mutex);
    stream._written += written;
    stream._failed = stream._failed || failed;
    // A note is written once the stream has passed its end; spells noted are those begun before.
    if (stream._written >= stream._noteEnd && !stream._dropping) stream._spellsNoted = stream._dropSpells;
    if (progress) {
        stream._stalled = false;
        stream._waitingSince = now;
    } else if (now - stream._waitingSince >= kStallTime) {
        stream._stalled = true;
    }
}

}  // namespace vokra::dbg
