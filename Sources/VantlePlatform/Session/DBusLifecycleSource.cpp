/*
 * Watches the system and session buses on one thread and turns logind and screen-saver signals
 * into lifecycle events for a handler. `start` marks the channels as connecting and launches the
 * thread, which opens one runner for each bus, then alternates between dispatching what is ready
 * and polling the buses and a wake descriptor. Signals pass an owner check before the handler is
 * called on that thread, while the channel statuses sit under a mutex so that other threads can
 * read them. `stop` writes to the wake descriptor, joins the thread and then marks the channels as
 * stopped.
 */
#include "VantlePlatform/Session/DBusLifecycleSource.h"
#include "VantlePlatform/Session/SystemdBus.h"

#include "VantlePlatform/Session/BusSockets.h"
#include "VantlePlatform/Process/ThreadName.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

namespace {

constexpr const char* busDriver = "org.freedesktop.DBus";
constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* logindManager = "org.freedesktop.login1.Manager";
constexpr const char* logindSession = "org.freedesktop.login1.Session";
constexpr const char* screenSaverService = "org.freedesktop.ScreenSaver";
// Calls to the bus and to logind; a hung service makes its channel unavailable, nothing more.
constexpr std::uint64_t methodCallTimeoutMicroseconds = 10'000'000;

std::size_t indexOf(LifecycleChannel channel) { return static_cast<std::size_t>(channel); }

using BusSockets::Connected;
using BusSockets::connectSessionBus;
using BusSockets::connectSystemBus;

// The D-Bus error name wins over the number. `code` may be a negative return value or a positive
// errno; both signs give the same text.
std::string errorText(const sd_bus_error* error, int code) {
    if (error && error->name) return error->name;
    return std::strerror(code < 0 ? -code : code);
}

// Must stay on CLOCK_MONOTONIC, the clock of the absolute times sd_bus_get_timeout returns. 12 s
// and 345,678,900 ns become 12,345,678.
std::uint64_t monotonicMicroseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

// One bus connection and the channels it carries. Callbacks run on the source's thread only.
class LifecycleBusRunner {
public:
    LifecycleBusRunner(DBusLifecycleSource& source, LifecycleSource::Handler& handler, std::vector<LifecycleChannel> channels)
        : source_(source), handler_(handler), channels_(std::move(channels)) {}
    // This body runs before the members are destroyed, so the connection is closed while the
    // `installs_` records that its callbacks point to still exist.
    ~LifecycleBusRunner() {
        if (bus_) SystemdBus::flushCloseUnref(bus_);
    }
    LifecycleBusRunner(const LifecycleBusRunner&) = delete;
    LifecycleBusRunner& operator=(const LifecycleBusRunner&) = delete;

    bool isOpen() const { return bus_ != nullptr; }
    sd_bus* bus() const { return bus_; }

    // The D-Bus handshake over the checked socket; false (and the channels unavailable) on failure.
    bool open(Connected connected) {
        if (!connected.socket.isOpen()) return failAll(connected.problem);
        sd_bus* bus = nullptr;
        if (SystemdBus::newBus(&bus) < 0) return failAll("The bus connection could not be set up");
        bus_ = bus;
        const int fd = connected.socket.get();
        // Until this succeeds `connected` still owns the descriptor and closes it on the failure
        // path. Afterwards it must be released, or both owners would close the same number.
        if (SystemdBus::setFd(bus_, fd, fd) < 0) return failAll("The bus connection could not be set up");
        connected.socket.release();  // the connection owns it now
        // These settings have to precede the start. Being a bus client makes sd-bus open with the
        // Hello call, which the daemon needs before it routes anything for this connection.
        if (SystemdBus::setBusClient(bus_, 1) < 0 || SystemdBus::setMethodCallTimeout(bus_, methodCallTimeoutMicroseconds) < 0 ||
            SystemdBus::start(bus_) < 0)
            return failAll("The bus connection could not be set up");
        return true;
    }

    // Watches the owner of `service`, then adds the signal matches; `listening` names the channel
    // that is listening once every match of it is installed.
    void watchOwner(const char* service) {
        ownedName_ = service;
        const std::string rule = std::string("type='signal',sender='") + busDriver + "',path='/org/freedesktop/DBus',interface='" +
                                 busDriver + "',member='NameOwnerChanged',arg0='" + service + "'";
        // The match goes out before GetNameOwner, so a change of owner between the two requests is
        // still announced. Asking first would leave a gap in which `owner_` could go stale.
        addMatch(rule, std::nullopt, &LifecycleBusRunner::onNameOwnerChanged);
        SystemdBus::callMethodAsync(bus_, nullptr, busDriver, "/org/freedesktop/DBus", busDriver, "GetNameOwner",
                                    &LifecycleBusRunner::onNameOwner, this, "s", service);
    }

