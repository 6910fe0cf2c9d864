/*
 * Tries send() with MSG_NOSIGNAL first and falls back to a plain write when the descriptor turns
 * out not to be a socket. The fallback works on the calling thread's signal mask and puts it back
 * before returning.
 */
#include "VantlePlatform/Net/NoSignalWrite.h"

#include "VantlePlatform/Files/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle {

namespace {

int writeWithSigpipeBlocked(int descriptor, const std::uint8_t* data, std::size_t count) noexcept {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) != 0) return EINVAL;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Pending signals of this kind do not queue, so a SIGPIPE that was waiting before the write
    // must be noted now; it is not ours to consume.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    const int failure = Descriptors::writeAll(descriptor, data, count);
    if (failure == EPIPE && !alreadyPending) {
        // The write raised SIGPIPE for this thread while it was blocked: take it back out, so
        // restoring the mask does not deliver it.
        const struct timespec zero {};
        // The zero time-out makes this a check that never sleeps; only an interruption repeats it.
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failure;
}

}  // namespace

int writeAllNoSignal(int descriptor, ByteView bytes) noexcept {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        ssize_t n = ::send(descriptor, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (n >= 0) {
            offset += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        // The fallback gets only the bytes from offset on, so nothing is written twice.
        if (errno == ENOTSOCK) return writeWithSigpipeBlocked(descriptor, bytes.data() + offset, bytes.size() - offset);
        return errno;
    }
    return 0;
}

}  // namespace vantle
