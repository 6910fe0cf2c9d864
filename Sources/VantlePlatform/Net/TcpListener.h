#pragma once

// A listening TCP socket on an address given as text, for the assist server's loopback listener:
// "127.0.0.1:0", "[::1]:22", or a host name and a port for the system resolver. Each address the
// text gives is tried in order; the first that can be bound and listened on is kept.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <optional>
#include <string>
#include <variant>

namespace vantle {

class TcpListener {
public:
    // The listener, or the reason of the last failure ("could not resolve to any address" when
    // the resolver gave none). Sockets are non-blocking, close-on-exec, SO_REUSEADDR, backlog 128.
    static std::variant<TcpListener, std::string> bind(const std::string& address);

    int descriptor() const noexcept { return socket_.get(); }
    // The bound address: "a.b.c.d:port", or "[v6%scope]:port"; the reason when it cannot be read.
    std::variant<std::string, std::string> localAddress() const;
    // One accepted connection (close-on-exec, blocking); nothing when none is ready. Throws
    // SystemError for any other failure.
    std::optional<FileDescriptor> accept() const;

private:
    explicit TcpListener(FileDescriptor socket) : socket_(std::move(socket)) {}
    FileDescriptor socket_;
};

}  // namespace vantle
