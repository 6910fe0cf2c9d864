#pragma once

// Unix sockets bound at a path, for tests that need a socket file in place (a listener that is
// not the app, a user manager's socket) without a server of ours behind it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace vantle::testing {

// A stream socket bound at `path` (not listening yet): its descriptor, or -1.
inline int bindUnixSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Leaves a socket file at `path`, as a server that has gone leaves one; false when it could not.
inline bool makeSocketFile(const std::filesystem::path& path) {
    const int fd = bindUnixSocket(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace vantle::testing
