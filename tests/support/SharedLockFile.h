#pragma once

// A lock that tests in other processes take too, named by a file in /tmp, which its holder removes
// when it lets the lock go: a test run leaves no lock file behind. The holder removes the name
// while it still holds the lock, and a process that gets the lock of a file that has lost its name
// (it waited on it while the holder removed it) takes the lock of the file now at that name
// instead, so two processes never hold the lock of one name at once.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vantle::testing {

class SharedLockFile {
public:
    // Waits for the lock until `limit` passes (zero: tries once); nothing when it is not had then
    // or the file cannot be opened.
    static std::optional<SharedLockFile> take(std::string path, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (descriptor < 0) return std::nullopt;
            bool held = false;
            while (!(held = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!held) {
                ::close(descriptor);
                return std::nullopt;
            }
            struct stat opened {
            }, named{};
            if (::fstat(descriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
                opened.st_ino == named.st_ino)
                return SharedLockFile(std::move(path), descriptor);
            // The holder before removed this file's name: the lock now belongs to the file of that name.
            ::close(descriptor);
        }
    }
    // Waits for the lock as long as it takes.
    static std::optional<SharedLockFile> take(std::string path) { return take(std::move(path), std::chrono::hours(24)); }

    SharedLockFile(SharedLockFile&& other) noexcept
        : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)), owner_(other.owner_) {}
    SharedLockFile& operator=(SharedLockFile&& other) noexcept {
        if (this != &other) {
            release();
            path_ = std::move(other.path_);
            descriptor_ = std::exchange(other.descriptor_, -1);
            owner_ = other.owner_;
        }
        return *this;
    }
    SharedLockFile(const SharedLockFile&) = delete;
    SharedLockFile& operator=(const SharedLockFile&) = delete;
    ~SharedLockFile() { release(); }

private:
    SharedLockFile(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor), owner_(::getpid()) {}

    // Only the process that took the lock removes its name: a forked child that ends through
    // exit() runs the destructors of its parent's locks, which the parent still holds.
    void release() noexcept {
        if (descriptor_ < 0) return;
        if (::getpid() == owner_) (void)::unlink(path_.c_str());
        ::close(descriptor_);
        descriptor_ = -1;
    }

    std::string path_;
    int descriptor_ = -1;
    pid_t owner_ = 0;
};

}  // namespace vantle::testing
