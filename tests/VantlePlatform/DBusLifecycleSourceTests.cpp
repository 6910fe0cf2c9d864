// The D-Bus lifecycle source against real private dbus-daemons: one stands in for the system bus
// (with a stand-in logind on it), one for this user's session bus (with a stand-in screen saver),
// both reached through the test build's seams for the bus locations.

#include "VantlePlatform/Session/DBusLifecycleSource.h"

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path dbusDaemon = "/usr/bin/dbus-daemon";
const std::filesystem::path dbusSend = "/usr/bin/dbus-send";
constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";

// Checks the condition before it looks at the clock, so one that already holds returns at once
// without sleeping. A condition that is running is not interrupted, so a slow one can stretch the
// wait past `within`. False means the time ran out, and the caller has to assert on it.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds within = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A private message bus at a socket path, ended with the test.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& socket) : socket_(socket) {
        ChildProcessOptions options;
        options.executable = dbusDaemon;
        // The `--session` configuration also serves the bus that stands in for the system bus,
        // because its policy lets an ordinary user own a name such as org.freedesktop.login1.
        // `--nofork` keeps the daemon itself as the child, so ending `process_` ends the bus.
        options.arguments = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()};
        options.environment = {"PATH=/usr/bin:/bin"};
        process_.emplace(ChildProcess::spawn(options));
        // The socket file appears when the daemon binds it, a moment before it listens: ready is
        // when a client completes the bus handshake, not when the file exists.
        ready_ = waitFor([&] { return std::filesystem::exists(socket_) && accepts(); });
    }
    // Asks the daemon to end and bounds the wait for it to 5000 ms. Resetting the optional that
    // holds a PrivateBus is therefore how a test takes a bus away midway.
    ~PrivateBus() {
        if (process_) {
            process_->terminate();
            process_->waitOrForceEnd(5000ms);
        }
    }
    // Settled once in the constructor: false means the polling there gave up after waitFor's
    // default 10 s. It does not follow a daemon that ends later.
    bool ready() const { return ready_; }
    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    // Each attempt uses a fresh client and releases it on success and failure alike, so repeated
    // polling leaves no connections behind on the daemon.
    bool accepts() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return false;
        const bool connected =
            sd_bus_set_address(bus, address().c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
        sd_bus_flush_close_unref(bus);
        return connected;
    }

    std::filesystem::path socket_;
    std::optional<ChildProcess> process_;
    bool ready_ = false;
};

// A service on a bus that owns a well-known name, answers logind's GetSession and the session's
// properties, and emits what the test asks for, all on its own thread (sd-bus is single-threaded).
class StandInService {
public:
    StandInService(const std::string& address, const char* name) {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) return;
        // Stored before the first step that can fail after creation, so the destructor releases
        // the connection on the early returns as well.
        bus_ = bus;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) return;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", managerTable, this) < 0)
            return;
        if (sd_bus_add_object_vtable(bus_, nullptr, sessionPath, "org.freedesktop.login1.Session", sessionTable, this) < 0) return;
        // With flags 0 the request fails if the name already has an owner, instead of queueing for
        // it, so `ok()` means this service really holds the name.
        if (sd_bus_request_name(bus_, name, 0) < 0) return;
        ok_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    // The thread must be joined before the connection is released, since loop() uses it until its
    // last pass. It sees the flag after its current wait, about 20 ms at most when idle. After an
    // early return in the constructor there is no thread to join.
    ~StandInService() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }

    // Runs the emission on the service's thread and waits until it has been sent.
    void emit(std::function<void(sd_bus*)> emission) {
        // Commands run in queue order, so `sent_` reaching this call's ticket means this very
        // emission is out: after three earlier ones the ticket is 4, and the wait ends when
        // `sent_` is 4. The wait releases the mutex, which loop() needs to fetch the command, and
        // lasts 5 s at most. Calling this from the service's own thread would make it wait for
        // itself.
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = ++queued_;
        commands_.push_back(std::move(emission));
        done_.wait_for(lock, 5s, [&] { return sent_ >= ticket; });
    }
    void signal(const char* path, const char* interface, const char* member, std::optional<bool> flag = std::nullopt) {
        // The capture copies the pointers, not the text, so callers pass strings that outlive the
        // emission, as the literals here do. Without a flag the signal has an empty signature, as
        // for Lock. With one it carries a single boolean, which sd-bus takes as an int through its
        // variable arguments.
        emit([=](sd_bus* bus) {
            if (flag)
                sd_bus_emit_signal(bus, path, interface, member, "b", static_cast<int>(*flag));
            else
                sd_bus_emit_signal(bus, path, interface, member, "");
        });
    }
    // PropertiesChanged of the session: changed booleans and invalidated names.
    void sessionProperties(const char* path, std::vector<std::pair<std::string, bool>> changed, std::vector<std::string> invalidated) {
        // Builds the signature `sa{sv}as`. For changed {Active: false} and nothing invalidated,
        // the message holds the interface name, a dictionary with one entry and an empty array.
        // Both arrays are opened and closed even when empty, because a receiver reads all three
        // arguments.
        emit([=](sd_bus* bus) {
            sd_bus_message* m = nullptr;
            sd_bus_message_new_signal(bus, &m, path, "org.freedesktop.DBus.Properties", "PropertiesChanged");
            sd_bus_message_append(m, "s", "org.freedesktop.login1.Session");
            sd_bus_message_open_container(m, 'a', "{sv}");
            // Each entry takes three values: the name, the variant's type "b", and the boolean as
            // an int.
            for (const auto& [name, value] : changed) sd_bus_message_append(m, "{sv}", name.c_str(), "b", static_cast<int>(value));
            sd_bus_message_close_container(m);
            sd_bus_message_open_container(m, 'a', "s");
            for (const auto& name : invalidated) sd_bus_message_append(m, "s", name.c_str());
            sd_bus_message_close_container(m);
            sd_bus_send(bus, m, nullptr);
            sd_bus_message_unref(m);
        });
    }

    // Written by the test's thread and read by the service's thread in getActive(), hence atomic.
    std::atomic<bool> active{true};
    // Has to be set before the source starts, so that its first GetSession already gets the
    // refusal.
    std::atomic<bool> refusesSession{false};
    // The unique bus name of the last client that called GetSession, or empty if none has. A test
    // uses it to address the source directly.
    std::string caller() {
        std::lock_guard lock(mutex_);
        return caller_;
    }

