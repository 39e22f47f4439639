/*
 * Exercises reading, writing and temporary paths against real files, and compares error messages,
 * bytes on disk and the names left in a folder with what is expected. The fixture gives a test its
 * own temporary folder and takes it away afterwards. Cases that change the user, a resource limit
 * or the environment run in a child process, which prints its result for the parent to compare.
 * Name checks enclose a call between two clock readings, and guard checks use inner scopes so that
 * the removal can be observed once the scope has ended.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/counting_allocator.h"
#include "support/child_process.h"
#include "support/whole_file.h"
#include "vokra_core/utils/file_utils.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* kSource = "vokra_core/src/utils/file_utils.cpp";
// Serves as both user and group id when a child gives up root.
constexpr uid_t kNobody = 65534;

// An empty record has a null message, from which no std::string may be built, so success gets a
// text of its own.
std::string MessageOf(const vokra::Error& error) { return error.IsOK() ? "OK" : error.message; }

// Written and read with the standard streams, so our own reader and writer are checked against
// something else.
void Put(const fs::path& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sorted because a directory iterator promises no order. Hidden names are listed too, so a
// forgotten temporary file shows up in the comparison.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so for a symbolic link these are the bits of the link and not of its target. The
// mask drops the file type and keeps the permission, set-id and sticky bits.
unsigned PermissionBits(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The values of fs::perms are the POSIX mode bits, so an octal mode can be cast directly.
fs::perms Mode(unsigned bits) { return static_cast<fs::perms>(bits); }

// The mask can only be read by setting another one. It is 0 for a moment, so no other thread
// should create files meanwhile.
unsigned CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Root ignores file permissions, so permission cases run in a child that became nobody first.
// Returns what the body printed.
std::string RunWithoutPrivileges(const std::function<void()>& body) {
    const auto result = vokra::test::RunInChild([&] {
        // The order matters: groups go first and the user id last, because without root the
        // process may no longer change its groups. Real, effective and saved ids are all replaced,
        // so there is no way back. A run that is not root skips this and keeps its own user.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            // Callers compare the returned text with an expected message, so this one makes them
            // fail instead of passing with root's rights.
            std::printf("could not drop privileges");
            return;
        }
        body();
    });
    EXPECT_TRUE(result.exited) << result.err;
    return result.out;
}

// Restores a permission change when the test ends, so the folder can be removed.
class ScopedPermissions {
public:
    ScopedPermissions(fs::path path, fs::perms perms) : _path(std::move(path)), _old(fs::status(_path).permissions()) {
        fs::permissions(_path, perms);
    }
    ~ScopedPermissions() { fs::permissions(_path, _old); }

private:
    // Has to stay declared before _old, whose initialiser reads the permissions through this
    // member.
    fs::path _path;
    fs::perms _old;
};

// GoogleTest builds a new fixture object per test, so no test sees another's files. Locals of a
// test body are destroyed before the fixture's members, which lets ScopedPermissions unlock the
// folder before it is removed.
class FileUtils : public ::testing::Test {
protected:
    fs::path Path(const char* relative) const { return _folder.GetPath() / relative; }

    // ErrorAssert traps when the folder cannot be made, so a test does not carry on with an empty
    // path.
    vokra::TempDirCleanup _folder = vokra::CreateTempDirectory("file_test", vokra::ErrorAssert());
};

TEST_F(FileUtils, ReadsTextAndBytes) {
    struct Case { std::string content; const char* textMessage; std::string text; };
    // The s suffix keeps zero bytes inside the literal; a plain literal converted to std::string
    // would end at the first one.
    const Case cases[] = {
        {"", "OK", ""},
        {"line one\nline two\r\n", "OK", "line one\nline two\r\n"},
        {"a\0b"s, "Attempting to read a file as if it were text. Early zero byte found.", ""},
        {"\0"s, "Attempting to read a file as if it were text. Early zero byte found.", ""},
    };
    for (const Case& c : cases) {
        Put(Path("in.bin"), c.content);

        vokra::Error textError;
        // Starts non-empty to show that a zero byte clears the text: the content was already read
        // when it is refused. Failures before reading, tested below, leave the buffer alone.
        std::string text = "previous";
        vokra::ReadFile(Path("in.bin"), text, textError);
        EXPECT_EQ(MessageOf(textError), c.textMessage) << c.content;
        EXPECT_EQ(text, c.text) << c.content;
        if (!textError.IsOK()) {
            // Compared only after a failure, since an empty record has a null file.
            EXPECT_STREQ(textError.file, kSource);
        }

        vokra::Error bytesError;
        // The same content with zero bytes is no error here; only the text reader objects to them.
        const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(Path("in.bin"), bytesError);
        EXPECT_TRUE(bytesError.IsOK()) << c.content;
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), c.content);
    }
}

TEST_F(FileUtils, ReadFailuresLeaveTheBufferAsItWas) {
    fs::create_directory(Path("folder"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    struct Case { fs::path path; const char* message; };
    const Case cases[] = {
        {"", "Empty file path"},
        {Path("missing.txt"), "File not found"},
        {Path("missing/inner.txt"), "File not found"},
        // Neither has a size to read by; a FIFO without a writer must not stall the caller.
        {Path("folder"), "Failed to open file for reading"},
        {Path("fifo"), "Failed to open file for reading"},
    };
    for (const Case& c : cases) {
        vokra::Error textError;
        // A marker that must survive: the path is judged and opened before the buffer is touched.
        std::string text = "kept";
        vokra::ReadFile(c.path, text, textError);
        EXPECT_EQ(MessageOf(textError), c.message) << c.path;
        EXPECT_STREQ(textError.file, kSource);
        EXPECT_EQ(text, "kept");

        vokra::Error bytesError;
        vokra::DynamicArray<char> bytes = {'k'};
        vokra::ReadFile(c.path, bytes, bytesError);
        EXPECT_EQ(MessageOf(bytesError), c.message) << c.path;
        EXPECT_EQ(bytes.size(), 1u);

        vokra::Error stringError;
        EXPECT_EQ(vokra::ReadFileString(c.path, stringError), "");
        EXPECT_EQ(MessageOf(stringError), c.message);
    }
}

TEST_F(FileUtils, UnreadableFileIsNotReportedMissing) {
    Put(Path("secret.txt"), "secret");
    // With mode 0 the file can be found but not opened by an ordinary user, which must give a
    // different message from a missing file.
    fs::permissions(Path("secret.txt"), Mode(0));
    const std::string out = RunWithoutPrivileges([&] {
        vokra::Error error;
        vokra::ReadFileString(Path("secret.txt"), error);
        std::printf("%s", MessageOf(error).c_str());
    });
    EXPECT_EQ(out, "Failed to open file for reading");
}

// Files of /sys claim a page-sized length but hold a short text: the read ends early.
TEST(ReadFile, FileShorterThanItsSizeIsAFailedRead) {
    const fs::path path = "/sys/devices/system/cpu/online";
    std::error_code error;
    // When the size cannot be read, file_size returns the largest value and the comparison is
    // false, so the error code is tested as well. It comes second because the call on the left
    // sets it.
    if (fs::file_size(path, error) <= vokra::test::ReadWholeFile(path).size() || error) {
        GTEST_SKIP() << path << " does not claim more bytes than it holds on this machine";
    }
    vokra::Error textError;
    std::string text;
    vokra::ReadFile(path, text, textError);
    EXPECT_EQ(MessageOf(textError), "Failed to read file into memory");
    EXPECT_EQ(text, "");

    vokra::Error bytesError;
    vokra::DynamicArray<char> bytes;
    vokra::ReadFile(path, bytes, bytesError);
    EXPECT_EQ(MessageOf(bytesError), "Failed to read file into memory");
    EXPECT_EQ(bytes.size(), 0u);
    // The buffer was already sized for the claimed length when the read fell short. Its block
    // stays, but the size is back to 0, so no partial content can be taken for a result.
    EXPECT_GT(bytes.capacity(), 0u);
}

TEST_F(FileUtils, ReadFileBytesUsesTheGivenAllocator) {
    Put(Path("in.bin"), "0123456789");
    vokra::test::CountingAllocator allocator;
    {
        vokra::Error error;
        const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(Path("in.bin"), &allocator, error);
        EXPECT_TRUE(error.IsOK());
        EXPECT_EQ(bytes.GetAllocator(), &allocator);
        EXPECT_EQ(std::string(bytes.data(), bytes.size()), "0123456789");
        // One request of exactly 10 bytes shows that the file size is known beforehand. Growing by
        // appending would have asked for 8 first.
        ASSERT_EQ(allocator.allocations.size(), 1u);
        EXPECT_EQ(allocator.allocations[0].bytes, 10u);
    }
    // Counted after the inner scope, once the array has given its block back.
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(FileUtils, EveryOperationStopsOnAnEarlierError) {
    Put(Path("in.txt"), "content");
    // Builds a record that has already failed, with a location no helper would report, so an
    // overwritten field would be noticed.
    auto earlier = [] {
        vokra::Error error;
        error.SetFirstError("earlier", "elsewhere.cpp", 7);
        return error;
    };
    auto expectUntouched = [](const vokra::Error& error) {
        EXPECT_STREQ(error.message, "earlier");
        EXPECT_EQ(error.line, 7);
    };

    vokra::Error error = earlier();
    std::string text = "kept";
    vokra::ReadFile(Path("in.txt"), text, error);
    EXPECT_EQ(text, "kept");
    expectUntouched(error);

    error = earlier();
    EXPECT_EQ(vokra::ReadFileBytes(Path("in.txt"), error).size(), 0u);
    expectUntouched(error);

    error = earlier();
    const char data[] = {'x'};
    vokra::WriteFile(Path("in.txt"), data, error);
    // An empty path is an error of its own, yet the record must still hold the earlier one.
    vokra::WriteFile("", data, error);
    EXPECT_EQ(vokra::test::ReadWholeFile(Path("in.txt")), "content");
    expectUntouched(error);

    error = earlier();
    // Both the label and the extension would be refused as well, and still the earlier message has
    // to remain.
    EXPECT_TRUE(vokra::CreateTempFile("", "bad", error).GetPath().empty());
    EXPECT_TRUE(vokra::CreateTempDirectory("", error).GetPath().empty());
    expectUntouched(error);
}

TEST_F(FileUtils, WriteReplacesTheWholeContent) {
    struct Case { const char* previous; std::string data; };
    // A null previous means that the file does not exist yet. The long previous content would
    // leave its tail behind if a write only overwrote the beginning.
    const Case cases[] = {
        {nullptr, "a\0b\xff\n"s},
        {"a much longer previous content", "short"},
        {"something", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        // Removing a file that is not there is no error, so the first round needs no special case.
        fs::remove(Path("out.bin"));
        if (c.previous != nullptr) Put(Path("out.bin"), c.previous);
        vokra::Error error;
        vokra::WriteFile(Path("out.bin"), vokra::Span<const char>(c.data.data(), c.data.size()), error);
        EXPECT_TRUE(error.IsOK()) << MessageOf(error);
        EXPECT_EQ(vokra::test::ReadWholeFile(Path("out.bin")), c.data);
        // Nothing of the write is left beside the file.
        EXPECT_EQ(Entries(_folder.GetPath()), std::vector<std::string>{"out.bin"});
        // With a umask of 022 this is 0644. It holds for replaced files too, because Put created
        // them through a stream under the same umask and a write keeps the mode.
        EXPECT_EQ(PermissionBits(Path("out.bin")), 0666u & ~CurrentUmask());
    }
}

TEST_F(FileUtils, WriteCreatesMissingParentFolders) {
    vokra::Error error;
    const char data[] = {'n', 'e', 's', 't'};
    vokra::WriteFile(Path("a/b/c/out.txt"), data, error);
    EXPECT_TRUE(error.IsOK()) << MessageOf(error);
    EXPECT_EQ(vokra::test::ReadWholeFile(Path("a/b/c/out.txt")), "nest");
    // The new folder holds only the result, so a write that had to create its parents leaves
    // nothing extra either.
    EXPECT_EQ(Entries(Path("a/b/c")), std::vector<std::string>{"out.txt"});
}

TEST_F(FileUtils, WriteKeepsTheModeAndWritesThroughLinks) {
    Put(Path("private.txt"), "old");
    fs::permissions(Path("private.txt"), Mode(0600));
    // The relative target is resolved from the link's own folder, so it names the file beside it.
    fs::create_symlink("private.txt", Path("link.txt"));
    vokra::Error error;
    const char data[] = {'n', 'e', 'w'};
    vokra::WriteFile(Path("link.txt"), data, error);
    EXPECT_TRUE(error.IsOK()) << MessageOf(error);
    // Replacing the link itself would leave a regular file here and the old content in
    // private.txt.
    EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
    EXPECT_EQ(vokra::test::ReadWholeFile(Path("private.txt")), "new");
    // A replacement created with the default mode would have opened a private file to others.
    EXPECT_EQ(PermissionBits(Path("private.txt")), 0600u);
    EXPECT_EQ(Entries(_folder.GetPath()), (std::vector<std::string>{"link.txt", "private.txt"}));
}

// A special file is written in place: replacing it with a regular file would destroy it.
TEST_F(FileUtils, WriteToAFifoGoesIntoThePipe) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    // The read end has to be open before the write. O_NONBLOCK lets this open return at once
    // although there is no writer yet.
    const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    vokra::Error error;
    const char data[] = {'p', 'i', 'p', 'e'};
    vokra::WriteFile(Path("fifo"), data, error);
    EXPECT_TRUE(error.IsOK()) << MessageOf(error);
    // Zero-filled and longer than the 4 bytes expected, so the received text is terminated for the
    // string comparison.
    char received[8] = {};
    EXPECT_EQ(::read(reader, received, sizeof(received)), 4);
    EXPECT_STREQ(received, "pipe");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_EQ(Entries(_folder.GetPath()), std::vector<std::string>{"fifo"});
}

// Nobody reads the FIFO: the write fails at once instead of waiting for a reader forever. The
// child's alarm turns a write that waits into a failed test rather than a stalled run.
TEST_F(FileUtils, WriteToAFifoWithoutReaderFails) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    const vokra::test::ChildResult child = vokra::test::RunInChild([&] {
        ::alarm(10);
        vokra::Error error;
        const char data[] = {'x'};
        vokra::WriteFile(Path("fifo"), data, error);
        std::printf("%s", MessageOf(error).c_str());
    });
    // If the alarm fires, SIGALRM ends the child, so it has not exited normally and the signal
    // number is shown.
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.out, "Failed to open file for writing");
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
}

TEST_F(FileUtils, RefusedWritesChangeNothing) {
    fs::create_directory(Path("folder"));
    Put(Path("folder/inside.txt"), "inside");
    Put(Path("plain.txt"), "plain");
    struct Case { fs::path path; const char* message; };
    // The three refusals come at different stages: the path itself, a target that is a folder, and
    // a parent that cannot be created because plain.txt is a file.
    const Case cases[] = {
        {"", "Empty file path"},
        {Path("folder"), "Failed to open file for writing"},
        {Path("plain.txt/sub/out.txt"), "Output directory does not exist and could not be created"},
    };
    for (const Case& c : cases) {
        vokra::Error error;
        const char data[] = {'x'};
        vokra::WriteFile(c.path, data, error);
        EXPECT_EQ(MessageOf(error), c.message) << c.path;
        EXPECT_STREQ(error.file, kSource);
        // Checked after each case, so neither a temporary file nor a half-made parent folder may
        // remain.
        EXPECT_EQ(Entries(_folder.GetPath()), (std::vector<std::string>{"folder", "plain.txt"}));
        EXPECT_EQ(Entries(Path("folder")), std::vector<std::string>{"inside.txt"});
        EXPECT_EQ(vokra::test::ReadWholeFile(Path("folder/inside.txt")), "inside");
        EXPECT_EQ(vokra::test::ReadWholeFile(Path("plain.txt")), "plain");
    }
}

TEST_F(FileUtils, FailedWriteKeepsTheOldContent) {
    Put(Path("model.json"), "old content");
    const std::string out = vokra::test::RunInChild([&] {
                                // The disk "fills up" after 4 bytes of any file.
                                std::signal(SIGXFSZ, SIG_IGN);
                                // Soft and hard limit are both 4 bytes. Passing the limit normally
                                // kills the process with SIGXFSZ; with the signal ignored, the
                                // write call returns an error that WriteFile can report.
                                const rlimit limit = {4, 4};
                                ::setrlimit(RLIMIT_FSIZE, &limit);
                                // 64 bytes are far beyond the limit. Written in place, they would
                                // have left the file cut down to its first 4 new bytes.
                                const std::string data(64, 'n');
                                vokra::Error error;
                                vokra::WriteFile(Path("model.json"),
                                                 vokra::Span<const char>(data.data(), data.size()), error);
                                std::printf("%s", MessageOf(error).c_str());
                            }).out;
    EXPECT_EQ(out, "Failed to write data to file.");
    EXPECT_EQ(vokra::test::ReadWholeFile(Path("model.json")), "old content");
    EXPECT_EQ(Entries(_folder.GetPath()), std::vector<std::string>{"model.json"});
}

TEST_F(FileUtils, PermissionDeniedWritesKeepOldFiles) {
    // locked/ cannot be written by the unprivileged user, though the file in it can;
    // open/ can, though the file in it cannot.
    fs::create_directory(Path("locked"));
    fs::create_directory(Path("open"));
    Put(Path("locked/kept.txt"), "old");
    Put(Path("open/readonly.txt"), "old");
    fs::permissions(Path("locked/kept.txt"), Mode(0666));
    fs::permissions(Path("open/readonly.txt"), Mode(0444));
    // Set only after the files are in place. The two modes are opposites: in locked/ no entry can
    // be added or renamed, in open/ anybody can do both.
    const ScopedPermissions lockedMode(Path("locked"), Mode(0555));
    const ScopedPermissions openMode(Path("open"), Mode(0777));

    struct Case { const char* cwd; fs::path path; const char* message; };
    // The bare name has no parent part, so its folder is the current directory, here locked/. In
    // the last row the folder would allow the file to be swapped for a new one, but the file's own
    // read-only mode must still be respected.
    const Case cases[] = {
        // The old file survives any failure only because its replacement is made beside it.
        {nullptr, Path("locked/kept.txt"), "Failed to open file for writing"},
        {nullptr, Path("locked/new/out.txt"), "Output directory does not exist and could not be created"},
        {"locked", "bare.txt", "Failed to open file for writing"},
        {nullptr, Path("open/readonly.txt"), "Failed to open file for writing"},
    };
    for (const Case& c : cases) {
        const std::string out = RunWithoutPrivileges([&] {
            // Returning without output leaves an empty string, which matches no expected message,
            // so a failed chdir cannot pass.
            if (c.cwd != nullptr && ::chdir(Path(c.cwd).c_str()) != 0) return;
            vokra::Error error;
            const char data[] = {'n', 'e', 'w'};
            vokra::WriteFile(c.path, data, error);
            std::printf("%s", MessageOf(error).c_str());
        });
        EXPECT_EQ(out, c.message) << c.path;
        EXPECT_EQ(vokra::test::ReadWholeFile(Path("locked/kept.txt")), "old");
        EXPECT_EQ(vokra::test::ReadWholeFile(Path("open/readonly.txt")), "old");
        EXPECT_EQ(Entries(Path("locked")), std::vector<std::string>{"kept.txt"});
        EXPECT_EQ(Entries(Path("open")), std::vector<std::string>{"readonly.txt"});
    }
}

// Uses the system clock, whose epoch is that of the stamp in the names, so the two can be compared
// directly.
uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string EscapeDots(const std::string& text) { return std::regex_replace(text, std::regex(R"(\.)"), R"(\.)"); }

// Checks the name against vokra_<label>_<16 hex digits of ns since the epoch><attempt><extension>,
// with the clock reading inside [before, after] and the first attempt taken.
void ExpectTempName(const fs::path& path, const std::string& label, const std::string& extension, uint64_t before,
                    uint64_t after) {
    EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
    // The label goes into the pattern as it is, so callers must pass labels without characters
    // special to regular expressions.
    const std::regex pattern("vokra_" + label + "_([0-9a-f]{16})([0-9a-f]{2})" + EscapeDots(extension));
    std::smatch match;
    const std::string name = path.filename().string();
    // The groups read below exist only after a match, so this has to end the helper and not merely
    // record a failure.
    ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
    // 16 hex digits are 64 bits, which just fits the result of stoull.
    const uint64_t stamp = std::stoull(match[1].str(), nullptr, 16);
    EXPECT_GE(stamp, before) << name;
    EXPECT_LE(stamp, after) << name;
    EXPECT_EQ(match[2].str(), "00") << name;
}

TEST(CreateTempFile, MakesAnEmptyFileNamedByLabelClockAndAttempt) {
    struct Case { const char* label; const char* extension; };
    const Case cases[] = {{"export", ".tmp"}, {"mesh", ".tar.gz"}, {"plain", ""}};
    for (const Case& c : cases) {
        const uint64_t before = NowNs();
        vokra::Error error;
        // Kept outside the inner scope, so the file can still be looked for after its guard is
        // gone.
        fs::path path;
        {
            const vokra::TempFileCleanup file = vokra::CreateTempFile(c.label, c.extension, error);
            const uint64_t after = NowNs();
            ASSERT_TRUE(error.IsOK()) << MessageOf(error);
            path = file.GetPath();
            ExpectTempName(path, c.label, c.extension, before, after);
            EXPECT_TRUE(fs::is_regular_file(path));
            EXPECT_EQ(fs::file_size(path), 0u);
            // Unlike WriteFile, which starts from 0666, this never grants write access to group or
            // others, whatever the umask.
            EXPECT_EQ(PermissionBits(path), 0644u & ~CurrentUmask());
        }
        EXPECT_FALSE(fs::exists(path)) << path;
    }
}

TEST(CreateTempFile, ArgumentChecksLabelFirst) {
    struct Case { const char* label; const char* extension; const char* message; };
    // The second row has both arguments wrong and expects the label's message, which fixes the
    // order of the checks. The last row has a period, but not in first place.
    const Case cases[] = {
        {"", ".tmp", "Temp file label is empty. Please provide a descriptive string to include in the file name."},
        {"", "tmp", "Temp file label is empty. Please provide a descriptive string to include in the file name."},
        {"export", "tmp", "File extension should start with a period, or be empty."},
        {"export", "t.mp", "File extension should start with a period, or be empty."},
    };
    for (const Case& c : cases) {
        vokra::Error error;
        const vokra::TempFileCleanup file = vokra::CreateTempFile(c.label, c.extension, error);
        EXPECT_EQ(MessageOf(error), c.message) << c.label << " " << c.extension;
        EXPECT_STREQ(error.file, kSource);
        EXPECT_TRUE(file.GetPath().empty());
    }
}

TEST(CreateTempDirectory, TwoCallsGiveTwoFoldersRemovedWithTheirContents) {
    const uint64_t before = NowNs();
    vokra::Error error;
    fs::path first;
    fs::path second;
    {
        const vokra::TempDirCleanup a = vokra::CreateTempDirectory("same", error);
        const vokra::TempDirCleanup b = vokra::CreateTempDirectory("same", error);
        const uint64_t after = NowNs();
        ASSERT_TRUE(error.IsOK()) << MessageOf(error);
        first = a.GetPath();
        second = b.GetPath();
        // Both names must carry attempt 00, so two calls with one label can only differ by their
        // clock readings.
        EXPECT_NE(first, second);
        ExpectTempName(first, "same", "", before, after);
        ExpectTempName(second, "same", "", before, after);
        EXPECT_TRUE(fs::is_directory(first));
        EXPECT_EQ(PermissionBits(first), 0755u & ~CurrentUmask());
        // Nested content makes sure that the guard removes a whole tree; removing just an empty
        // folder would fail here.
        fs::create_directories(first / "deep/er");
        Put(first / "deep/er/file.txt", "x");
        Put(second / "file.txt", "y");
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

TEST(CreateTempDirectory, EmptyLabelIsRefused) {
    vokra::Error error;
    const vokra::TempDirCleanup folder = vokra::CreateTempDirectory("", error);
    EXPECT_EQ(MessageOf(error),
              "Temp directory label is empty. Please provide a descriptive string to include in the directory name.");
    EXPECT_STREQ(error.file, kSource);
    EXPECT_TRUE(folder.GetPath().empty());
}

TEST_F(FileUtils, TempCreationFailsWhereNoNameCanBeTaken) {
    // Without write permission on the folder no name can be created in it, so a further attempt
    // cannot help and the calls have to give up with an error.
    const ScopedPermissions locked(_folder.GetPath(), Mode(0555));
    const std::string out = RunWithoutPrivileges([&] {
        ::setenv("TMPDIR", _folder.GetPath().c_str(), 1);
        vokra::Error directoryError;
        const vokra::TempDirCleanup folder = vokra::CreateTempDirectory("locked", directoryError);
        vokra::Error fileError;
        const vokra::TempFileCleanup file = vokra::CreateTempFile("locked", ".tmp", fileError);
        // The final number is 1 only if both guards are empty, meaning that a failed creation
        // leaves nothing to remove later.
        std::printf("%s|%s|%d", MessageOf(directoryError).c_str(), MessageOf(fileError).c_str(),
                    folder.GetPath().empty() && file.GetPath().empty());
    });
    EXPECT_EQ(out, "Failed to create a unique temp directory|Failed to create a unique temp file|1");
    EXPECT_TRUE(Entries(_folder.GetPath()).empty());
}

// A guard removes only what existed, with its kind, when it was made.
TEST_F(FileUtils, GuardsRemoveOnlyExistingPathsOfTheirKind) {
    struct Case { const char* path; bool directoryGuard; bool removed; };
    // The third and fourth rows give a path to the guard of the wrong kind, which must leave it
    // alone. The last two name paths that appear only after the guard was made.
    const Case cases[] = {
        {"dir", true, true},    {"file.txt", false, true},  {"dir", false, false},
        {"file.txt", true, false}, {"later.txt", false, false}, {"later", true, false},
    };
    for (const Case& c : cases) {
        // Restores what the previous round may have removed, so the rows do not depend on their
        // order.
        fs::create_directories(Path("dir/sub"));
        Put(Path("dir/sub/file.txt"), "x");
        Put(Path("file.txt"), "x");
        // Both were created inside the previous round's scope and may have stayed. They have to be
        // gone before the guards are made, or the last two rows would test existing paths.
        fs::remove(Path("later.txt"));
        fs::remove(Path("later"));
        {
            // One guard gets the path under test and the other an empty one, which claims nothing.
            const vokra::TempDirCleanup directoryGuard(c.directoryGuard ? Path(c.path) : fs::path());
            const vokra::TempFileCleanup fileGuard(c.directoryGuard ? fs::path() : Path(c.path));
            // Made after the guard: it was not there to be claimed.
            Put(Path("later.txt"), "x");
            fs::create_directory(Path("later"));
        }
        EXPECT_EQ(fs::exists(Path(c.path)), !c.removed) << c.path << " " << c.directoryGuard;
    }
}

TEST_F(FileUtils, MovedGuardsRemoveOnceAtTheirNewOwner) {
    fs::create_directory(Path("a"));
    fs::create_directory(Path("b"));
    {
        vokra::TempDirCleanup target(Path("a"));
        {
            vokra::TempDirCleanup source(Path("b"));
            vokra::TempDirCleanup moved(std::move(source));
            // An emptied source is what prevents a second removal: its destructor finds no path to
            // act on.
            EXPECT_TRUE(source.GetPath().empty());
            // Taking b over releases a first.
            target = std::move(moved);
            EXPECT_FALSE(fs::exists(Path("a")));
        }
        // source and moved were destroyed when the scope closed. The folder is still there because
        // only target holds its path now.
        EXPECT_TRUE(fs::exists(Path("b")));
        EXPECT_EQ(target.GetPath(), Path("b"));
    }
    EXPECT_FALSE(fs::exists(Path("b")));
}

}  // namespace
