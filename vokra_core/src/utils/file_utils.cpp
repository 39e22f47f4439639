#include "vokra_core/utils/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "vokra_core/utils/unique_fd.h"

namespace vokra {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxTempAttempts = 100;
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kTempFileMode = 0644;
constexpr mode_t kTempDirectoryMode = 0755;

std::string TempName(std::string_view label, int attempt, std::string_view extension) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return Format("vokra_%s_%016lx%02x%s", std::string(label).c_str(), static_cast<unsigned long>(now.count()),
                  static_cast<unsigned>(attempt), std::string(extension).c_str());
}

// Offers fresh names in the folder until tryCreate claims one. The clock is read anew for every
// attempt, so two callers that collide once move apart.
template <typename TryCreate>
fs::path CreateUniquePath(const fs::path& folder, std::string_view label, std::string_view extension,
                          TryCreate&& tryCreate) {
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
        fs::path candidate = folder / TempName(label, attempt, extension);
        if (tryCreate(candidate)) return candidate;
    }
    return {};
}

// Exclusive create: two processes never both receive the same file.
fs::path CreateUniqueFile(const fs::path& folder, std::string_view label, std::string_view extension, mode_t mode,
                          UniqueFd& file) {
    return CreateUniquePath(folder, label, extension, [&](const fs::path& candidate) {
        file = UniqueFd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        return file.IsOpen();
    });
}

// Only regular files have a size to read by; directories, FIFOs and devices are refused rather
// than sized from a meaningless end position (O_NONBLOCK keeps a FIFO from stalling the open).
UniqueFd OpenForReading(const fs::path& path, size_t& size, Error& error) {
    size = 0;
    if (path.empty()) {
        VOKRA_SET_ERROR(error, "Empty file path");
        return {};
    }
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.IsOpen() && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
        size = static_cast<size_t>(info.st_size);
        return file;
    }
    std::error_code ignored;
    if (fs::exists(fs::status(path, ignored))) {
        VOKRA_SET_ERROR(error, "Failed to open file for reading");
    } else {
        VOKRA_SET_ERROR(error, "File not found");
    }
    return {};
}

// Repeats ::read or ::write until every byte has moved. A transfer of nothing is a failure too: a
// file that shrank since its size was taken ends early.
template <typename Byte, typename Transfer>
bool TransferAll(Transfer transfer, int fd, Byte* data, size_t size) {
    while (size > 0) {
        const ssize_t n = transfer(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

template <typename Buffer>
void ReadWholeFile(const fs::path& path, Buffer& buffer, Error& error) {
    if (!error.IsOK()) return;
    size_t size = 0;
    const UniqueFd file = OpenForReading(path, size, error);
    if (!error.IsOK()) return;
    // Every byte is overwritten by the read: an array that can skip zeroing them first does.
    if constexpr (requires { buffer.resize_for_overwrite(size); }) {
        buffer.resize_for_overwrite(size);
    } else {
        buffer.resize(size);
    }
    if (!TransferAll(::read, file.Get(), buffer.data(), size)) {
        VOKRA_SET_ERROR(error, "Failed to read file into memory");
        buffer.clear();
    }
}

// Pushes the bytes to the device, so that after the rename the file holds either the old or the
// new content even across a crash. Special files that cannot be synchronised report EINVAL.
bool Sync(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

// Where the bytes go. A regular file (or nothing yet) is replaced by a fresh file written beside
// it and renamed over it when complete; anything else (a device, say) is written in place, as it
// has no content to keep and must not be replaced by a regular file.
struct WriteTarget {
    fs::path finalPath;
    fs::path tempPath;  // empty when writing in place
    UniqueFd file;
};

bool OpenTempBeside(const fs::path& finalPath, const struct stat* previous, WriteTarget& target) {
    target.finalPath = finalPath;
    target.tempPath = CreateUniqueFile(finalPath.parent_path(), "write", ".tmp", kNewFileMode, target.file);
    if (!target.file.IsOpen()) return false;
    if (previous != nullptr) {
        // Best effort: the replacement keeps the owner and mode the old file had, as writing in
        // place would. Changing the owner needs privileges most callers lack.
        [[maybe_unused]] const int owned = ::fchown(target.file.Get(), previous->st_uid, previous->st_gid);
        ::fchmod(target.file.Get(), previous->st_mode & 07777);
    }
    return true;
}

bool SetBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool OpenWriteTarget(const fs::path& path, WriteTarget& target) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return OpenTempBeside(path, nullptr, target);
    if (!S_ISREG(info.st_mode)) {
        // A FIFO without a reader would hold a blocking open forever: opened without blocking it
        // fails at once (ENXIO); the writes then block as on any file.
        target.finalPath = path;
        target.file = UniqueFd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK));
        return target.file.IsOpen() && SetBlocking(target.file.Get());
    }
    // A rename needs only the folder's permission: the file's own must still be asked for.
    if (!UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC)).IsOpen()) return false;
    // Through a symbolic link the file it names is replaced, not the link.
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return OpenTempBeside(error ? path : resolved, &info, target);
}

void FinishWrite(WriteTarget& target, Span<const char> data, Error& error) {
    if (!TransferAll(::write, target.file.Get(), data.data, data.size)) {
        VOKRA_SET_ERROR(error, "Failed to write data to file.");
        return;
    }
    if (!Sync(target.file.Get())) {
        VOKRA_SET_ERROR(error, "Failed to flush data to file.");
        return;
    }
    if (!target.file.Close()) {
        VOKRA_SET_ERROR(error, "Failed to close file after writing.");
        return;
    }
    if (!target.tempPath.empty() && ::rename(target.tempPath.c_str(), target.finalPath.c_str()) != 0) {
        VOKRA_SET_ERROR(error, "Failed to replace file with written data.");
    }
}

