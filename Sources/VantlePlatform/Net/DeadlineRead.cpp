/*
 * Waits for input with poll, then does a single read that takes whatever is there, so a result may
 * be shorter than maximumBytes.
 */
#include "VantlePlatform/Net/DeadlineRead.h"

#include "VantlePlatform/Base/BootClock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vantle::DeadlineRead {

Chunk readBefore(int fd, std::int64_t deadlineMilliseconds, std::size_t maximumBytes) {
    for (;;) {
        const std::int64_t left = deadlineMilliseconds - bootClockMilliseconds();
        // poll takes an int, and a negative one means no time limit: 3000000000 ms left becomes
        // 2147483647 here instead of a cast that could go negative.
        const int wait = static_cast<int>(std::clamp<std::int64_t>(left, 1, 2147483647));
        if (left <= 0) return {Outcome::timedOut, {}};
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, wait);
        if (ready < 0) {
            // Going round again recomputes the time left, so repeated signals do not extend the
            // deadline.
            if (errno == EINTR) continue;
            return {Outcome::failed, {}};
        }
        if (ready == 0) return {Outcome::timedOut, {}};
        // A writer that has hung up may have left bytes in the pipe; they are read first, and only
        // then does read give 0.
        if ((waiting.revents & (POLLIN | POLLHUP)) != 0) {
            Bytes buffer(maximumBytes);
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return {Outcome::failed, {}};
            }
            if (got == 0) return {Outcome::endOfFile, {}};
            buffer.resize(static_cast<std::size_t>(got));
            return {Outcome::data, std::move(buffer)};
        }
        return {Outcome::failed, {}};  // POLLERR or POLLNVAL alone
    }
}

FileDescriptor duplicate(int fd) noexcept {
    if (fd < 0) return FileDescriptor();
    return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

}  // namespace vantle::DeadlineRead