    using Callback = int (*)(sd_bus_message*, void*, sd_bus_error*);

    // `channel` is empty for the owner watch, whose installation does not count towards a
    // channel's listening state. The record made here is the userdata of both callbacks, so it has
    // to live as long as the match.
    void addMatch(const std::string& rule, std::optional<LifecycleChannel> channel, Callback callback) {
        // Counted before the request is sent. The replies are dispatched later from `process`, so
        // matches added in one go are all counted before the first answer arrives: two for the
        // manager channel go 2, 1, 0.
        if (channel) ++pendingMatches_[indexOf(*channel)];
        auto* install = new MatchInstall{this, channel};
        const int r = SystemdBus::addMatchAsync(bus_, nullptr, rule.c_str(), callback, &LifecycleBusRunner::onMatchInstalled, install);
        if (r < 0) {
            // No callback was registered, so nothing else refers to the record. The count stays
            // raised, which does no harm because the channel is now marked as failed.
            delete install;
            if (channel) fail(*channel, "The bus refused to deliver the events");
        } else {
            installs_.emplace_back(install);
        }
    }

    // The manager and session channels advance separately: the manager matches are requested at
    // once, while the session matches wait for `onSession` to learn the object path. A failed
    // session lookup therefore leaves the manager channel working.
    void startLogind() {
        watchOwner(logindService);
        for (const char* member : {"PrepareForSleep", "PrepareForShutdown"}) {
            addMatch(std::string("type='signal',sender='") + logindService + "',path='" + logindPath + "',interface='" + logindManager +
                         "',member='" + member + "'",
                     LifecycleChannel::logindManager, &LifecycleBusRunner::onManagerSignal);
        }
        // logind answers for the caller's session, or the user's display session when the caller
        // runs outside one (a service of the user manager).
        const int r = SystemdBus::callMethodAsync(bus_, nullptr, logindService, logindPath, logindManager, "GetSession",
                                                  &LifecycleBusRunner::onSession, this, "s", "auto");
        if (r < 0) fail(LifecycleChannel::logindSession, "logind could not be asked for this session");
    }

    void startScreenSaver() {
        watchOwner(screenSaverService);
        // The rule names no object path, so the signal is accepted from whichever path the service
        // uses; the sender is what gets checked.
        addMatch(std::string("type='signal',sender='") + screenSaverService + "',interface='" + screenSaverService +
                     "',member='ActiveChanged'",
                 LifecycleChannel::screenSaver, &LifecycleBusRunner::onScreenSaverSignal);
    }

    // Dispatches everything that is ready; false once the connection has ended.
    bool process() {
        if (!bus_) return false;
        // One wake-up can bring several messages, and sd-bus may already hold some in memory that
        // poll would not report. Hence the loop runs until 0 says that nothing is left.
        for (;;) {
            const int r = SystemdBus::process(bus_, nullptr);
            if (r < 0) {
                // An ended connection is not reopened by the thread's loop; its channels stay
                // unavailable until the source is stopped, and a new `start` builds new runners.
                failAll("The bus closed the connection");
                SystemdBus::flushCloseUnref(bus_);
                bus_ = nullptr;
                return false;
            }
            if (r == 0) return true;
        }
    }

private:
    // Tells the callbacks of one match which runner they belong to and which channel, if any,
    // waits for its installation.
    struct MatchInstall {
        LifecycleBusRunner* runner;
        std::optional<LifecycleChannel> channel;
    };

    // A match's callbacks (the signal and the installation's answer) share its userdata.
    static LifecycleBusRunner& matchRunner(void* userdata) { return *static_cast<MatchInstall*>(userdata)->runner; }

    // Returns false in every case so that `open` can report and leave in one statement. Clearing
    // `bus_` makes `isOpen` false, which drops this connection from the poll set.
    bool failAll(const std::string& problem) {
        for (LifecycleChannel channel : channels_) fail(channel, problem);
        if (bus_) {
            SystemdBus::flushCloseUnref(bus_);
            bus_ = nullptr;
        }
        return false;
    }
    void fail(LifecycleChannel channel, const std::string& problem) {
        // The first problem is kept. When the connection later closes, `failAll` comes through
        // here again and must not replace the more exact reason.
        if (failed_[indexOf(channel)]) return;
        failed_[indexOf(channel)] = true;
        source_.setStatus(channel, LifecycleChannelStatus::State::unavailable, problem);
    }

