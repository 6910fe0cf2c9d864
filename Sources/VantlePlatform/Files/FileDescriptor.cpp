/*
 * Wraps a descriptor number in an owning object and offers similar calls on bare numbers in
 * Descriptors. The opens turn the system call's result straight into a FileDescriptor, so -1
 * becomes the not-open state and errno is left for the caller. Ownership moves through release()
 * and reset(), which leave the giver at -1, so a number is not closed twice.
 */
#include "VantlePlatform/Files/FileDescriptor.h"

#include "VantlePlatform/TestHooks/TestHooks.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

namespace {

// Added to each open by path below; makePipe and replace pass O_CLOEXEC themselves.
constexpr int alwaysFlags = O_CLOEXEC | O_NOFOLLOW;

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset(int fd) noexcept {
    // A failed close goes unnoticed here; a writer that must know calls close() first.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() noexcept {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    // Cleared even when the close failed: Linux has freed the number by then, and a second close
    // could hit a file another thread has just opened.
    fd_ = -1;
    return result;
}

FileDescriptor FileDescriptor::openForReading(const std::filesystem::path& file) noexcept {
    return FileDescriptor(::open(file.c_str(), O_RDONLY | alwaysFlags));
}

FileDescriptor FileDescriptor::openRegularForReading(const std::filesystem::path& file) noexcept {
    // With O_NONBLOCK a fifo without a writer opens at once instead of blocking, so the type check
    // can refuse it.
    FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | alwaysFlags));
    if (!opened.isOpen()) return opened;
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // The reset comes before errno is set, since its close could change errno.
        opened.reset();
        errno = EINVAL;
    }
    return opened;
}

FileDescriptor FileDescriptor::openForAppending(const char* file) noexcept {
    return FileDescriptor(::open(file, O_WRONLY | O_APPEND | O_CREAT | alwaysFlags, 0600));
}

FileDescriptor FileDescriptor::openTruncated(const std::filesystem::path& file) noexcept {
    return FileDescriptor(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | alwaysFlags, 0600));
}

FileDescriptor FileDescriptor::createNew(const std::filesystem::path& file, mode_t mode) noexcept {
    return FileDescriptor(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | alwaysFlags, mode));
}

std::optional<FileDescriptor::Pipe> FileDescriptor::makePipe() noexcept {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

std::filesystem::path FileDescriptor::pathInThisProcess() const {
    // The pid is written out instead of "self", so the path means this process's table even when
    // another process uses it. It holds only while this object keeps the number open.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

bool FileDescriptor::setMode(mode_t mode) const noexcept { return ::fchmod(fd_, mode) == 0; }

bool FileDescriptor::synchronise() const noexcept {
    if (::fsync(fd_) != 0) return false;
#if defined(VANTLE_TEST_HOOKS)
    // Reached only after a successful fsync. The fstat just picks the wording, and a failed one
    // gives the file's.
    struct stat status {};
    VANTLE_DURABLE_STEP(::fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode) ? "folder synchronised" : "file synchronised");
#endif
    return true;
}

ssize_t FileDescriptor::readSome(std::uint8_t* into, std::size_t count) const noexcept { return Descriptors::readSome(fd_, into, count); }

namespace Descriptors {

bool isOpen(int fd) noexcept { return ::fcntl(fd, F_GETFD) != -1; }

bool isTerminal(int fd) noexcept { return ::isatty(fd) == 1; }

void waitForHangUp(int fd) noexcept {
    // poll reports hang-ups and errors even when no events are asked for, so data waiting to be
    // read does not wake it.
    pollfd watched{.fd = fd, .events = 0, .revents = 0};
    while (true) {
        const int ready = ::poll(&watched, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    }
}

void close(int fd) noexcept {
    if (fd >= 0) ::close(fd);
}

ssize_t readSome(int fd, std::uint8_t* into, std::size_t count) noexcept {
    ssize_t n;
    while ((n = ::read(fd, into, count)) < 0 && errno == EINTR) {
    }
    return n;
}

ssize_t writeOnce(int fd, const void* bytes, std::size_t count) noexcept { return ::write(fd, bytes, count); }

std::optional<Bytes> readAll(int fd, std::size_t maximumBytes) {
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return bytes;
        // Subtracting avoids an overflowing sum, and bytes never exceeds the limit, so the
        // difference cannot wrap. With a limit of 10 and 8 bytes held, 2 more pass and 3 are
        // refused.
        if (static_cast<std::size_t>(got) > maximumBytes - bytes.size()) return std::nullopt;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

int writeAll(int fd, const void* bytes, std::size_t count) noexcept {
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(fd, next, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // Going round again after a write of nothing could loop for ever.
        if (written == 0) return EIO;
        // A write may take only part: after 4 of 10 bytes, next is 4 further on and count is 6.
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

// dup3 closes what target named and puts source there in one step, so no other thread can grab the
// number in between. Equal numbers fail with EINVAL.
bool replace(int target, int source) noexcept { return ::dup3(source, target, O_CLOEXEC) >= 0; }

}  // namespace Descriptors

}  // namespace vantle
