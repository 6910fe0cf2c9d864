#pragma once

// The two message buses the app talks to, reached only where the system puts them: the system
// bus at its fixed socket (root's; the test build may move it, TestHooks::systemBusSocketOverride)
// and this user's session bus in the runtime folder /run/user/<uid>, which must be sound
// (UserServiceManager::runtimeFolder) and served by this user. DBUS_SESSION_BUS_ADDRESS and
// DBUS_SYSTEM_BUS_ADDRESS are never read: whoever starts the process chooses them.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <string>

namespace vantle::BusSockets {

// A connected socket that passed its checks, before the D-Bus handshake; or, without one, the
// sentence that says why. `notRunning` tells a bus that is not there at all (no socket at its
// place, or nobody listening on it) from one that is there and refused or failed the connection.
struct Connected {
    FileDescriptor socket;
    std::string problem;
    bool notRunning = false;
};

Connected connectSystemBus();
Connected connectSessionBus();

}  // namespace vantle::BusSockets
