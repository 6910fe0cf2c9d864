/*
 * Opens checked socket connections to the system bus and to the user's session bus. Each function
 * checks the type and owner of the socket file before it connects, and returns either the open
 * descriptor or a sentence for the failure. Only the system bus tells a missing bus from a failing
 * one, and only the session bus has its peer's user id checked after connecting.
 */
#include "VantlePlatform/Session/BusSockets.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Net/UnixSocket.h"
#include "VantlePlatform/Session/UserServiceManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

namespace vantle::BusSockets {

namespace {

constexpr const char* systemBusSocket = "/run/dbus/system_bus_socket";
constexpr std::chrono::seconds connectTimeout{5};

std::filesystem::path systemBusSocketPath() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto socket = TestHooks::systemBusSocketOverride()) return *socket;
#endif
    return systemBusSocket;
}

// lstat does not follow a symbolic link, so a link at this path fails the socket test even when it
// points to a real socket.
bool systemBusSocketIsSound(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
#if defined(VANTLE_TEST_HOOKS)
    if (TestHooks::systemBusSocketOverride()) return status.st_uid == 0 || status.st_uid == realUserId();
#endif
    return status.st_uid == 0;
}

}  // namespace

Connected connectSystemBus() {
    const std::filesystem::path path = systemBusSocketPath();
    struct stat status {};
    // A missing path is sorted out before the soundness check, which would report it merely as not
    // available and lose `notRunning`.
    if (::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {FileDescriptor(), "The system bus is not running", true};
    if (!systemBusSocketIsSound(path)) return {FileDescriptor(), "The system bus is not available"};
    try {
        return {UnixSocket::connect(path, connectTimeout), {}};
    } catch (const UnixSocketError& error) {
        // A socket file can outlive its daemon; with nobody listening, that counts as not running
        // too.
        if (error.nobodyListens()) return {FileDescriptor(), "The system bus is not running", true};
        return {FileDescriptor(), "The system bus is not available"};
    } catch (const std::exception&) {
        return {FileDescriptor(), "The system bus is not available"};
    }
}

Connected connectSessionBus() {
    const uid_t uid = realUserId();
    const std::string unavailable = "The session bus of this user is not available";
    auto folder = UserServiceManager::runtimeFolder(uid);
    if (!folder) return {FileDescriptor(), unavailable};
    const std::filesystem::path path = *folder / "bus";
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != uid) return {FileDescriptor(), unavailable};
    FileDescriptor socket;
    try {
        socket = UnixSocket::connect(path, connectTimeout);
    } catch (const std::exception&) {
        return {FileDescriptor(), unavailable};
    }
    // The daemon that answers must be this user's own, whatever sits at the path.
    auto peer = UnixSocket::peerCredentials(socket.get());
    // The file's owner was checked before connecting; this checks the process that was actually
    // reached.
    if (!peer || peer->uid != uid) return {FileDescriptor(), "The session bus is served by another user"};
    return {std::move(socket), {}};
}

}  // namespace vantle::BusSockets
