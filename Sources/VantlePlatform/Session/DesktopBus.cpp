#include "VantlePlatform/Session/DesktopBus.h"
#include "VantlePlatform/Session/SystemdBus.h"

#include "VantlePlatform/Session/BusSockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace vantle {

namespace {

// A hung service must not hold up the daemon's pass for long.
constexpr std::uint64_t callTimeoutMicroseconds = 5'000'000;

// A started bus client over a checked socket; null when the socket or the handshake failed.
sd_bus* openBus(BusSockets::Connected connected, int& failure) {
    if (!connected.socket.isOpen()) {
        failure = -ECONNREFUSED;
        return nullptr;
    }
    sd_bus* bus = nullptr;
    int r = SystemdBus::newBus(&bus);
    if (r < 0) {
        failure = r;
        return nullptr;
    }
    const int fd = connected.socket.release();
    r = SystemdBus::setFd(bus, fd, fd);
    if (r < 0) {
        ::close(fd);
        SystemdBus::unref(bus);
        failure = r;
        return nullptr;
    }
    if ((r = SystemdBus::setBusClient(bus, 1)) < 0 || (r = SystemdBus::setMethodCallTimeout(bus, callTimeoutMicroseconds)) < 0 ||
        (r = SystemdBus::start(bus)) < 0) {
        SystemdBus::flushCloseUnref(bus);
        failure = r;
        return nullptr;
    }
    return bus;
}

struct BusHandle {
    sd_bus* bus = nullptr;
    ~BusHandle() {
        if (bus) SystemdBus::flushCloseUnref(bus);
    }
};

struct MessageHandle {
    sd_bus_message* message = nullptr;
    ~MessageHandle() {
        if (message) SystemdBus::messageUnref(message);
    }
};

}  // namespace

namespace DesktopNotifications {

std::string bodyMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::optional<std::uint32_t> notify(const std::string& title, const std::string& body, std::uint32_t replacesId) noexcept {
    std::string markup;
    try {
        markup = bodyMarkup(body);
    } catch (...) {
        return std::nullopt;
    }
    int failure = 0;
    BusHandle handle{openBus(BusSockets::connectSessionBus(), failure)};
    if (!handle.bus) return std::nullopt;
    MessageHandle call;
    MessageHandle reply;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = SystemdBus::messageNewMethodCall(handle.bus, &call.message, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications", "Notify");
    if (r >= 0) r = SystemdBus::messageAppend(call.message, "susss", "Vantle", replacesId, "", title.c_str(), markup.c_str());
    if (r >= 0) r = SystemdBus::messageAppend(call.message, "as", 0);
    if (r >= 0) r = SystemdBus::messageAppend(call.message, "a{sv}", 1, "sound-name", "s", "message-new-instant");
    if (r >= 0) r = SystemdBus::messageAppend(call.message, "i", static_cast<std::int32_t>(-1));
    if (r >= 0) r = SystemdBus::call(handle.bus, call.message, 0, &error, &reply.message);
    std::optional<std::uint32_t> id;
    if (r >= 0) {
        std::uint32_t value = 0;
        if (SystemdBus::messageRead(reply.message, "u", &value) >= 0) id = value;
    }
    SystemdBus::errorFree(&error);
    return id;
}

}  // namespace DesktopNotifications

namespace LogindInhibitor {

std::variant<FileDescriptor, int> inhibit(const std::string& what, const std::string& who, const std::string& why,
                                          const std::string& mode) noexcept {
    int failure = 0;
    BusHandle handle{openBus(BusSockets::connectSystemBus(), failure)};
    if (!handle.bus) return failure < 0 ? failure : -ECONNREFUSED;
    MessageHandle reply;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = SystemdBus::callMethod(handle.bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "Inhibit", &error, &reply.message, "ssss", what.c_str(), who.c_str(), why.c_str(), mode.c_str());
    SystemdBus::errorFree(&error);
    if (r < 0) return r;
    int received = -1;
    r = SystemdBus::messageRead(reply.message, "h", &received);
    if (r < 0) return r;
    if (received < 0) return -EBADF;
    // The message owns the descriptor it carried; the lock lives in a copy of our own.
    const int held = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    if (held < 0) return -errno;
    return FileDescriptor(held);
}

}  // namespace LogindInhibitor

}  // namespace vantle
