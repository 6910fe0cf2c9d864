#include "VantlePlatform/Process/EntryLimits.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

namespace vantle::EntryLimits {

namespace {

// The default soft limit of open files of a login session.
constexpr rlim_t usualOpenFiles = 1024;

void defaultFileSizeSignal() noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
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
    if (limit.rlim_max != RLIM_INFINITY) return false;
    limit.rlim_cur = RLIM_INFINITY;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

std::optional<std::string> takeOurOwn() noexcept {
    defaultFileSizeSignal();
    raiseOpenFiles();
    if (!fileSizeUnlimited()) return std::string(fileSizeLimitSentence);
    return std::nullopt;
}

}  // namespace vantle::EntryLimits
