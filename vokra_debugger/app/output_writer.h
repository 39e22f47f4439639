#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "vokra_core/utils/unique_fd.h"

namespace vokra::dbg {

// Standard output and standard error as the log view passes them on. What a stream is handed
// goes into a bounded buffer of its own, and one thread of the writer's writes it out: a reader
// that stops reading (a pipe nobody reads, a terminal stopped with Ctrl-S) holds up that thread
// only. Whoever hands text over never waits for the output and no lock of theirs is held while
// it is written. When a stream's buffer is full its lines are dropped, whole, until the output
// has taken everything before them; then one line says how many went.
class OutputWriter {
public:
    // Where one stream's text goes: the stream buffer over one of C's standard streams is written
    // at that stream's descriptor, any other buffer by its own put operations.
    struct Target {
        FILE* file = nullptr;
        std::streambuf* buffer = nullptr;
    };
    static Target TargetFor(std::streambuf* buffer, FILE* file);

    // What a stream holds that is not yet written, at most: a whole listing of the largest scene
    // (3.6 MB for 100,000 actors) fits twice.
    static constexpr size_t kMaxHeldBytes = 8u << 20;
    // An output that has taken nothing for this long while text waits is not being read: a flush
    // stops waiting for it.
    static constexpr auto kStallTime = std::chrono::milliseconds(200);

    // A stream buffer that hands its characters to the writer; every put succeeds, whether its
    // text is kept or dropped. Its flush is Flush. Safe from any thread.
    class Stream : public std::streambuf {
    public:
        // Until everything handed over before the call has been written, with the line on the
        // lines dropped before it, or the output is not being read (kStallTime), or it failed.
        void Flush();

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char_type* s, std::streamsize count) override;
        int sync() override;

    private:
        friend class OutputWriter;
        Stream(OutputWriter& writer, Target target) : _writer(writer), _target(target) {}
        // With the writer's mutex held.
        void Accept(std::string_view text);
        void AcceptSegment(std::string_view segment);
        bool HasUnwritten() const { return _batchOffset < _batch.size(); }
        // With the writer's mutex held, once the output has taken everything kept before.
        void NoteDroppedLines();
        uint64_t Held() const { return _accepted - _written; }

        OutputWriter& _writer;
        const Target _target;
        // Guarded by the writer's mutex.
        std::string _pending;        // handed over, not yet taken by the writer's thread
        uint64_t _accepted = 0;      // bytes kept, in all
        uint64_t _written = 0;       // bytes written (or given up after a failure), in all
        bool _openLine = false;      // the last byte kept was not a line break
        bool _dropping = false;      // lines go until the output has taken everything kept
        bool _skippingLine = false;  // the rest of a line whose start was dropped goes too
        size_t _droppedLines = 0;
        uint64_t _dropSpells = 0;       // times lines began to be dropped
        uint64_t _spellsNoted = 0;      // of those, the ones whose line on them is written
        uint64_t _noteEnd = 0;          // where the last such line ends in the stream
        bool _stalled = false;
        bool _failed = false;
        // The writer's thread only.
        std::string _batch;
        size_t _batchOffset = 0;
        std::chrono::steady_clock::time_point _waitingSince;
    };

    OutputWriter(Target out, Target err);
    // Flushes both streams, then stops.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    Stream& Out() { return _out; }
    Stream& Err() { return _err; }

private:
    void Run();
    // Waits for a descriptor to take text, for text to come or for the stop; the streams whose
    // descriptor may take text are marked ready.
    void Wait(bool ready[2]);
    void WriteSome(Stream& stream, bool ready);
    void WakeLocked();

    std::mutex _mutex;
    std::condition_variable _flushed;
    Stream _out;
    Stream _err;
    // Written by a stream that is handed text while the thread waits in poll.
    UniqueFd _wake;
    bool _asleep = false;
    bool _stop = false;
    std::thread _thread;
};

}  // namespace vokra::dbg