private:
    void loop() {
        while (!stopping_) {
            // Handles all pending calls before any command. The mutex is not held here, which
            // matters because getSession() runs inside this call and locks it.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            std::deque<std::function<void(sd_bus*)>> commands;
            {
                std::lock_guard lock(mutex_);
                // Taking the whole queue in one swap keeps the mutex free while the commands run,
                // so the test's thread can queue more in the meantime.
                commands.swap(commands_);
            }
            for (auto& command : commands) {
                command(bus_);
                // Flushed before the count goes up, so emit() does not return while the signal
                // still sits in the connection's outgoing buffer.
                sd_bus_flush(bus_);
                std::lock_guard lock(mutex_);
                ++sent_;
                done_.notify_all();
            }
            // In microseconds: 20 ms. Queueing a command does not wake this wait, so an emission
            // can start up to about that much later, and so can the reaction to `stopping_`.
            sd_bus_wait(bus_, 20'000);
        }
    }
    // The userdata is the `this` given when the table was registered. The session id in the call
    // is not read, so any id gets the same session path. The caller is noted even when the call is
    // then refused.
    static int getSession(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        auto& self = *static_cast<StandInService*>(userdata);
        {
            std::lock_guard lock(self.mutex_);
            // Copied into a string because the returned pointer belongs to the message, which does
            // not outlive the call.
            self.caller_ = sd_bus_message_get_sender(call);
        }
        // sd_bus_error_set returns a negative errno, which makes sd-bus answer with this error
        // instead of a reply.
        if (self.refusesSession) return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID", "no session");
        return sd_bus_reply_method_return(call, "o", sessionPath);
    }
    // Runs when a client reads Active, which is how the source can learn the value after a signal
    // that only invalidates the name.
    static int getActive(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<int>(static_cast<StandInService*>(userdata)->active.load()));
    }
    static const sd_bus_vtable managerTable[];
    static const sd_bus_vtable sessionTable[];

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    // Started in the constructor's body, when the members declared below it already exist, and
    // joined in the destructor before they are destroyed.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::function<void(sd_bus*)>> commands_;
    // `queued_`, `sent_`, `commands_` and `caller_` are shared by the two threads and are touched
    // only with `mutex_` held.
    std::uint64_t queued_ = 0;
    std::uint64_t sent_ = 0;
    std::string caller_;
};

// The UNPRIVILEGED flag leaves out sd-bus's own check of the caller's privileges for this method.
const sd_bus_vtable StandInService::managerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSession", "s", "o", StandInService::getSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// Offset 0 hands getActive() the registered `this` unchanged. Changes are not announced from here:
// a test sends them itself through sessionProperties().
const sd_bus_vtable StandInService::sessionTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Active", "b", StandInService::getActive, 0, 0),
    SD_BUS_VTABLE_END,
};