    // Only the service's current owner speaks for it; a signal from anyone else is dropped.
    bool fromOwner(sd_bus_message* message) const {
        const char* sender = SystemdBus::messageGetSender(message);
        return sender && !owner_.empty() && owner_ == sender;
    }

    // The handler runs inside the dispatch loop, so a slow one holds up both buses. An exception
    // must also not travel through the C library's frames that called the callback.
    void deliver(SessionLifecycleEvent event) {
        try {
            handler_(event);
        } catch (...) {
            // A failing handler must not end the source: later events still matter.
        }
    }

    static int onMatchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* install = static_cast<MatchInstall*>(userdata);
        LifecycleBusRunner& self = *install->runner;
        const bool refused = SystemdBus::messageIsMethodError(reply, nullptr);
        if (!install->channel) return 0;
        const std::size_t index = indexOf(*install->channel);
        if (refused) {
            // A refused match does not lower the count, so the channel's remaining matches cannot
            // bring it to zero and report it as listening.
            self.fail(*install->channel, "The bus refused to deliver the events");
        } else if (--self.pendingMatches_[index] == 0 && !self.failed_[index] && self.readyToListen(*install->channel)) {
            self.source_.setStatus(*install->channel, LifecycleChannelStatus::State::listening);
        }
        return 0;
    }

    bool readyToListen(LifecycleChannel channel) const {
        // The session channel counts its matches only once logind named the session.
        return channel != LifecycleChannel::logindSession || !sessionPath_.empty();
    }

    static int onNameOwner(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<LifecycleBusRunner*>(userdata);
        const char* owner = nullptr;
        // An error reply is normal when the service is not running. `owner_` then stays empty
        // until NameOwnerChanged announces an owner.
        if (!SystemdBus::messageIsMethodError(reply, nullptr) && SystemdBus::messageRead(reply, "s", &owner) >= 0 && owner) {
            self.owner_ = owner;
        }
        return 0;
    }

