#include "VantlePlatform/Session/DesktopBus.h"
#include "VantlePlatform/Session/SystemdBus.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Session/BusSockets.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vantle {

namespace {

// A hung service must not hold up the daemon's pass for long.
constexpr std::uint64_t callTimeoutMicroseconds = 5'000'000;

// A started bus client over a checked socket; null when the socket or the handshake failed.
sd_bus* openBus(BusSockets::Connected connected, int& failure) {
    if (!connected.socket.isOpen()) {
        failure = connected.notRunning ? -ENOENT : -ECONNREFUSED;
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

namespace AccessibilityBus {

namespace {

// A value of a D-Bus address: its optionally-escaped bytes, or a %-escape of two hex digits.
bool isAddressValue(std::string_view value) {
    if (value.empty() || value.size() > 512) return false;
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '/' || c == '.' ||
            c == '\\' || c == '*')
            continue;
        if (c == '%' && i + 2 < value.size() && isHex(value[i + 1]) && isHex(value[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

bool isLocalSocketAddress(std::string_view address) noexcept {
    constexpr std::string_view transport = "unix:";
    if (!address.starts_with(transport)) return false;
    std::string_view pairs = address.substr(transport.size());
    bool socket = false, guid = false;
    while (!pairs.empty()) {
        const std::size_t comma = pairs.find(',');
        const std::string_view pair = pairs.substr(0, comma);
        pairs = comma == std::string_view::npos ? std::string_view() : pairs.substr(comma + 1);
        if (comma != std::string_view::npos && pairs.empty()) return false;
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view key = pair.substr(0, equals), value = pair.substr(equals + 1);
        if (!isAddressValue(value)) return false;
        if ((key == "path" || key == "abstract") && !socket) {
            if (key == "path" && !value.starts_with('/')) return false;
            socket = true;
        } else if (key == "guid" && !guid) {
            guid = true;
        } else {
            return false;
        }
    }
    return socket;
}

std::optional<std::string> address(std::chrono::milliseconds limit) noexcept {
    // Never with the protected group raised: what answers is any program of the person's.
    if (::getegid() != ::getgid()) return std::nullopt;
    try {
        int failure = 0;
        BusHandle handle{openBus(BusSockets::connectSessionBus(), failure)};
        if (!handle.bus) return std::nullopt;
        SystemdBus::setMethodCallTimeout(handle.bus, static_cast<std::uint64_t>(limit.count()) * 1000);
        MessageHandle reply;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r =
            SystemdBus::callMethod(handle.bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error, &reply.message, "");
        SystemdBus::errorFree(&error);
        const char* text = nullptr;
        if (r < 0 || SystemdBus::messageRead(reply.message, "s", &text) < 0 || text == nullptr) return std::nullopt;
        std::string found(text);
        if (!isLocalSocketAddress(found)) return std::nullopt;
        return found;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace AccessibilityBus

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

constexpr const char* authorityName = "org.freedesktop.PolicyKit1";
constexpr const char* authorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* authorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr const char* agentPath = "/org/vantle/DeviceOwnerAgent";
constexpr const char* cancelledError = "org.freedesktop.PolicyKit1.Error.Cancelled";
// polkit's own words when a subject has an agent already.
constexpr const char* alreadyExists = "An authentication agent already exists for the given subject";

// The slot of this process: the kept connection, served by a thread of its own, and the count of
// the requests polkit put to our agent. Never destroyed: the thread serves it until the process
// ends.
struct AgentSlot {
    std::mutex lock;
    Slot state = Slot::unavailable;
    bool ended = true;
    // Which registration is the current one: a connection that ends after a later registration
    // took over ends nothing.
    std::uint64_t generation = 0;
    // The bus name polkit answers from; a request from any other sender is refused.
    std::string authority;
    // The current registration's connection: its socket while it is open (so that a registration
    // made again can end it first) and its bus name (gone from the bus once it has ended).
    int socket = -1;
    std::string name;
    std::atomic<std::uint64_t> reached{0};
    // One check at a time, so that a request our agent answered belongs to the check that waits.
    std::timed_mutex checking;
};

AgentSlot& agentSlot() {
    static AgentSlot* const slot = new AgentSlot;
    return *slot;
}

// A call's failure that is the connection's, not an answer of polkit: the bus dropped or refused
// us (its limits, which it says as LimitsExceeded, or it ended).
bool lostConnection(int r) {
    return r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE || r == -ECONNREFUSED || r == -ESHUTDOWN || r == -ENOBUFS;
}

// The bus name that owns polkit's name now; "" when none does or the question failed, and then
// `lost` says whether the connection failed it.
std::string authorityOwner(sd_bus* bus, bool& lost) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    MessageHandle reply;
    const int r = SystemdBus::callMethod(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                                         &error, &reply.message, "s", authorityName);
    SystemdBus::errorFree(&error);
    lost = r < 0 && lostConnection(r);
    const char* owner = nullptr;
    if (r < 0 || SystemdBus::messageRead(reply.message, "s", &owner) < 0 || owner == nullptr) return {};
    return owner;
}

std::string currentAuthority(AgentSlot& slot) {
    std::lock_guard guard(slot.lock);
    return slot.authority;
}

int beginAuthentication(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto* slot = static_cast<AgentSlot*>(userdata);
    const char* sender = SystemdBus::messageGetSender(message);
    if (sender == nullptr || currentAuthority(*slot) != sender) return -EACCES;
    // Counted before the answer goes, so the check that waits for polkit's reply sees it.
    slot->reached.fetch_add(1);
    *error = SD_BUS_ERROR_MAKE_CONST(cancelledError, "No authentication agent of the desktop serves this session");
    return -ECANCELED;
}

int cancelAuthentication(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* slot = static_cast<AgentSlot*>(userdata);
    const char* sender = SystemdBus::messageGetSender(message);
    if (sender == nullptr || currentAuthority(*slot) != sender) return -EACCES;
    return SystemdBus::replyMethodReturn(message, nullptr);
}

// SD_BUS_VTABLE_START names libsystemd's sd_bus_object_vtable_format, which a library opened at
// run time cannot supply at link time: the same entry without that reference, which sd-bus takes
// for a table of its earlier format (no parameter names).
sd_bus_vtable vtableStart() {
    sd_bus_vtable start{};
    start.type = _SD_BUS_VTABLE_START;
    start.flags = 0;
    start.x.start.element_size = sizeof(sd_bus_vtable);
    start.x.start.features = 0;
    start.x.start.vtable_format_reference = nullptr;
    return start;
}

const sd_bus_vtable agentTable[] = {
    vtableStart(),
    SD_BUS_METHOD("BeginAuthentication", "sssa{ss}sa(sa{sv})", "", beginAuthentication, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelAuthentication", "s", "", cancelAuthentication, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

void serve(sd_bus* bus, AgentSlot* slot, std::uint64_t generation) {
    for (;;) {
        int r = SystemdBus::process(bus, nullptr);
        if (r > 0) continue;
        if (r == 0) r = SystemdBus::wait(bus, UINT64_MAX);
        if (r < 0 && r != -EINTR) break;
    }
    {
        // Marked before the socket closes, so that no later registration ends a reused descriptor.
        std::lock_guard guard(slot->lock);
        if (slot->generation == generation) {
            slot->ended = true;
            slot->socket = -1;
        }
    }
    SystemdBus::flushCloseUnref(bus);
}

// Whether `name` has an owner on the bus; an answer that fails counts as none.
bool nameHasOwner(sd_bus* bus, const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    MessageHandle reply;
    const int r = SystemdBus::callMethod(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                         &error, &reply.message, "s", name.c_str());
    SystemdBus::errorFree(&error);
    int owned = 0;
    return r >= 0 && SystemdBus::messageRead(reply.message, "b", &owned) >= 0 && owned != 0;
}

// Ends this process's earlier registration before another is made: its connection is shut (its
// thread then closes it) and, once the bus has dropped its name, polkit has been told that the
// agent is gone before any later call of ours reaches it. Without this, our own earlier agent
// would answer the next registration as "already exists", as if another program held the slot.
// The caller holds the slot's lock.
void endEarlierRegistration(AgentSlot& slot, sd_bus* bus) {
    if (slot.socket >= 0) ::shutdown(slot.socket, SHUT_RDWR);
    slot.socket = -1;
    slot.ended = true;
    if (slot.name.empty()) return;
    for (int tries = 0; tries < 200 && nameHasOwner(bus, slot.name); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    slot.name.clear();
}

void unregisterAgent(sd_bus* bus, std::uint32_t pid, std::uint64_t startTime) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    (void)SystemdBus::callMethod(bus, authorityName, authorityPath, authorityInterface, "UnregisterAuthenticationAgent", &error, nullptr,
                                 "(sa{sv})s", "unix-process", 2, "pid", "u", pid, "start-time", "t", startTime, agentPath);
    SystemdBus::errorFree(&error);
}

// Registers our agent on a new connection, after ending any earlier registration of ours; the
// caller holds the slot's lock. "Taken" is said only for polkit's own answer, once no agent of
// ours stands; a registration made but not kept is taken back before its connection closes.
Slot registerAgent(AgentSlot& slot) {
    const auto startTime = startTimeOfThisProcess();
    if (!startTime) return Slot::unavailable;
    int failure = 0;
    sd_bus* bus = openBus(BusSockets::connectSystemBus(), failure);
    if (bus == nullptr) return failure == -ENOENT ? Slot::busNotRunning : Slot::busUnreachable;
    BusHandle handle{bus};
    bool lost = false;
    const std::string owner = authorityOwner(bus, lost);
    if (owner.empty()) return lost ? Slot::busUnreachable : Slot::unavailable;
    endEarlierRegistration(slot, bus);
    const char* unique = nullptr;
    if (SystemdBus::getUniqueName(bus, &unique) < 0 || unique == nullptr) return Slot::unavailable;
    // Kept before polkit is asked: whatever comes of it, the next registration waits until this
    // connection's name is gone, and with it any agent polkit made for it.
    slot.name = unique;
    const int socket = SystemdBus::getFd(bus);
    if (socket < 0) return Slot::unavailable;
    if (SystemdBus::addObjectVtable(bus, nullptr, agentPath, "org.freedesktop.PolicyKit1.AuthenticationAgent", agentTable, &slot) < 0)
        return Slot::unavailable;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const auto pid = static_cast<std::uint32_t>(::getpid());
    int r = SystemdBus::callMethod(bus, authorityName, authorityPath, authorityInterface, "RegisterAuthenticationAgentWithOptions", &error,
                                   nullptr, "(sa{sv})ssa{sv}", "unix-process", 2, "pid", "u", pid, "start-time", "t", *startTime, "C",
                                   agentPath, 1, "fallback", "b", 1);
    const bool taken = r < 0 && error.message != nullptr && std::strstr(error.message, alreadyExists) != nullptr;
    const bool lostBus = r < 0 && lostConnection(r);
    SystemdBus::errorFree(&error);
    if (taken) return Slot::takenByAnother;
    if (lostBus) return Slot::busUnreachable;
    if (r < 0) {
        // A reply lost on its way (a time-out) may leave polkit's registration behind.
        unregisterAgent(bus, pid, *startTime);
        return Slot::unavailable;
    }
    try {
        std::thread(serve, bus, &slot, slot.generation + 1).detach();
    } catch (...) {
        unregisterAgent(bus, pid, *startTime);
        return Slot::unavailable;
    }
    ++slot.generation;
    slot.authority = owner;
    slot.socket = socket;
    slot.ended = false;
    handle.bus = nullptr;
    return Slot::held;
}

}  // namespace

Slot holdAgentSlot() noexcept {
    try {
        AgentSlot& slot = agentSlot();
        std::lock_guard guard(slot.lock);
        // Only a registration that stands is kept: after any other answer, and once the kept
        // connection has ended, the next call registers again (and finds the slot taken if another
        // program holds it).
        if (slot.state != Slot::held || slot.ended) slot.state = registerAgent(slot);
        return slot.state;
    } catch (...) {
        return Slot::unavailable;
    }
}

void holdAgentSlotAtStart() noexcept {
#if defined(VANTLE_TEST_HOOKS)
    if (!TestHooks::systemBusSocketOverride() || TestHooks::deviceAuthenticationScriptOverride()) return;
#endif
    (void)holdAgentSlot();
}

namespace {

// The answer a check gives, nothing asked, when this process does not hold its agent slot;
// nothing when it does.
std::optional<Answer> askedWithout(Slot slot) noexcept {
    switch (slot) {
    case Slot::held: return std::nullopt;
    case Slot::takenByAnother: return Answer::slotTaken;
    case Slot::busUnreachable: return Answer::busUnreachable;
    case Slot::busNotRunning: return Answer::busNotRunning;
    case Slot::unavailable: return Answer::unavailable;
    }
    return Answer::unavailable;
}

}  // namespace

namespace {

// sd-bus's synthesized answer to a call whose time ran out, or whose connection ended.
constexpr const char* noReplyError = "org.freedesktop.DBus.Error.NoReply";

// What polkit's reply to CheckAuthorization said, read as it came.
struct PendingCheck {
    bool answered = false;
    bool read = false;
    std::string error;
    bool authorized = false;
    bool challenge = false;
    bool dismissed = false;
};

int checkAnswered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& pending = *static_cast<PendingCheck*>(userdata);
    pending.answered = true;
    if (const sd_bus_error* error = SystemdBus::messageGetError(reply); error != nullptr && error->name != nullptr) {
        pending.error = error->name;
        return 0;
    }
    int authorized = 0;
    int challenge = 0;
    if (SystemdBus::messageEnterContainer(reply, 'r', "bba{ss}") < 0) return 0;
    if (SystemdBus::messageRead(reply, "bb", &authorized, &challenge) < 0) return 0;
    if (SystemdBus::messageEnterContainer(reply, 'a', "{ss}") < 0) return 0;
    for (;;) {
        const char* key = nullptr;
        const char* value = nullptr;
        const int r = SystemdBus::messageRead(reply, "{ss}", &key, &value);
        if (r < 0) return 0;
        if (r == 0) break;
        if (std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "true") == 0) pending.dismissed = true;
    }
    pending.authorized = authorized != 0;
    pending.challenge = challenge != 0;
    pending.read = true;
    return 0;
}

// Waits until the bus has something to do, its next time-out comes or `withdrawn` (when not -1)
// becomes readable.
int waitForBus(sd_bus* bus, int withdrawn) {
    const int events = SystemdBus::getEvents(bus);
    if (events < 0) return events;
    std::uint64_t until = 0;
    int r = SystemdBus::getTimeout(bus, &until);
    if (r < 0) return r;
    int milliseconds = -1;
    if (until != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t current = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
        milliseconds = until <= current ? 0 : static_cast<int>(std::min<std::uint64_t>((until - current + 999) / 1000, 60'000));
    }
    pollfd watched[2] = {{SystemdBus::getFd(bus), static_cast<short>(events), 0}, {withdrawn, POLLIN, 0}};
    r = ::poll(watched, withdrawn >= 0 ? 2 : 1, milliseconds);
    if (r < 0 && errno != EINTR) return -errno;
    return 0;
}

}  // namespace

Withdrawal::Withdrawal() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Withdrawal::~Withdrawal() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void Withdrawal::withdraw() noexcept {
    withdrawn_ = true;
    if (descriptor_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(descriptor_, &one, sizeof one);
    }
}

Answer checkThisProcess(const std::string& actionId, std::uint64_t waitMicroseconds, Withdrawal* withdrawal) noexcept {
    try {
        if (const auto refused = askedWithout(holdAgentSlot())) return *refused;
        AgentSlot& slot = agentSlot();
        std::unique_lock checking(slot.checking, std::defer_lock);
        // A check that waits for its turn behind another may be withdrawn meanwhile.
        while (!checking.try_lock_for(std::chrono::milliseconds(50)))
            if (withdrawal && withdrawal->withdrawn()) return Answer::withdrawn;
        const auto startTime = startTimeOfThisProcess();
        if (!startTime) return Answer::unavailable;
        int failure = 0;
        BusHandle handle{openBus(BusSockets::connectSystemBus(), failure)};
        if (!handle.bus) return failure == -ENOENT ? Answer::busNotRunning : Answer::busUnreachable;
        // polkit forgets every agent when it starts again: under a new owner of its name our
        // registration is gone, and is made again (or the slot is found taken) before we ask. An
        // owner that cannot be read says nothing of our registration, which stays.
        bool lost = false;
        const std::string owner = authorityOwner(handle.bus, lost);
        if (owner.empty()) return lost ? Answer::busUnreachable : Answer::unavailable;
        if (owner != currentAuthority(slot)) {
            {
                std::lock_guard guard(slot.lock);
                slot.ended = true;
            }
            if (const auto refused = askedWithout(holdAgentSlot())) return *refused;
        }
        if (withdrawal && withdrawal->withdrawn()) return Answer::withdrawn;
        const std::uint64_t reachedBefore = slot.reached.load();
        const auto pid = static_cast<std::uint32_t>(::getpid());
        const auto uid = static_cast<std::int32_t>(realUserId());
        static std::atomic<std::uint64_t> checks{0};
        const std::string cancellationId = "vantle-" + std::to_string(pid) + "-" + std::to_string(checks.fetch_add(1));
        PendingCheck pending;
        int r = SystemdBus::setMethodCallTimeout(handle.bus, waitMicroseconds);
        if (r >= 0)
            r = SystemdBus::callMethodAsync(handle.bus, nullptr, authorityName, authorityPath, authorityInterface, "CheckAuthorization",
                                            checkAnswered, &pending, "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u", pid, "start-time",
                                            "t", *startTime, "uid", "i", uid, actionId.c_str(), 0, allowUserInteraction,
                                            cancellationId.c_str());
        const auto began = std::chrono::steady_clock::now();
        bool withdrawalSent = false;
        while (r >= 0 && !pending.answered) {
            r = SystemdBus::process(handle.bus, nullptr);
            if (r != 0) continue;
            if (withdrawal && withdrawal->withdrawn() && !withdrawalSent) {
                // Over this connection: polkit takes a cancellation only from the check's caller.
                r = SystemdBus::callMethodAsync(handle.bus, nullptr, authorityName, authorityPath, authorityInterface,
                                                "CancelCheckAuthorization", nullptr, nullptr, "s", cancellationId.c_str());
                withdrawalSent = true;
                continue;
            }
            r = waitForBus(handle.bus, withdrawalSent || !withdrawal ? -1 : withdrawal->descriptor());
        }
        // polkit reached our own agent: the session has none, whatever polkit's reply says.
        if (slot.reached.load() != reachedBefore) return Answer::noAgent;
        if (withdrawalSent) return Answer::withdrawn;
        if (r < 0) return lostConnection(r) ? Answer::busUnreachable : Answer::unavailable;
        if (pending.error == cancelledError) return Answer::dismissed;
        if (pending.error == noReplyError)
            return std::chrono::steady_clock::now() - began >= std::chrono::microseconds(waitMicroseconds) - std::chrono::seconds(1)
                       ? Answer::incomplete
                       : Answer::busUnreachable;
        if (!pending.error.empty() || !pending.read) return Answer::unavailable;
        if (pending.authorized) return Answer::authorized;
        if (pending.dismissed) return Answer::dismissed;
        // With user interaction allowed, polkit answers "a challenge" only when no agent took it
        // (where it knows no session for the process, it asks no fallback agent either).
        if (pending.challenge) return Answer::noAgent;
        return Answer::notAuthorized;
    } catch (...) {
        return Answer::unavailable;
    }
}

std::optional<bool> thisProcessIsInALoginSession() noexcept {
    try {
        std::ifstream in("/proc/self/cgroup");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("0::", 0) != 0) continue;
            std::string path = line.substr(3);
            std::string root = "/";
            // Without logind's state no process is in one of its sessions, and nothing can be told.
            bool logind = std::filesystem::is_directory("/run/systemd/sessions");
#if defined(VANTLE_TEST_HOOKS)
            if (auto override = TestHooks::cgroupRootOverride()) {
                root = override->string() + "/";
                logind = true;
            }
#endif
            if (!logind) return std::nullopt;
            if (path.rfind(root, 0) != 0) return std::nullopt;
            path.erase(0, root.size());
            // The slices from the top, then the first unit that is not one.
            std::size_t at = 0;
            for (;;) {
                const std::size_t end = std::min(path.find('/', at), path.size());
                const std::string unit = path.substr(at, end - at);
                if (unit.size() > 6 && unit.ends_with(".slice") && end < path.size()) {
                    at = end + 1;
                    continue;
                }
                return unit.starts_with("session-") && unit.ends_with(".scope");
            }
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace PolkitAuthority

}  // namespace vantle
