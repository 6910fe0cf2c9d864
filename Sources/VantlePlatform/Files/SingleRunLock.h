#pragma once

// One run at a time of a kind of short-lived process for this user, where a newer run ends an
// older one. The pid file (<name>.pid, 0600, "<pid>\n") names the current run. A pid alone does
// not prove who is behind it: after a crash the system may hand the number to any process of the
// user. So the run also holds an exclusive flock for its whole life on a lock file beside it
// (<name>.lock), which records the holder's pid, its start time (field 22 of /proc/<pid>/stat) and
// its real user id. A newer run signals only when that lock is held by someone else, the record
// names the pid of the pid file, and that process's start time and user still match the record;
// it signals through a pidfd opened before the check, so the number cannot be reused between the
// check and the signal. In every other case it takes the files over without signalling anyone.
//
// No symbolic link is followed: the pid file is written and removed through PrivateFiles, the
// lock file is opened with O_NOFOLLOW. Every file error is ignored: a run goes on without its
// files when the folder cannot be written.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class SingleRunLock {
public:
    // `folder` holds both files; it is made 0700 when missing.
    SingleRunLock(std::filesystem::path folder, std::string name);
    ~SingleRunLock();
    SingleRunLock(const SingleRunLock&) = delete;
    SingleRunLock& operator=(const SingleRunLock&) = delete;

    std::filesystem::path pidFile() const { return folder_ / (name_ + ".pid"); }
    std::filesystem::path lockFile() const { return folder_ / (name_ + ".lock"); }

    // Ends an earlier run (terminateEarlier), then takes the lock and writes this process's id to
    // the pid file. Never throws.
    void acquire() noexcept;
    // Removes the pid file while it still names this process, then lets the lock go. Never throws.
    // Safe from any thread; a second call does nothing more.
    void release() noexcept;

    // SIGTERM to the earlier run the files prove (see above), then up to 25 checks 80 ms apart
    // and SIGKILL when it is still there; the pid file is removed either way once it named
    // someone. Answers whether a process was signalled.
    bool terminateEarlier() noexcept;

    // The pid file's number: trimmed, an optional sign, decimal, in 32 bits; nothing otherwise.
    static std::optional<pid_t> parsePid(std::string_view text);
    // Field 22 of /proc/<pid>/stat (clock ticks after boot), or nothing when it cannot be read.
    static std::optional<unsigned long long> startTimeOf(pid_t pid);

private:
    std::filesystem::path folder_;
    std::string name_;
    std::mutex mutex_;
    int lockDescriptor_ = -1;
    bool holdsLock_ = false;
};

}  // namespace vantle
