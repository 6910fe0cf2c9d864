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
// Whether ids the kernel recorded of a process (its user and its effective group) show it running
// as this process's real user with the group held. Only the installed setgid app and tool, and the
// custody broker they start, can hold the group, so such a process runs installed code. False
// when the group does not exist.
bool isHeldBy(uid_t user, gid_t effectiveGroup);
// Whether the process at the other end of a connected Unix socket runs as this process's real
// user and holds the group as its effective group, as the kernel recorded it when the
// connection was made (SO_PEERCRED). The peer cannot forge that record, and neither an exec in
// the peer nor handing the descriptor to another process changes it. False when the group does
// not exist or the kernel does not say.
bool isHeldByPeer(int connection);

}  // namespace vantle::ProtectedGroup
