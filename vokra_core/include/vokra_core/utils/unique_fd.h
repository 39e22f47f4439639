#pragma once

#include <utility>

namespace vokra {

// Sole owner of one file descriptor (a file, a socket, a pipe end); closes it when destroyed or
// overwritten. Empty holds -1. Move-only, so exactly one owner closes a descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other._fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Close(); }

    int Get() const { return _fd; }
    bool IsOpen() const { return _fd >= 0; }
    // Closes the held descriptor, if any, and takes fd.
    void Reset(int fd = -1) {
        Close();
        _fd = fd;
    }
    // False when close reported an error. Linux releases the descriptor even then, so it is
    // never retried: the owner is empty afterwards either way.
    bool Close();

private:
    int _fd = -1;
};

}  // namespace vokra
