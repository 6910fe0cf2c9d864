#pragma once

// An open file descriptor owned by a scope: closed on every way out of it. The opens here are
// the system's usual ones for its own files: every one adds close-on-exec, so no descriptor
// leaks into a child, and none follows a symbolic link in the file's place (it fails with ELOOP
// instead). A failed open gives a descriptor that is not open, with errno telling why, so a
// caller reports the failure in its own terms.

#include "VantlePlatform/Base/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace vantle {

// The standard streams, by their fixed numbers.
inline constexpr int standardInputDescriptor = 0;
inline constexpr int standardOutputDescriptor = 1;
inline constexpr int standardErrorDescriptor = 2;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Gives the number up without closing it.
    int release() noexcept;
    void reset(int fd = -1) noexcept;
    // Closes and reports the close's own failure (a deferred write error shows up here).
    int close() noexcept;

    // An existing file, for reading.
    static FileDescriptor openForReading(const std::filesystem::path& file) noexcept;
    // An existing regular file, for reading, opened without following a final symbolic link and
    // checked on the descriptor: not open (errno ELOOP or EINVAL) for a link, folder or device.
    static FileDescriptor openRegularForReading(const std::filesystem::path& file) noexcept;
    // For appending, created with mode 0600 when missing. Async-signal-safe.
    static FileDescriptor openForAppending(const char* file) noexcept;
    // For writing from its start, emptied, created with mode 0600 when missing.
    static FileDescriptor openTruncated(const std::filesystem::path& file) noexcept;
    // A new file for writing, created with `mode` (narrowed by the umask); EEXIST when anything
    // is at the path already.
    static FileDescriptor createNew(const std::filesystem::path& file, mode_t mode) noexcept;

    // A pipe whose two ends are close-on-exec; nothing when the system has none to give.
    struct Pipe;
    static std::optional<Pipe> makePipe() noexcept;

    // The path that names this open file through this process's descriptor table
    // ("/proc/<pid>/fd/<n>"): what it names stays this file whatever its own path names meanwhile.
    std::filesystem::path pathInThisProcess() const;

    // The system calls on the open file; false with errno set when they fail.
    bool setMode(mode_t mode) const noexcept;  // fchmod
    bool synchronise() const noexcept;         // fsync

    // One read of at most `count` bytes, an interrupted read retried: the number of bytes read,
    // 0 at the end of the file, -1 with errno set on failure.
    ssize_t readSome(std::uint8_t* into, std::size_t count) const noexcept;

private:
    int fd_;
};

struct FileDescriptor::Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// Calls on descriptor numbers that no FileDescriptor owns: the standard streams, a number
// shared with a signal handler, descriptors handed over by a parent.
namespace Descriptors {

// Whether the number names an open descriptor.
bool isOpen(int fd) noexcept;
// Blocks until the other end of this pipe or socket is closed (or the descriptor fails),
// reading nothing, so that another thread may read the same descriptor meanwhile.
void waitForHangUp(int fd) noexcept;
// Whether the descriptor is a terminal.
bool isTerminal(int fd) noexcept;
// Closes the number; failures are ignored. Async-signal-safe.
void close(int fd) noexcept;
// As FileDescriptor::readSome.
ssize_t readSome(int fd, std::uint8_t* into, std::size_t count) noexcept;
// One write and its raw result: the number of bytes written, or -1 with errno set. Nothing is
// retried, so a line written this way is never split by another writer's. Async-signal-safe.
ssize_t writeOnce(int fd, const void* bytes, std::size_t count) noexcept;
// Reads the rest of the descriptor, an interrupted read retried: nothing when a read fails or
// more than `maximumBytes` bytes come.
std::optional<Bytes> readAll(int fd, std::size_t maximumBytes);
// Writes every byte, an interrupted write retried: 0 when all were written, else the errno of the
// write that failed (EIO for one that wrote nothing). What was written before a failure stays.
int writeAll(int fd, const void* bytes, std::size_t count) noexcept;
// Makes `target` name the file that `source` names (close-on-exec), keeping the number
// `target`; false with errno set when that fails.
bool replace(int target, int source) noexcept;

}  // namespace Descriptors

}  // namespace vantle
