#pragma once

// The environment the tool gives the app it starts. Nothing of the tool's own environment is
// passed on as it is: an agent chooses that environment, so the child gets a fixed set built
// from the user database, plus the window-session variables that survive a shape check.

#include "VantlePlatform/UserFolders.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::LaneEnvironment {

struct Account {
    std::string home;      // from the user database (the test build's home override wins)
    std::string userName;  // from the user database
    uid_t uid = 0;
};

// The account of the process's real user, or nothing when the user database has no login name
// or no absolute home for it.
std::optional<Account> currentAccount();

// Exactly HOME, LC_ALL, LOGNAME, PATH, TMPDIR and USER, as "NAME=value" entries.
std::vector<std::string> sanitizedEnvironment(const std::string& home, const std::string& user);

// The session variables a window or the session bus needs (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY,
// XDG_RUNTIME_DIR when it is /run/user/<uid>, DBUS_SESSION_BUS_ADDRESS), taken from `inherited`
// ("NAME=value" entries, the first of a name counting) only in the shape such a value has.
std::vector<std::string> sessionVariables(const std::vector<std::string>& inherited, uid_t uid);
// The same over the tool's own environment.
std::vector<std::string> sessionVariables(uid_t uid);

// The child's whole environment: the six variables, the session variables, and in the test
// build the home and installed-app overrides so the child sees the same test world.
std::vector<std::string> childEnvironment(const Account& account);

}  // namespace vantle::LaneEnvironment
