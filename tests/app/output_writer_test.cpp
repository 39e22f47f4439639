// The writer of standard output and standard error against pipes that the test reads only when it
// chooses: an output nobody reads holds up nobody who writes to it, its lines are dropped whole
// once the buffer is full, and one line says how many once it has been read again.
#include "output_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace vokra::dbg {
namespace {

// Long enough only for a hang: the machine may be loaded.
constexpr int kHangMs = 120000;

std::string Note(size_t lines) { return "[lines dropped while the output was not read: " + std::to_string(lines) + "]\n"; }

// A pipe whose write end is a stdio stream, as standard output is, and whose read end the test
// reads from a thread of its own once it starts reading.
class Pipe {
public:
    Pipe() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        _read = fds[0];
        file = fdopen(fds[1], "w");
    }
    ~Pipe() {
        CloseWrite();
        if (_reader.joinable()) _reader.join();
        CloseRead();
    }

    // Fills it until it takes nothing more: what is written next waits for the reader. How many
    // bytes it took.
    size_t Fill() {
        const int fd = fileno(file);
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, '#');
        size_t filled = 0;
        for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) filled += static_cast<size_t>(n);
        fcntl(fd, F_SETFL, flags);
        return filled;
    }

    void StartReading() {
        _reader = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = read(_read, buffer, sizeof buffer)) > 0;) {
                std::lock_guard<std::mutex> lock(_mutex);
                _text.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _text;
    }
    bool WaitForText(const std::string& part) {
        return test::WaitFor([&] { return Text().find(part) != std::string::npos; }, kHangMs, 10);
    }
    bool WaitForBytes(size_t bytes) {
        return test::WaitFor([&] {
            std::lock_guard<std::mutex> lock(_mutex);
            return _text.size() >= bytes;
        }, kHangMs, 10);
    }
    // Ends the stream; a reader reads to its end.
    void CloseWrite() {
        if (file != nullptr) fclose(file);
        file = nullptr;
    }
    // The reader goes away without reading on.
    void CloseRead() {
        if (_read >= 0) close(_read);
        _read = -1;
    }
    std::string ReadToEnd() {
        CloseWrite();
        if (_reader.joinable()) _reader.join();
        return Text();
    }

    FILE* file = nullptr;

private:
    int _read = -1;
    std::thread _reader;
    std::mutex _mutex;
    std::string _text;
};

// Runs the call on a thread of its own; whether it returned before a hang's bound.
bool ReturnsInTime(const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        call();
        done = true;
    });
    const bool returned = test::WaitFor([&] { return done.load(); }, kHangMs, 10);
    // A call that hangs is left to the test's time-out, not joined here forever.
    if (returned) {
        thread.join();
    } else {
        thread.detach();
    }
    return returned;
}

// More lines than the buffer holds, each made of three puts (as "text" << number << '\n' is),
// so that the bound falls inside a line.
constexpr int kLines = 200000;
constexpr size_t kLineBytes = 64;
static_assert(kLines * kLineBytes > OutputWriter::kMaxHeldBytes + (1u << 20), "the lines overflow the buffer and the pipe");

void WriteLines(std::ostream& out) {
    for (int i = 0; i < kLines; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%07d", i);
        out << "line " << number << std::string(kLineBytes - 13, '.') << '\n';
    }
}

std::string Line(int i) {
    char number[16];
    std::snprintf(number, sizeof number, "%07d", i);
    return "line " + std::string(number) + std::string(kLineBytes - 13, '.') + "\n";
}

// How many of the lines handed over begin the text, whole and in order; `at` is where they end.
size_t LeadingLines(const std::string& text, size_t& at) {
    size_t whole = 0;
    at = 0;
    while (at < text.size() && text.compare(at, kLineBytes, Line(static_cast<int>(whole))) == 0) {
        at += kLineBytes;
        ++whole;
    }
    return whole;
}

// A line the writer had begun to write when it stopped (or dropped the rest of) is cut: what the
// output took of it is the start of that line.
void ExpectStartOfLine(const std::string& cut, size_t line) {
    ASSERT_LT(cut.size(), kLineBytes) << cut;
    EXPECT_EQ(Line(static_cast<int>(line)).rfind(cut, 0), 0u) << cut;
}