// What the handler received, in order.
class Received {
public:
    // The returned handler keeps a pointer to this object, so the object must outlive the source
    // that calls it. It locks because the source may call from another thread than the one that
    // reads.
    LifecycleSource::Handler handler() {
        return [this](SessionLifecycleEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            arrived_.notify_all();
        };
    }
    // Takes the oldest event. One that arrived earlier is returned without waiting, and nullopt
    // means none came in time, which compares unequal to any expected event.
    std::optional<SessionLifecycleEvent> next(std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, within, [&] { return !events_.empty(); })) return std::nullopt;
        SessionLifecycleEvent event = events_.front();
        events_.pop_front();
        return event;
    }
    // Counts the events not yet taken by next(), not all that ever arrived. Zero after a next()
    // shows that nothing extra is queued.
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<SessionLifecycleEvent> events_;
};

class DBusLifecycleSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The user's bus goes to `run/<uid>/bus` below the test's folder. Both overrides are set
        // before a source exists, so it never looks at the machine's real buses.
        runtimeRoot = folder / "run";
        userFolder = runtimeRoot / std::to_string(::getuid());
        std::filesystem::create_directories(userFolder);
        ::chmod(userFolder.c_str(), 0700);
        TestHooks::setSystemBusSocketOverride(folder / "system_bus_socket");
        TestHooks::setUserRuntimeRootOverride(runtimeRoot);
    }
    void TearDown() override {
        // The source goes first, while the buses it is connected to still run, and each service
        // goes before its bus. The overrides are static settings that would otherwise reach the
        // next test, so they are cleared last.
        source.reset();
        logind.reset();
        screenSaver.reset();
        systemBus.reset();
        sessionBus.reset();
        TestHooks::setSystemBusSocketOverride(std::nullopt);
        TestHooks::setUserRuntimeRootOverride(std::nullopt);
    }

    // Both buses with their stand-in services; false (the test skips) without dbus-daemon.
    bool startBuses() {
        if (!ChildProcess::canExecute(dbusDaemon)) return false;
        systemBus.emplace(folder / "system_bus_socket");
        sessionBus.emplace(userFolder / "bus");
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(systemBus->ready() && sessionBus->ready());
        logind.emplace(systemBus->address(), "org.freedesktop.login1");
        screenSaver.emplace(sessionBus->address(), "org.freedesktop.ScreenSaver");
        EXPECT_TRUE(logind->ok() && screenSaver->ok());
        return true;
    }
    void startSource() {
        source.emplace();
        source->start(received.handler());
    }
    // Starting the source does not mean it is subscribed yet, and a bus does not keep a broadcast
    // signal for later subscribers. Tests wait here so that their signals are not missed.
    bool listening(LifecycleChannel channel) {
        return waitFor([&] { return source->status(channel).state == LifecycleChannelStatus::State::listening; });
    }
    // Besides testing sleep itself, this serves as a marker: once its event arrives, signals sent
    // earlier on the same bus have had their turn.
    void sendSleep() { logind->signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true); }

    // Short: a socket path holds at most 107 bytes.
    const vantle::testing::TemporaryFolder temporary{"vt-bus", "/tmp"};
    const std::filesystem::path folder = temporary.path();
    std::filesystem::path runtimeRoot, userFolder;
    // Optionals, so that SetUp can prepare the folders first and a test can drop one bus or
    // service while the rest keep running.
    std::optional<PrivateBus> systemBus, sessionBus;
    std::optional<StandInService> logind, screenSaver;
    Received received;
    std::optional<DBusLifecycleSource> source;
};

