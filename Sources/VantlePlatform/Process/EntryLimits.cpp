/*
 * Settles the limits a process inherits at its start and tells later what the file-size limit lets
 * through. takeOurOwn() raises the soft limits, sets the action of SIGXFSZ to match the outcome,
 * and returns either nothing or the refusal sentence. sayRefusal() can then deliver a refusal; it
 * asks writesWhole() before each write, because the limit may still be in force at that point.
 */
#include "VantlePlatform/Process/EntryLimits.h"

#include "VantlePlatform/Process/ProtectedPipeWrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vantle::EntryLimits {

namespace {

// The default soft limit of open files of a login session.
constexpr rlim_t usualOpenFiles = 1024;

void setFileSizeSignal(void (*disposition)(int)) noexcept {
    struct sigaction action {};
    action.sa_handler = disposition;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGXFSZ, &action, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGXFSZ);
    (void)::sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

void raiseOpenFiles() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // A soft limit of 256 becomes 512 under a hard limit of 512, and 1024 under an unlimited one.
    // A soft limit already above the wanted value is left alone.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? usualOpenFiles : std::min(usualOpenFiles, limit.rlim_max);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool fileSizeUnlimited() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    // A soft limit cannot exceed its hard limit, so a finite hard limit rules out lifting the soft
    // one.
    if (limit.rlim_max != RLIM_INFINITY) return false;
    limit.rlim_cur = RLIM_INFINITY;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

std::optional<std::string> takeOurOwn() noexcept {
    raiseOpenFiles();
    if (!fileSizeUnlimited()) {
        setFileSizeSignal(SIG_IGN);
        return std::string(fileSizeLimitSentence);
    }
    setFileSizeSignal(SIG_DFL);
    return std::nullopt;
}

bool writesWhole(int descriptor, std::size_t count) noexcept {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) return true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) return false;
    // An appending write starts at the end of the file, wherever the offset stands.
    const off_t start = (flags & O_APPEND) != 0 ? status.st_size : ::lseek(descriptor, 0, SEEK_CUR);
    if (start < 0) return false;
    // The first test keeps the unsigned subtraction from wrapping. With a limit of 4096 and a
    // start of 4000, 96 bytes fit and 97 do not.
    return static_cast<rlim_t>(start) <= limit.rlim_cur && count <= limit.rlim_cur - static_cast<rlim_t>(start);
}

void sayRefusal(int descriptor, ByteView bytes, std::string_view sentence) noexcept {
    if (writesWhole(descriptor, bytes.size())) {
        (void)ProtectedPipeWrite::writeResult(bytes, descriptor);
        return;
    }
    std::string line(sentence);
    line.push_back('\n');
    if (writesWhole(STDERR_FILENO, line.size())) (void)ProtectedPipeWrite::writeResult(viewOf(line), STDERR_FILENO);
}

}  // namespace vantle::EntryLimits
