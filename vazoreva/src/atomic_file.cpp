#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace VAzoreva::detail {

namespace {

bool WriteAll(int fd, std::string_view text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// A name beside the target that no other writer picks: process id, clock ticks and attempt.
std::string TemporaryName(const char* path, int attempt) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%d.%llx.%d.tmp", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(ticks), attempt);
    return std::string(path) + suffix;
}

}  // namespace

bool ReplaceFileContent(const char* path, std::string_view text, bool& opened) {
    constexpr int kAttempts = 16;
    opened = false;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        temporary = TemporaryName(path, attempt);
        // The mode is what a plain create would give, so the umask applies as usual.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    opened = true;
    const bool written = WriteAll(fd, text);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace VAzoreva::detail
