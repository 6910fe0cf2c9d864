/*
 * Probes a loopback port in two ways that share the socket and address helpers.
 * acceptsConnection() uses a non-blocking connect and waits for its result with poll; firstBytes()
 * uses a blocking socket, where the socket's own time-outs set the limits. Each closes its
 * descriptor on every path after the socket is made.
 */
#include "VantlePlatform/Net/LoopbackProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle::LoopbackProbe {

namespace {

// A TCP socket (close-on-exec, with `flags` besides) whose sends and receives give up after
// `timeout`; -1 when none could be made.
int timedSocket(int flags, std::chrono::milliseconds timeout) noexcept {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) return fd;
    timeval limit{};
    // The time-out is split into whole seconds and the rest in microseconds: 1500 ms gives tv_sec
    // 1 and tv_usec 500000. A value of zero in both means no limit to the kernel.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

sockaddr_in loopbackAddress(std::uint16_t port) noexcept {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

bool acceptsConnection(std::uint16_t port, std::chrono::milliseconds timeout) noexcept {
    const int fd = timedSocket(SOCK_NONBLOCK, timeout);
    if (fd < 0) return false;
    const sockaddr_in address = loopbackAddress(port);
    bool accepted = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        accepted = true;
    } else if (errno == EINPROGRESS) {
        // A non-blocking connect bounded by the same time-out, so a dropped SYN cannot hold the
        // caller longer than that.
        pollfd waiting{fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        // A refused connect also makes the socket ready, so readiness alone proves nothing:
        // SO_ERROR holds 0 for a made connection and an errno such as ECONNREFUSED otherwise.
        if (ready == 1) {
            int failure = 0;
            socklen_t length = sizeof failure;
            accepted = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
        }
    }
    ::close(fd);
    return accepted;
}

std::optional<Bytes> firstBytes(std::uint16_t port, std::chrono::milliseconds timeout, std::size_t maximumBytes) noexcept {
    const int fd = timedSocket(0, timeout);
    if (fd < 0) return std::nullopt;
    const sockaddr_in address = loopbackAddress(port);
    std::optional<Bytes> answer;
    // On Linux the send time-out also bounds a blocking connect.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // The allocation can throw, and an exception leaving a noexcept function would end the
        // process; catching it here also lets the close below run.
        try {
            Bytes buffer(maximumBytes);
            ssize_t got = 0;
            do {
                got = ::recv(fd, buffer.data(), buffer.size(), 0);
            } while (got < 0 && errno == EINTR);
            // Zero means the listener closed without a word, which gives the same empty answer as
            // a time-out.
            if (got > 0) {
                buffer.resize(static_cast<std::size_t>(got));
                answer = std::move(buffer);
            }
        } catch (...) {
            answer.reset();
        }
    }
    ::close(fd);
    return answer;
}

}  // namespace vantle::LoopbackProbe