    static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = matchRunner(userdata);
        // Only the bus itself announces owners; the bus sets this sender, no client can.
        const char* sender = SystemdBus::messageGetSender(message);
        if (!sender || std::strcmp(sender, busDriver) != 0) return 0;
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (SystemdBus::messageRead(message, "sss", &name, &oldOwner, &newOwner) < 0 || !name || self.ownedName_ != name) return 0;
        // The bus sends an empty new owner when the name is given up; storing it makes `fromOwner`
        // reject signals until the next owner appears.
        self.owner_ = newOwner ? newOwner : "";
        return 0;
    }

    static int onManagerSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = matchRunner(userdata);
        if (!self.fromOwner(message)) return 0;
        int starting = 0;
        // logind sends these signals with true before the sleep or shutdown and with false
        // afterwards, for example on resume. Only the true one becomes an event.
        if (SystemdBus::messageRead(message, "b", &starting) < 0 || !starting) return 0;
        if (SystemdBus::messageIsSignal(message, logindManager, "PrepareForSleep")) {
            self.deliver(SessionLifecycleEvent::preparingForSleep);
        } else if (SystemdBus::messageIsSignal(message, logindManager, "PrepareForShutdown")) {
            self.deliver(SessionLifecycleEvent::preparingForShutdown);
        }
        return 0;
    }

    static int onSession(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<LifecycleBusRunner*>(userdata);
        const sd_bus_error* error = SystemdBus::messageGetError(reply);
        const char* path = nullptr;
        // A reply without an error but with an unreadable path also ends here; `errorText` then
        // falls back to the text for EINVAL.
        if (error || SystemdBus::messageRead(reply, "o", &path) < 0 || !path) {
            self.fail(LifecycleChannel::logindSession, "logind knows no session of this user (" + errorText(error, EINVAL) + ")");
            return 0;
        }
        // `path` points into the reply, which is gone after this callback, so it is copied. It
        // must be set before the matches are added, because `readyToListen` and the signal
        // callbacks test it.
        self.sessionPath_ = path;
        const std::string sender = std::string("type='signal',sender='") + logindService + "',path='" + path + "',";
        self.addMatch(sender + "interface='" + logindSession + "',member='Lock'", LifecycleChannel::logindSession,
                      &LifecycleBusRunner::onSessionLock);
        self.addMatch(sender + "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='" + logindSession + "'",
                      LifecycleChannel::logindSession, &LifecycleBusRunner::onSessionProperties);
        return 0;
    }

    static int onSessionLock(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = matchRunner(userdata);
        // The path check keeps out Lock signals of other sessions, since one logind owner speaks
        // for them all.
        if (!self.fromOwner(message) || self.sessionPath_ != SystemdBus::messageGetPath(message)) return 0;
        self.deliver(SessionLifecycleEvent::sessionLocked);
        return 0;
    }

    // Active turning false and LockedHint turning true end access. A property that is only
    // invalidated is asked for; when that answer fails, the safe reading (inactive, locked) holds.
    static int onSessionProperties(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = matchRunner(userdata);
        if (!self.fromOwner(message) || self.sessionPath_ != SystemdBus::messageGetPath(message)) return 0;
        const char* interface = nullptr;
        if (SystemdBus::messageRead(message, "s", &interface) < 0 || !interface || std::strcmp(interface, logindSession) != 0) return 0;
        bool inactive = false;
        bool locked = false;
        if (SystemdBus::messageEnterContainer(message, 'a', "{sv}") < 0) return 0;
        for (;;) {
            const int entered = SystemdBus::messageEnterContainer(message, 'e', "sv");
            // Entering returns 0 at the end of the array, the usual way out of this loop.
            if (entered <= 0) break;
            const char* name = nullptr;
            if (SystemdBus::messageRead(message, "s", &name) < 0 || !name) return 0;
            const bool isActive = std::strcmp(name, "Active") == 0;
            const bool isLockedHint = std::strcmp(name, "LockedHint") == 0;
            if (isActive || isLockedHint) {
                int value = 0;
                if (SystemdBus::messageRead(message, "v", "b", &value) < 0) return 0;
                if (isActive && !value) inactive = true;
                if (isLockedHint && value) locked = true;
            } else if (SystemdBus::messageSkip(message, "v") < 0) {
                return 0;
            }
            if (SystemdBus::messageExitContainer(message) < 0) return 0;
        }
        if (SystemdBus::messageExitContainer(message) < 0) return 0;
        char** invalidated = nullptr;
        // sd_bus_message_read_strv hands over an allocated array of allocated strings, so each
        // name is freed in the loop and the array after it.
        if (SystemdBus::messageReadStrv(message, &invalidated) >= 0 && invalidated) {
            for (char** name = invalidated; *name; ++name) {
                // The sense is turned round for Active: an unreadable flag comes back as false and
                // so makes `inactive` true. A property already found to end access is not asked
                // for again.
                if (std::strcmp(*name, "Active") == 0 && !inactive) inactive = !self.readSessionFlag("Active", false);
                if (std::strcmp(*name, "LockedHint") == 0 && !locked) locked = self.readSessionFlag("LockedHint", true);
                std::free(*name);
            }
            std::free(invalidated);
        }
        // One message can carry both changes; the lock is then delivered first and the inactivity
        // second.
        if (locked) self.deliver(SessionLifecycleEvent::sessionLocked);
        if (inactive) self.deliver(SessionLifecycleEvent::sessionInactive);
        return 0;
    }

    // The session's boolean property, asked of logind's current owner; `whenUnreadable` (the
    // reading that ends access) when it cannot be read.
    bool readSessionFlag(const char* property, bool whenUnreadable) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int value = 0;
        // This call blocks the source's thread until logind answers or the method timeout of 10
        // seconds passes. It is addressed to the unique owner name, so a process that takes over
        // the service name meanwhile is not the one asked.
        const int r =
            SystemdBus::getPropertyTrivial(bus_, owner_.c_str(), sessionPath_.c_str(), logindSession, property, &error, 'b', &value);
        SystemdBus::errorFree(&error);
        if (r < 0) return whenUnreadable;
        return value != 0;
    }

    static int onScreenSaverSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto& self = matchRunner(userdata);
        if (!self.fromOwner(message)) return 0;
        int active = 0;
        if (SystemdBus::messageRead(message, "b", &active) < 0 || !active) return 0;
        self.deliver(SessionLifecycleEvent::screenSaverActive);
        return 0;
    }

    DBusLifecycleSource& source_;
    LifecycleSource::Handler& handler_;
    std::vector<LifecycleChannel> channels_;
    sd_bus* bus_ = nullptr;
    std::string ownedName_;
    std::string owner_;
    std::string sessionPath_;
    // This array and the next are indexed by the channel's enumerator value, which must therefore
    // stay below 3.
    int pendingMatches_[3] = {0, 0, 0};
    bool failed_[3] = {false, false, false};
    // Owns the userdata of the requested matches. The records are separate allocations, so their
    // addresses stay valid when the vector grows.
    std::vector<std::unique_ptr<MatchInstall>> installs_;
};

DBusLifecycleSource::DBusLifecycleSource() = default;