// What the reader got after the bytes that filled the pipe: the first lines in order, whole but
// for the last of them, which may have lost its end (then it ends where it was cut); then the note.
// Returns how many whole lines came before the note.
void ExpectLinesThenNote(const std::string& text, size_t& whole, size_t& noted) {
    size_t at = 0;
    whole = LeadingLines(text, at);
    const size_t noteAt = text.find("[lines dropped", at);
    ASSERT_NE(noteAt, std::string::npos) << text.substr(at, 200);
    if (noteAt > at) {
        const std::string cut = text.substr(at, noteAt - at);
        ASSERT_EQ(cut.back(), '\n') << cut;
        ExpectStartOfLine(cut.substr(0, cut.size() - 1), whole);
    }
    std::istringstream note(text.substr(noteAt + std::string("[lines dropped while the output was not read: ").size()));
    note >> noted;
}

TEST(OutputWriter, AnOutputNobodyReadsHoldsUpNoWriterNorItsOwnEnd) {
    Pipe pipe;
    std::stringbuf err;
    auto writer = std::make_unique<OutputWriter>(OutputWriter::Target{pipe.file, nullptr},
                                                 OutputWriter::Target{nullptr, &err});
    std::ostream out(&writer->Out());
    ASSERT_TRUE(ReturnsInTime([&] { WriteLines(out); })) << "a writer waited for the output";
    ASSERT_TRUE(ReturnsInTime([&] { out.flush(); })) << "a flush waited for an output nobody reads";
    // Standard error is a stream of its own: its output goes on.
    std::ostream(&writer->Err()) << "still written\n" << std::flush;
    EXPECT_EQ(err.str(), "still written\n");
    ASSERT_TRUE(ReturnsInTime([&] { writer.reset(); })) << "the writer's end waited for the output";

    // What the pipe took is what was handed first, in order, and nothing twice.
    pipe.StartReading();
    const std::string text = pipe.ReadToEnd();
    ASSERT_FALSE(text.empty());
    ASSERT_LT(text.size(), OutputWriter::kMaxHeldBytes);
    // The writer writes what it holds as it comes, not line by line: the pipe, full, may hold the
    // start of the line that the writer's end then gave up on.
    size_t at = 0;
    const size_t whole = LeadingLines(text, at);
    EXPECT_GT(whole, 0u);
    ExpectStartOfLine(text.substr(at), whole);
}

TEST(OutputWriter, OnceReadAgainOneLineSaysHowManyLinesWentAndTheOutputGoesOn) {
    Pipe pipe;
    const size_t filled = pipe.Fill();
    OutputWriter writer(OutputWriter::Target{pipe.file, nullptr}, OutputWriter::Target{});
    std::ostream out(&writer.Out());
    ASSERT_TRUE(ReturnsInTime([&] { WriteLines(out); }));

    pipe.StartReading();
    ASSERT_TRUE(pipe.WaitForText("[lines dropped"));
    // Written after the note has come: kept, after it.
    out << "after\n";
    ASSERT_TRUE(ReturnsInTime([&] { out.flush(); }));
    ASSERT_TRUE(pipe.WaitForText("after\n"));
    const std::string text = pipe.Text().substr(filled);
    size_t whole = 0;
    size_t noted = 0;
    ExpectLinesThenNote(text, whole, noted);
    EXPECT_GT(whole, 0u);
    EXPECT_EQ(whole + noted, static_cast<size_t>(kLines)) << "every line is written or counted";
    EXPECT_EQ(text.substr(text.size() - 6), "after\n");
    EXPECT_EQ(text.find("[lines dropped"), text.rfind("[lines dropped")) << "one note";
}

// Long texts are built by appending: GCC 12 at -O2 takes a literal added to a long temporary
// string for a copy past the temporary's end (-Warray-bounds).
std::string LineOf(size_t length, char c) {
    std::string line(length, c);
    line += '\n';
    return line;
}

std::string Joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}