TEST_F(DBusLifecycleSourceTest, EachLogindAndScreenSaverSignalThatEndsAccessReachesTheHandler) {
    if (!startBuses()) GTEST_SKIP() << "dbus-daemon is not installed: no private bus to test against";
    startSource();
    ASSERT_TRUE(listening(LifecycleChannel::logindManager));
    ASSERT_TRUE(listening(LifecycleChannel::logindSession));
    ASSERT_TRUE(listening(LifecycleChannel::screenSaver));

    struct Case {
        const char* situation;
        std::function<void()> emit;
        std::optional<SessionLifecycleEvent> expected;  // nothing: the signal must be ignored
        // Chooses the bus for the marker signal. Order holds only within one bus, so a marker on
        // the other could overtake the signal under test.
        bool sessionBusCase = false;
    };
    const char* manager = "org.freedesktop.login1.Manager";
    const char* session = "org.freedesktop.login1.Session";
    const Case cases[] = {
        {"sleep starts", [&] { logind->signal("/org/freedesktop/login1", manager, "PrepareForSleep", true); },
         SessionLifecycleEvent::preparingForSleep},
        {"waking up", [&] { logind->signal("/org/freedesktop/login1", manager, "PrepareForSleep", false); }, std::nullopt},
        {"shutdown starts", [&] { logind->signal("/org/freedesktop/login1", manager, "PrepareForShutdown", true); },
         SessionLifecycleEvent::preparingForShutdown},
        {"shutdown called off", [&] { logind->signal("/org/freedesktop/login1", manager, "PrepareForShutdown", false); }, std::nullopt},
        {"this session locks", [&] { logind->signal(sessionPath, session, "Lock"); }, SessionLifecycleEvent::sessionLocked},
        {"another session locks", [&] { logind->signal("/org/freedesktop/login1/session/_32", session, "Lock"); }, std::nullopt},
        {"session becomes inactive",
         [&] {
             logind->sessionProperties(sessionPath, {{"Active", false}}, {});
         },
         SessionLifecycleEvent::sessionInactive},
        {"session becomes active",
         [&] {
             logind->sessionProperties(sessionPath, {{"Active", true}}, {});
         },
         std::nullopt},
        {"locked hint set",
         [&] {
             // IdleHint changes in the same message, and only LockedHint may yield an event.
             logind->sessionProperties(sessionPath, {{"IdleHint", true}, {"LockedHint", true}}, {});
         },
         SessionLifecycleEvent::sessionLocked},
        {"another session becomes inactive",
         [&] {
             logind->sessionProperties("/org/freedesktop/login1/session/_32", {{"Active", false}}, {});
         },
         std::nullopt},
        {"Active invalidated, now false",
         [&] {
             // Set before the signal, which carries only the name: the source has to read the
             // property back to find that it is now false.
             logind->active = false;
             logind->sessionProperties(sessionPath, {}, {"Active"});
         },
         SessionLifecycleEvent::sessionInactive},
        {"Active invalidated, still true",
         [&] {
             logind->active = true;
             logind->sessionProperties(sessionPath, {}, {"Active"});
         },
         std::nullopt},
        {"screen saver starts", [&] { screenSaver->signal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true); },
         SessionLifecycleEvent::screenSaverActive, true},
        {"screen saver ends", [&] { screenSaver->signal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", false); },
         std::nullopt, true},
    };
    // Each case takes exactly one event, so a surplus one shifts the next. If "waking up" wrongly
    // gave preparingForSleep, the marker's check would still pass, but "shutdown starts" would
    // then receive the leftover and fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        c.emit();
        if (c.expected) {
            EXPECT_EQ(received.next(), c.expected);
        } else {
            // A signal that counts, sent after it on the same bus, arrives first.
            if (c.sessionBusCase) {
                screenSaver->signal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true);
                EXPECT_EQ(received.next(), SessionLifecycleEvent::screenSaverActive);
            } else {
                sendSleep();
                EXPECT_EQ(received.next(), SessionLifecycleEvent::preparingForSleep);
            }
        }
    }
    source->stop();
    sendSleep();
    // A stopped source cannot confirm a marker, so a fixed pause has to give a stray event time to
    // show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.count(), 0u);
    EXPECT_EQ(source->status(LifecycleChannel::logindManager).state, LifecycleChannelStatus::State::stopped);
}