bool IsOfKind(const fs::path& path, detail::TempPathKind kind) {
    std::error_code ignored;
    const fs::file_status status = fs::status(path, ignored);
    return kind == detail::TempPathKind::Directory ? fs::is_directory(status) : fs::is_regular_file(status);
}

}  // namespace

void ReadFile(const fs::path& path, std::string& text, Error& error) {
    ReadWholeFile(path, text, error);
    if (error.IsOK() && text.find('\0') != std::string::npos) {
        VOKRA_SET_ERROR(error, "Attempting to read a file as if it were text. Early zero byte found.");
        text.clear();
    }
}

void ReadFile(const fs::path& path, DynamicArray<char>& bytes, Error& error) { ReadWholeFile(path, bytes, error); }

std::string ReadFileString(const fs::path& path, Error& error) {
    std::string text;
    ReadFile(path, text, error);
    return text;
}

DynamicArray<char> ReadFileBytes(const fs::path& path, Allocator* allocator, Error& error) {
    DynamicArray<char> bytes(allocator);
    ReadFile(path, bytes, error);
    return bytes;
}

DynamicArray<char> ReadFileBytes(const fs::path& path, Error& error) {
    return ReadFileBytes(path, GetDefaultAllocator(), error);
}

void WriteFile(const fs::path& path, Span<const char> data, Error& error) {
    if (error.IsOK() && path.empty()) VOKRA_SET_ERROR(error, "Empty file path");
    if (!error.IsOK()) return;
    WriteTarget target;
    if (!OpenWriteTarget(path, target)) {
        const fs::path parent = path.parent_path();
        if (parent.empty()) {
            VOKRA_SET_ERROR(error, "Failed to open file for writing");
            return;
        }
        std::error_code created;
        fs::create_directories(parent, created);
        std::error_code ignored;
        // Someone else may have made the folder in the meantime, which is as good.
        if (created && !fs::exists(parent, ignored)) {
            VOKRA_SET_ERROR(error, "Output directory does not exist and could not be created");
            return;
        }
        if (!OpenWriteTarget(path, target)) {
            VOKRA_SET_ERROR(error, "Failed to open file for writing");
            return;
        }
    }
    FinishWrite(target, data, error);
    if (!error.IsOK() && !target.tempPath.empty()) ::unlink(target.tempPath.c_str());
}

namespace detail {

template <TempPathKind kKind>
TempPathCleanup<kKind>::TempPathCleanup(fs::path path)
    : _path(std::move(path)), _shouldRemove(!_path.empty() && IsOfKind(_path, kKind)) {}

template <TempPathKind kKind>
TempPathCleanup<kKind>::TempPathCleanup(TempPathCleanup&& other) noexcept
    : _path(std::move(other._path)), _shouldRemove(std::exchange(other._shouldRemove, false)) {
    other._path.clear();
}

template <TempPathKind kKind>
TempPathCleanup<kKind>& TempPathCleanup<kKind>::operator=(TempPathCleanup&& other) noexcept {
    if (this == &other) return *this;
    Release();
    _path = std::move(other._path);
    _shouldRemove = std::exchange(other._shouldRemove, false);
    other._path.clear();
    return *this;
}

template <TempPathKind kKind>
void TempPathCleanup<kKind>::Release() noexcept {
    if (_shouldRemove) {
        VOKRA_ASSERT(!_path.empty());
        // A guard runs in destructors: a removal that fails leaves the path behind, nothing more.
        try {
            std::error_code ignored;
            if constexpr (kKind == TempPathKind::Directory) {
                fs::remove_all(_path, ignored);
            } else {
                fs::remove(_path, ignored);
            }
        } catch (...) {
        }
    }
    _path.clear();
    _shouldRemove = false;
}

template class TempPathCleanup<TempPathKind::Directory>;
template class TempPathCleanup<TempPathKind::File>;

}  // namespace detail

TempDirCleanup CreateTempDirectory(std::string_view label, Error& error) {
    if (error.IsOK() && label.empty()) {
        VOKRA_SET_ERROR(error,
                        "Temp directory label is empty. Please provide a descriptive string to include in the "
                        "directory name.");
    }
    if (!error.IsOK()) return {};
    fs::path created = CreateUniquePath(fs::temp_directory_path(), label, {}, [](const fs::path& candidate) {
        return ::mkdir(candidate.c_str(), kTempDirectoryMode) == 0;
    });
    if (created.empty()) {
        VOKRA_SET_ERROR(error, "Failed to create a unique temp directory");
        return {};
    }
    return TempDirCleanup(std::move(created));
}

TempFileCleanup CreateTempFile(std::string_view label, std::string_view extension, Error& error) {
    if (error.IsOK() && label.empty()) {
        VOKRA_SET_ERROR(error,
                        "Temp file label is empty. Please provide a descriptive string to include in the file name.");
    }
    if (error.IsOK() && !extension.empty() && extension.front() != '.') {
        VOKRA_SET_ERROR(error, "File extension should start with a period, or be empty.");
    }
    if (!error.IsOK()) return {};
    UniqueFd file;
    fs::path created = CreateUniqueFile(fs::temp_directory_path(), label, extension, kTempFileMode, file);
    if (created.empty()) {
        VOKRA_SET_ERROR(error, "Failed to create a unique temp file");
        return {};
    }
    file.Close();
    return TempFileCleanup(std::move(created));
}

}  // namespace vokra