DBusLifecycleSource::~DBusLifecycleSource() { stop(); }

void DBusLifecycleSource::setStatus(LifecycleChannel channel, LifecycleChannelStatus::State state, std::string problem) {
    std::lock_guard lock(mutex_);
    statuses_[indexOf(channel)] = LifecycleChannelStatus{state, std::move(problem)};
}

LifecycleChannelStatus DBusLifecycleSource::status(LifecycleChannel channel) const {
    // The copy is made under the lock, so a caller never sees a state paired with the problem text
    // of another update.
    std::lock_guard lock(mutex_);
    return statuses_[indexOf(channel)];
}

void DBusLifecycleSource::start(Handler handler) {
    // A second start does nothing while a thread exists; its handler is dropped and the first one
    // stays in use.
    if (thread_.joinable()) return;
    wake_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    for (LifecycleChannel channel : {LifecycleChannel::logindManager, LifecycleChannel::logindSession, LifecycleChannel::screenSaver}) {
        if (!wake_.isOpen()) {
            setStatus(channel, LifecycleChannelStatus::State::unavailable, "No wake-up descriptor could be made");
        } else {
            // Set before the thread exists, so that this state cannot overwrite what the thread
            // reports.
            setStatus(channel, LifecycleChannelStatus::State::connecting);
        }
    }
    if (!wake_.isOpen()) return;
    const int wake = wake_.get();
    // The closure owns the handler and both runners refer to it there, so it lives as long as they
    // do. `this` is used as well, so the source has to outlive the thread.
    thread_ = std::thread([this, wake, handler = std::move(handler)]() mutable {
        ThreadName::setForCurrentThread("vt-lifecycle");
        LifecycleBusRunner system(*this, handler, {LifecycleChannel::logindManager, LifecycleChannel::logindSession});
        LifecycleBusRunner session(*this, handler, {LifecycleChannel::screenSaver});
        // A bus that fails to open marks its own channels as unavailable and the other still runs.
        // If both fail, the loop waits on the wake descriptor alone until `stop`.
        if (system.open(connectSystemBus())) system.startLogind();
        if (session.open(connectSessionBus())) session.startScreenSaver();

        for (;;) {
            // Dispatching comes before polling: it sends and handles what is queued, and only then
            // are the events and timeouts asked for below up to date.
            system.process();
            session.process();
            // The wake descriptor has to stay the first entry, because `waits[0]` is what ends the
            // loop.
            std::vector<struct pollfd> waits{{wake, POLLIN, 0}};
            std::uint64_t earliest = UINT64_MAX;
            for (LifecycleBusRunner* runner : {&system, &session}) {
                if (!runner->isOpen()) continue;
                const int fd = SystemdBus::getFd(runner->bus());
                const int events = SystemdBus::getEvents(runner->bus());
                if (fd < 0 || events < 0) continue;
                waits.push_back({fd, static_cast<short>(events), 0});
                std::uint64_t until = UINT64_MAX;
                if (SystemdBus::getTimeout(runner->bus(), &until) >= 0 && until < earliest) earliest = until;
            }
            int timeout = -1;
            if (earliest != UINT64_MAX) {
                const std::uint64_t now = monotonicMicroseconds();
                // Rounded up to whole milliseconds so that poll does not return just before the
                // deadline: 1500 µs left gives (1500 + 999) / 1000 = 2 ms. The cap of 60 seconds
                // also keeps the value within an int; waking early merely repeats the loop.
                timeout = earliest <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((earliest - now + 999) / 1000, 60'000));
            }
            const int ready = ::poll(waits.data(), waits.size(), timeout);
            // An interrupted poll leaves `revents` at 0, so the loop goes round again; other
            // errors end the thread.
            if (ready < 0 && errno != EINTR) break;
            if (waits[0].revents != 0) break;
        }
        // Closed on this thread, which owns the connections.
    });
}

void DBusLifecycleSource::stop() {
    if (!thread_.joinable()) return;
    // A thread cannot join itself. Such a call changes nothing, so the thread runs on until `stop`
    // is called from another one.
    if (thread_.get_id() == std::this_thread::get_id()) return;  // from the handler: see the header
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    // The join comes before the descriptor is closed, since the thread polls it by number, and
    // before the statuses are set, so that no late update from the thread replaces `stopped`.
    thread_.join();
    wake_.reset();
    for (LifecycleChannel channel : {LifecycleChannel::logindManager, LifecycleChannel::logindSession, LifecycleChannel::screenSaver}) {
        setStatus(channel, LifecycleChannelStatus::State::stopped);
    }
}

}  // namespace vantle