TEST_F(DBusLifecycleSourceTest, SignalsFromAnyoneButTheServicesOwnerAreIgnored) {
    if (!startBuses()) GTEST_SKIP() << "dbus-daemon is not installed: no private bus to test against";
    if (!ChildProcess::canExecute(dbusSend)) GTEST_SKIP() << "dbus-send is not installed";
    startSource();
    ASSERT_TRUE(listening(LifecycleChannel::logindSession));
    // Known only because the source has called GetSession by the time its session channel listens.
    const std::string source_name = logind->caller();
    ASSERT_FALSE(source_name.empty());

    // Another client of the bus sends logind's signals, broadcast and straight to the source;
    // a forged NameOwnerChanged must not hand it logind's place either.
    auto send = [&](std::vector<std::string> arguments) {
        ChildProcessOptions options;
        options.executable = dbusSend;
        options.arguments = {"--bus=" + systemBus->address(), "--type=signal"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = {"PATH=/usr/bin:/bin"};
        // run() waits for dbus-send to end, so each of these signals is sent before the marker
        // below.
        EXPECT_EQ(ChildProcess::run(options, {}, 10s).status.code, 0);
    };
    send({"/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForShutdown", "boolean:true"});
    // A message with a destination is delivered whatever match rules the receiver has set, so here
    // only the source's own check of the sender can turn it down.
    send({"--dest=" + source_name, "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForShutdown", "boolean:true"});
    send({"--dest=" + source_name, sessionPath, "org.freedesktop.login1.Session.Lock"});
    send({"--dest=" + source_name, "/org/freedesktop/DBus", "org.freedesktop.DBus.NameOwnerChanged", "string:org.freedesktop.login1",
          "string:", "string:" + source_name});
    sendSleep();
    // Had one of the earlier signals been accepted, its event would be first in the queue and this
    // would see a shutdown or a lock instead.
    EXPECT_EQ(received.next(), SessionLifecycleEvent::preparingForSleep);
    EXPECT_EQ(received.count(), 0u);
}

TEST_F(DBusLifecycleSourceTest, WithoutBusesEveryChannelIsUnavailableAndSaysWhy) {
    // Nothing listens at either place.
    startSource();
    for (LifecycleChannel channel : {LifecycleChannel::logindManager, LifecycleChannel::logindSession, LifecycleChannel::screenSaver}) {
        ASSERT_TRUE(waitFor([&] { return source->status(channel).state == LifecycleChannelStatus::State::unavailable; }));
    }
    // Both logind channels depend on the one system bus, so they report the same problem.
    EXPECT_EQ(source->status(LifecycleChannel::logindManager).problem, "The system bus is not running");
    EXPECT_EQ(source->status(LifecycleChannel::logindSession).problem, "The system bus is not running");
    EXPECT_EQ(source->status(LifecycleChannel::screenSaver).problem, "The session bus of this user is not available");
    source->stop();
    EXPECT_EQ(received.count(), 0u);
}

TEST_F(DBusLifecycleSourceTest, ASessionBusInAnUnsoundRuntimeFolderIsNotUsed) {
    if (!startBuses()) GTEST_SKIP() << "dbus-daemon is not installed: no private bus to test against";
    ::chmod(userFolder.c_str(), 0770);  // others of the group could have put their own bus there
    startSource();
    ASSERT_TRUE(waitFor([&] { return source->status(LifecycleChannel::screenSaver).state == LifecycleChannelStatus::State::unavailable; }));
    EXPECT_EQ(source->status(LifecycleChannel::screenSaver).problem, "The session bus of this user is not available");
    // The folder's mode concerns the session bus alone, so the channels on the system bus must
    // still come up.
    EXPECT_TRUE(listening(LifecycleChannel::logindManager));
}

TEST_F(DBusLifecycleSourceTest, NoSessionForThisUserLeavesSleepAndShutdownListening) {
    if (!startBuses()) GTEST_SKIP() << "dbus-daemon is not installed: no private bus to test against";
    logind->refusesSession = true;
    startSource();
    ASSERT_TRUE(listening(LifecycleChannel::logindManager));
    ASSERT_TRUE(
        waitFor([&] { return source->status(LifecycleChannel::logindSession).state == LifecycleChannelStatus::State::unavailable; }));
    // The name in brackets is the error that getSession() set, so the source passes on the
    // service's own reason.
    EXPECT_EQ(source->status(LifecycleChannel::logindSession).problem,
              "logind knows no session of this user (org.freedesktop.login1.NoSessionForPID)");
    sendSleep();
    EXPECT_EQ(received.next(), SessionLifecycleEvent::preparingForSleep);
}

TEST_F(DBusLifecycleSourceTest, ABusThatGoesAwayMakesItsChannelsUnavailable) {
    if (!startBuses()) GTEST_SKIP() << "dbus-daemon is not installed: no private bus to test against";
    startSource();
    ASSERT_TRUE(listening(LifecycleChannel::screenSaver));
    // The service leaves while its bus still runs. Ending the daemon then closes the source's
    // connection from the other side.
    screenSaver.reset();
    sessionBus.reset();
    ASSERT_TRUE(waitFor([&] { return source->status(LifecycleChannel::screenSaver).state == LifecycleChannelStatus::State::unavailable; }));
    EXPECT_EQ(source->status(LifecycleChannel::screenSaver).problem, "The bus closed the connection");
    sendSleep();
    EXPECT_EQ(received.next(), SessionLifecycleEvent::preparingForSleep);
}

}  // namespace
