#include "VantlePlatform/Session/DesktopBus.h"
#include "VantlePlatform/Session/SystemdBus.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Session/BusSockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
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

namespace PolkitAuthority {

namespace {

// The process's start time in clock ticks after boot, field 22 of /proc/self/stat, as polkit reads
// it to tell this process from a later one with the same pid.
std::optional<std::uint64_t> startTimeOfThisProcess() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses: the fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::size_t at = close + 1;
    // After the name: state (field 3) ... starttime (field 22), the 20th field from here.
    for (int field = 3; field < 22; ++field) {
        at = line.find(' ', at + 1);
        if (at == std::string::npos) return std::nullopt;
    }
    const std::string rest = line.substr(at + 1);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

constexpr std::uint32_t allowUserInteraction = 1;

}  // namespace

Answer checkThisProcess(const std::string& actionId, std::uint64_t waitMicroseconds) noexcept {
    try {
        const auto startTime = startTimeOfThisProcess();
        if (!startTime) return Answer::unreachable;
        int failure = 0;
        BusHandle handle{openBus(BusSockets::connectSystemBus(), failure)};
        if (!handle.bus) return Answer::unreachable;
        MessageHandle call;
        MessageHandle reply;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const auto pid = static_cast<std::uint32_t>(::getpid());
        const auto uid = static_cast<std::int32_t>(realUserId());
        int r = SystemdBus::messageNewMethodCall(handle.bus, &call.message, "org.freedesktop.PolicyKit1",
                                                 "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
                                                 "CheckAuthorization");
        if (r >= 0)
            r = SystemdBus::messageAppend(call.message, "(sa{sv})", "unix-process", 3, "pid", "u", pid, "start-time", "t", *startTime,
                                          "uid", "i", uid);
        if (r >= 0) r = SystemdBus::messageAppend(call.message, "s", actionId.c_str());
        if (r >= 0) r = SystemdBus::messageAppend(call.message, "a{ss}", 0);
        if (r >= 0) r = SystemdBus::messageAppend(call.message, "us", allowUserInteraction, "");
        if (r >= 0) r = SystemdBus::call(handle.bus, call.message, waitMicroseconds, &error, &reply.message);
        const bool cancelled = r < 0 && error.name != nullptr && std::strcmp(error.name, "org.freedesktop.PolicyKit1.Error.Cancelled") == 0;
        SystemdBus::errorFree(&error);
        if (cancelled) return Answer::dismissed;
        if (r == -ETIMEDOUT) return Answer::incomplete;
        if (r < 0) return Answer::unreachable;
        int authorized = 0;
        int challenge = 0;
        bool dismissed = false;
        if (SystemdBus::messageEnterContainer(reply.message, 'r', "bba{ss}") < 0) return Answer::unreachable;
        if (SystemdBus::messageRead(reply.message, "bb", &authorized, &challenge) < 0) return Answer::unreachable;
        if (SystemdBus::messageEnterContainer(reply.message, 'a', "{ss}") < 0) return Answer::unreachable;
        for (;;) {
            const char* key = nullptr;
            const char* value = nullptr;
            r = SystemdBus::messageRead(reply.message, "{ss}", &key, &value);
            if (r < 0) return Answer::unreachable;
            if (r == 0) break;
            if (std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "true") == 0) dismissed = true;
        }
        if (authorized) return Answer::authorized;
        if (dismissed) return Answer::dismissed;
        // With user interaction allowed, polkit answers "a challenge" only when no agent took it.
        if (challenge) return Answer::noAgent;
        return Answer::notAuthorized;
    } catch (...) {
        return Answer::unreachable;
    }
}

}  // namespace PolkitAuthority

}  // namespace vantle
