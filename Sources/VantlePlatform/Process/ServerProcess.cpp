/*
 * Small wrappers around signal, descriptor and exit calls that report failure by their result.
 */
#include "VantlePlatform/Process/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vantle::ServerProcess {

static_assert(readableEvent == POLLIN && writableEvent == POLLOUT);

void ignoreBrokenPipes() noexcept { ::signal(SIGPIPE, SIG_IGN); }

bool setNonBlocking(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

bool setPipeCapacity(int fd, int bytes) noexcept { return ::fcntl(fd, F_SETPIPE_SZ, bytes) != -1; }

bool waitReadable(int fd) noexcept {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&entry, 1, -1);
        // A hang-up or an error counts as well: poll reports both unasked, and the caller's next
        // read tells them apart.
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

// _Exit runs no exit handlers or static destructors and need not flush streams, hence the flushes
// first.
void exitNow(int status) noexcept {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace vantle::ServerProcess
