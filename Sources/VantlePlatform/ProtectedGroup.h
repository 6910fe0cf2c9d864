#pragma once

// The system group that only the installed app, command-line tool and custody broker hold. The
// kernel, not a check of /proc, keeps the person's other programs out: the app and the tool are
// setgid to it, the broker can only be run by it, the stores of secrets are reachable only
// through it, and a socket peer's group is what the kernel recorded when it connected.

#include <sys/types.h>

#include <optional>
#include <string>

namespace vantle::ProtectedGroup {

// The group's name: the build setting VANTLE_GROUP ("vantle"); the test build may replace it
// (TestHooks::groupOverride).
std::string name();
// Its id from the group database; nothing when the group does not exist.
std::optional<gid_t> id();
// Whether this process holds the group as its effective group (how the setgid app and tool and
// the broker they start hold it).
bool isHeldByThisProcess();

}  // namespace vantle::ProtectedGroup
