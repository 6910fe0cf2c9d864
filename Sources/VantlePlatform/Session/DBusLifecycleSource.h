#pragma once

// The desktop session's lifecycle events as D-Bus carries them:
//   - on the system bus, from logind (org.freedesktop.login1): PrepareForSleep(true) and
//     PrepareForShutdown(true) of the manager; Lock of this process's session, and that session's
//     Active property turning false or its LockedHint turning true (PropertiesChanged);
//   - on the session bus, from the screen saver (org.freedesktop.ScreenSaver): ActiveChanged(true).
//
// Both buses are found where the system puts them, never through the environment: the system
// bus at /run/dbus/system_bus_socket, the session bus at /run/user/<real uid>/bus, which must be
// a socket owned by that uid in a sound runtime folder and answered by a daemon of that uid
// (SO_PEERCRED). A setgid process ignores DBUS_SESSION_BUS_ADDRESS anyway, and a caller must not
// be able to point the app at a bus of its choosing.
//
// A signal counts only when its sender is the current owner of the service's well-known name,
// as the bus itself reports it (GetNameOwner and NameOwnerChanged from org.freedesktop.DBus):
// any client may send a signal straight to this connection, and the library's own match would
// let it through.
//
// Everything runs on one thread of the source's own, which connects, installs the matches and
// then waits on both connections and a wake-up descriptor, so stop() returns promptly even when
// a bus hangs. Where a bus or service cannot be reached, its channel reports why and delivers
// nothing; nothing is retried.

#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Session/SessionLifecycle.h"

#include <mutex>
#include <string>
#include <thread>

namespace vantle {

// The three independent ways events arrive.
enum class LifecycleChannel {
    logindManager,  // sleep and shutdown, system bus
    logindSession,  // lock, inactivity and locked hint of this process's session, system bus
    screenSaver,    // the screen saver, session bus
};

struct LifecycleChannelStatus {
    enum class State { notStarted, connecting, listening, unavailable, stopped };
    State state = State::notStarted;
    std::string problem;  // why, when unavailable
};

class DBusLifecycleSource final : public LifecycleSource {
public:
    DBusLifecycleSource();
    ~DBusLifecycleSource() override;  // stops
    DBusLifecycleSource(const DBusLifecycleSource&) = delete;
    DBusLifecycleSource& operator=(const DBusLifecycleSource&) = delete;

    // Starts the source's thread, which connects and delivers events to the handler until stop().
    // Returns at once; a second start() while running does nothing. The handler must not call stop().
    void start(Handler handler) override;
    // Ends the thread and closes both connections; no event is delivered after it returns.
    void stop() override;

    LifecycleChannelStatus status(LifecycleChannel channel) const;

private:
    friend class LifecycleBusRunner;
    void setStatus(LifecycleChannel channel, LifecycleChannelStatus::State state, std::string problem = {});

    mutable std::mutex mutex_;
    LifecycleChannelStatus statuses_[3];
    FileDescriptor wake_;
    std::thread thread_;
};

}  // namespace vantle
