/*
 * Turns address text into socket addresses and listens on the first that works. A literal address
 * is parsed without the resolver; other text goes through getaddrinfo, which may give several
 * candidates. The listening socket is non-blocking, so accept reports an empty queue instead of
 * waiting. Failures in bind and localAddress come back as text, while accept throws.
 */
#include "VantlePlatform/Net/TcpListener.h"

#include "VantlePlatform/Base/SystemError.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vantle {

namespace {

struct Candidate {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// "a.b.c.d:port" or "[v6]:port" as a literal address; nothing when the text is not one.
std::optional<Candidate> literal(const std::string& text) {
    // The last colon parts host from port, so the colons of a v6 host stay in it: "[::1]:22" gives
    // "[::1]" and "22".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    // At most five digits reach stoul, so it cannot overflow or throw; 99999 still parses and is
    // turned away by the range check.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long port = std::stoul(portText);
    if (port > 65535) return std::nullopt;
    Candidate candidate;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&candidate.address);
        // inet_pton takes no scope, so "[fe80::1%eth0]:22" is not a literal here and goes on to
        // resolve.
        if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        candidate.length = sizeof(sockaddr_in6);
        return candidate;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&candidate.address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    candidate.length = sizeof(sockaddr_in);
    return candidate;
}

// Takes what literal turned down. The string alternative holds the reason for the failure.
std::variant<std::vector<Candidate>, std::string> resolve(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::string("invalid socket address");
    std::string host = text.substr(0, colon);
    // getaddrinfo expects a v6 address without its brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    addrinfo hints{};
    // Without a socket type, getaddrinfo would list the same address once for each type. The
    // family stays unspecified, so both v4 and v6 are returned.
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number; a service name such as "ssh" is refused.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return std::string(::gai_strerror(rc));
    std::vector<Candidate> candidates;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        Candidate candidate;
        // Copied out because freeaddrinfo releases the whole list before the candidates are used.
        std::memcpy(&candidate.address, at->ai_addr, at->ai_addrlen);
        candidate.length = at->ai_addrlen;
        candidates.push_back(candidate);
    }
    ::freeaddrinfo(found);
    return candidates;
}

}  // namespace

std::variant<TcpListener, std::string> TcpListener::bind(const std::string& address) {
    std::vector<Candidate> candidates;
    if (auto one = literal(address)) {
        candidates.push_back(*one);
    } else {
        auto resolved = resolve(address);
        if (auto* reason = std::get_if<std::string>(&resolved)) return *reason;
        candidates = std::get<std::vector<Candidate>>(std::move(resolved));
    }
    // Returned unchanged only when there is no candidate; each failed one overwrites it.
    std::string lastFailure = "could not resolve to any address";
    for (const Candidate& candidate : candidates) {
        FileDescriptor socket(::socket(candidate.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket.isOpen()) {
            lastFailure = std::strerror(errno);
            continue;
        }
        const int on = 1;
        // The option must be set before the bind it affects: it lets a restarted listener take a
        // port whose old connections are still in TIME_WAIT. The chain stops at the first failing
        // call, so errno is that call's.
        if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&candidate.address), candidate.length) != 0 ||
            ::listen(socket.get(), 128) != 0) {
            lastFailure = std::strerror(errno);
            continue;
        }
        return TcpListener(std::move(socket));
    }
    return lastFailure;
}

// After a bind to port 0 this is how the port the kernel chose is learned.
std::variant<std::string, std::string> TcpListener::localAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::variant<std::string, std::string>(std::in_place_index<1>, std::strerror(errno));
    // INET6_ADDRSTRLEN is large enough for the v4 form too.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        std::string result = "[" + std::string(text);
        // The scope is written as the interface's number, for example "[fe80::1%2]:22".
        if (v6->sin6_scope_id != 0) result += "%" + std::to_string(v6->sin6_scope_id);
        return std::variant<std::string, std::string>(std::in_place_index<0>, result + "]:" + std::to_string(ntohs(v6->sin6_port)));
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    // Both alternatives are strings, so the index tells them apart: 0 is the address, 1 the
    // reason.
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::string(text) + ":" + std::to_string(ntohs(v4->sin_port)));
}

std::optional<FileDescriptor> TcpListener::accept() const {
    for (;;) {
        const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return FileDescriptor(fd);
        if (errno == EINTR) continue;
        // A connection its client gave up before it was accepted counts as none ready, so the
        // caller simply waits for the next.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::nullopt;
        throw SystemError(errno, "accept");
    }
}

}  // namespace vantle
