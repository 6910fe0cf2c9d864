#pragma once

// The first step of every run of the app executable: the inherited environment is thrown away
// (its values wiped from the process's memory) and a small fixed environment derived from the
// user account takes its place. Parents of this process (an AI agent among them) choose their
// own environment, so none of their variables is trusted.

#include "VantlePlatform/Files/UserFolders.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::EnvironmentScrubber {

// What the scrub takes from the user database.
struct AccountRecord {
    std::string loginName;
    std::string homeDirectory;
    uid_t uid = 0;
};

// One variable of the rebuilt environment, in the order it is set.
using Variable = std::pair<std::string, std::string>;

// The fixed search path for a home folder: its ~/.local/bin first, then the system folders. The
// home text is used unchanged (a trailing "/" gives a doubled slash).
std::string fixedPath(std::string_view homeDirectory);

// True for an agent-socket value that may be carried over: begins with "/", at most 1024
// bytes, no line feed and no carriage return.
bool isSafeAbsoluteValue(std::string_view value);

// The rebuilt environment as a pure function of the inherited entries ("NAME=value") and the
// account: HOME, LC_ALL, LOGNAME, NO_COLOR, PATH, TMPDIR, USER, then SSH_AUTH_SOCK when it was
// safe, then the session variables a window or the session bus needs (DISPLAY,
// WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS), each only when its
// inherited value has the shape such a value must have. Nothing else is carried over.
std::vector<Variable> rebuiltEnvironment(const std::vector<std::string>& inherited, const AccountRecord& account);

// The account of the real user from the user database, or nothing when it has no login name
// or no absolute home folder.
std::optional<AccountRecord> currentAccount();

// Replaces the whole process environment with rebuiltEnvironment of the current one. Must run
// before any other thread exists and before anything reads the environment. When the account
// cannot be looked up the process ends at once with status 78 and a line on standard error;
// it never goes on with the inherited environment.
void scrub();

}  // namespace vantle::EnvironmentScrubber