// The bound exactly: what fits is kept, a part without its end keeps room to be ended, and a line
// longer than the whole buffer goes at once. The writer cannot write while the writes are made
// (the pipe is full), so the buffer holds all that is kept.
TEST(OutputWriter, LinesAreDroppedWholeAtTheBound) {
    const size_t kBound = OutputWriter::kMaxHeldBytes;
    const std::string filler = LineOf(kBound - 5, 'f');
    struct Case { const char* name; std::vector<std::string> writes; std::string written; };
    const Case cases[] = {
        {"a line that fills the buffer to the byte is kept", {filler, "abc\n", "d\n"}, Joined({filler, "abc\n", Note(1)})},
        {"a part kept is ended where its line is dropped", {filler, "abc", "def\n", "g\n"}, Joined({filler, "abc\n", Note(2)})},
        {"a part with no room for its end is dropped", {filler, "abcd", "\n", "e\n"}, Joined({filler, Note(2)})},
        {"a line longer than the buffer", {LineOf(kBound + 1, 'x')}, Note(1)},
    };
    for (const Case& c : cases) {
        Pipe pipe;
        const size_t filled = pipe.Fill();
        {
            OutputWriter writer(OutputWriter::Target{pipe.file, nullptr}, OutputWriter::Target{});
            for (const std::string& write : c.writes) {
                writer.Out().sputn(write.data(), static_cast<std::streamsize>(write.size()));
            }
            pipe.StartReading();
            // The line on what was dropped comes once the output has taken the rest. Waited for
            // here: the end's own flush gives up on a reader that a loaded machine holds back
            // past the writer's stall time.
            EXPECT_TRUE(pipe.WaitForBytes(filled + c.written.size())) << c.name;
        }
        const std::string text = pipe.ReadToEnd();
        ASSERT_GE(text.size(), filled) << c.name;
        EXPECT_EQ(text.size() - filled, c.written.size()) << c.name;
        EXPECT_TRUE(text.compare(filled, std::string::npos, c.written) == 0) << c.name;
    }
}

// The renderer's engine prints through C's stdio, which keeps it in its buffer on a pipe: it goes
// out before what the writer was handed after it, not at the program's exit.
TEST(OutputWriter, WhatStdioHoldsOfTheStreamGoesOutFirst) {
    Pipe pipe;
    ASSERT_EQ(setvbuf(pipe.file, nullptr, _IOFBF, 4096), 0);
    std::fputs("from stdio\n", pipe.file);
    {
        OutputWriter writer(OutputWriter::Target{pipe.file, nullptr}, OutputWriter::Target{});
        std::ostream(&writer.Out()) << "ours\n" << std::flush;
    }
    pipe.StartReading();
    EXPECT_EQ(pipe.ReadToEnd(), "from stdio\nours\n");
}

// A reader that went away (the process ignoring SIGPIPE): the output is given up, and neither a
// flush nor the writer's end waits for it.
TEST(OutputWriter, AnOutputThatFailsIsGivenUp) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    {
        Pipe pipe;
        auto writer = std::make_unique<OutputWriter>(OutputWriter::Target{pipe.file, nullptr}, OutputWriter::Target{});
        std::ostream out(&writer->Out());
        pipe.CloseRead();
        EXPECT_TRUE(ReturnsInTime([&] { out << "lost\n" << std::flush << "lost too\n" << std::flush; }));
        EXPECT_TRUE(ReturnsInTime([&] { writer.reset(); }));
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(OutputWriter, TheStandardStreamsAreWrittenAtTheirDescriptors) {
    std::stringbuf buffer;
    struct Case { const char* name; std::streambuf* buffer; FILE* file; bool atDescriptor; };
    const Case cases[] = {
        {"standard output's own buffer", std::cout.rdbuf(), stdout, true},
        {"standard error's own buffer", std::cerr.rdbuf(), stderr, true},
        {"another stream's buffer", std::cout.rdbuf(), stderr, false},
        {"a string buffer", &buffer, stdout, false},
    };
    for (const Case& c : cases) {
        const OutputWriter::Target target = OutputWriter::TargetFor(c.buffer, c.file);
        EXPECT_EQ(target.file, c.atDescriptor ? c.file : nullptr) << c.name;
        EXPECT_EQ(target.buffer, c.atDescriptor ? nullptr : c.buffer) << c.name;
    }
}

}  // namespace
}  // namespace vokra::dbg
