#pragma once

// An open file descriptor with one owner at a time: closed on every way out of the owner.

#include <unistd.h>

namespace vantle {

// The three descriptors every process starts with, named here so that callers need no system
// header.
inline constexpr int standardInputDescriptor = STDIN_FILENO;
inline constexpr int standardOutputDescriptor = STDOUT_FILENO;
inline constexpr int standardErrorDescriptor = STDERR_FILENO;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const noexcept { return fd_; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives up ownership without closing.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes and reports the close's own failure (a deferred write error shows up here).
    int close() noexcept {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

}  // namespace vantle
