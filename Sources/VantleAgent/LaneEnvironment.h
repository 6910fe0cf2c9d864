#pragma once

// The environment the tool gives the app it starts. Nothing of the tool's own environment is
// passed on: an agent chooses that environment, so the child gets a fixed set. HOME, LOGNAME and
// USER are left out: the app rebuilds them from the user database as its first step, whatever it
// inherits, so the tool need not read that database for them (a read the app makes anyway). The
// window and session-bus variables stay behind too, so a lane can never be pointed at a display
// or a bus its caller picked. A lane that must show the person a window (the device owner's
// password dialog) takes them from the person's user manager instead, as the app the tool wakes
// does.
// decision PLT-09

#include "VantlePlatform/Files/UserFolders.h"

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

// Exactly LC_ALL, PATH and TMPDIR, as "NAME=value" entries.
std::vector<std::string> sanitizedEnvironment();

// Whether the lane gets the desktop session's display and session bus.
enum class Display { none, fromUserManager };

// The child's whole environment: the three variables; with Display::fromUserManager the display
// and session-bus variables of the person's user manager (UserServiceManager::sessionVariables),
// none when there is no manager; and in the test build the test world's overrides so the child
// sees the same test world.
std::vector<std::string> childEnvironment(Display display = Display::none);

// Whether the environment names a display: a non-empty DISPLAY or WAYLAND_DISPLAY entry.
bool holdsDisplay(const std::vector<std::string>& environment);

// What a lane that must show a window says when the person's user manager gives it no display:
// what is missing in fact; the lane adds what to do instead.
inline constexpr std::string_view noSessionDisplaySentence =
    "No desktop session of this user holds a display: this login's user manager has none to give Vantle's windows, and a "
    "terminal's own DISPLAY is never used for them";

}  // namespace vantle::LaneEnvironment
