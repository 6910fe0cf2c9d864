#include "VantlePlatform/Files/SingleRunLock.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <thread>

namespace vantle {

namespace {

constexpr std::size_t fileLimit = 256;
constexpr int exitChecks = 25;
constexpr std::chrono::milliseconds exitCheckInterval{80};
constexpr std::chrono::milliseconds afterKill{50};
constexpr std::chrono::milliseconds lockTakeOverLimit{1000};

// What the lock file says of its holder.
struct HolderRecord {
    pid_t pid = 0;
    unsigned long long startTime = 0;
    uid_t uid = 0;
};

std::optional<HolderRecord> parseRecord(const std::string& text) {
    std::istringstream in(text);
    HolderRecord record;
    long long pid = 0;
    if (!(in >> pid >> record.startTime >> record.uid) || pid <= 1 || pid > INT32_MAX) return std::nullopt;
    record.pid = static_cast<pid_t>(pid);
    return record;
}

std::string readDescriptor(int fd) {
    std::string text;
    char buffer[fileLimit];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    if (got > 0) text.assign(buffer, static_cast<std::size_t>(got));
    return text;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

// Whether the process behind the pidfd has ended within `limit`: a pidfd turns readable then.
bool endsWithin(int pidfd, std::chrono::milliseconds limit) {
    struct pollfd entry {
        pidfd, POLLIN, 0
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::optional<uid_t> ownerOf(pid_t pid) {
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

}  // namespace

SingleRunLock::SingleRunLock(std::filesystem::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}

SingleRunLock::~SingleRunLock() { release(); }

std::optional<pid_t> SingleRunLock::parsePid(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<pid_t>(value);
}

std::optional<unsigned long long> SingleRunLock::startTimeOf(pid_t pid) {
    // Plain reads: a process that ends between the open and the read fails it with ESRCH, which
    // is an answer (gone), never an exception as a stream's buffer would throw.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[2048];
    ssize_t length;
    while ((length = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (length <= 0) return std::nullopt;
    const std::string stat(buffer, static_cast<std::size_t>(length));
    // The command name in field 2 may hold spaces and parentheses: count from the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Fields 3 to 21, then 22.
    for (int index = 3; index <= 21; ++index)
        if (!(fields >> field)) return std::nullopt;
    unsigned long long start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

bool SingleRunLock::terminateEarlier() noexcept {
    try {
        std::optional<Bytes> content;
        try {
            content = PrivateFiles::readIfExists(pidFile(), fileLimit);
        } catch (...) {
            return false;
        }
        if (!content) return false;
        const std::optional<pid_t> named = parsePid(stringOf(*content));
        if (!named || *named <= 1 || *named == ::getpid()) return false;

        bool signalled = false;
        const int lock = ::open(lockFile().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (lock >= 0) {
            // Held by nobody: no earlier run is alive, whatever the pid file names.
            const bool held = ::flock(lock, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (!held) ::flock(lock, LOCK_UN);
            const std::optional<HolderRecord> record = held ? parseRecord(readDescriptor(lock)) : std::nullopt;
            ::close(lock);
            if (record && record->pid == *named && record->uid == realUserId()) {
                // Opened before the checks: a pid reused afterwards is another process, which the
                // pidfd does not reach.
                const int pidfd = pidfdOpen(*named);
                if (pidfd >= 0) {
                    if (startTimeOf(*named) == record->startTime && ownerOf(*named) == realUserId() && pidfdSignal(pidfd, SIGTERM) == 0) {
                        signalled = true;
                        if (!endsWithin(pidfd, exitCheckInterval * exitChecks)) {
                            (void)pidfdSignal(pidfd, SIGKILL);
                            (void)endsWithin(pidfd, afterKill);
                        }
                    }
                    ::close(pidfd);
                }
            }
        }
        try {
            (void)PrivateFiles::remove(pidFile());
        } catch (...) {
        }
        return signalled;
    } catch (...) {
        return false;
    }
}

void SingleRunLock::acquire() noexcept {
    (void)terminateEarlier();
    const std::lock_guard hold(mutex_);
    try {
        PrivateFiles::createMissingFolders(folder_, 0700);
    } catch (...) {
    }
    if (lockDescriptor_ < 0) lockDescriptor_ = ::open(lockFile().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockDescriptor_ >= 0) {
        // An earlier run just signalled lets its lock go as it ends; a holder this run did not
        // prove is left alone, and this run goes on without the lock.
        const auto deadline = std::chrono::steady_clock::now() + lockTakeOverLimit;
        while (!(holdsLock_ = ::flock(lockDescriptor_, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (holdsLock_) {
            std::ostringstream record;
            record << ::getpid() << ' ' << startTimeOf(::getpid()).value_or(0) << ' ' << realUserId() << '\n';
            const std::string text = record.str();
            if (::ftruncate(lockDescriptor_, 0) == 0) (void)!::pwrite(lockDescriptor_, text.data(), text.size(), 0);
            (void)::fchmod(lockDescriptor_, 0600);
        }
    }
    try {
        PrivateFiles::writeAtomically(pidFile(), bytesOf(std::to_string(::getpid()) + "\n"), 0600);
        PrivateFiles::setFileMode(pidFile(), 0600);
    } catch (...) {
    }
}

void SingleRunLock::release() noexcept {
    const std::lock_guard hold(mutex_);
    try {
        const std::optional<Bytes> content = PrivateFiles::readIfExists(pidFile(), fileLimit);
        if (content && parsePid(stringOf(*content)) == ::getpid()) (void)PrivateFiles::remove(pidFile());
    } catch (...) {
    }
    if (lockDescriptor_ >= 0) {
        // The lock file stays: removing a file others may be about to lock would let two runs
        // each hold a lock on a different file.
        if (holdsLock_) (void)!::ftruncate(lockDescriptor_, 0);
        ::close(lockDescriptor_);
        lockDescriptor_ = -1;
        holdsLock_ = false;
    }
}

}  // namespace vantle
