#pragma once

// The SHA-256 of an installed executable, computed once per installed file rather than once per
// check. The running-code checks (the broker's check of the app, the app's and the tool's checks
// of each other, the app's check of the broker before it starts it) all hash whole executables;
// without this each read of a credential hashed megabytes of code that had not changed.
//
// A digest is kept only for a file that the user's programs cannot change: a regular file owned
// by root that neither its group nor others may write, checked by a user other than root. It is keyed by everything the kernel
// changes when such a file is replaced or rewritten: device, inode, size, modification time and
// status change time (in nanoseconds). Any difference is a miss and the file is hashed again, so
// the digest given is always the digest of the file as it is now. A file the user owns, or may
// write, is hashed every time: its owner could rewrite it within one tick of the file clock.
//
// Digests are kept in two places: this process's memory, and the item store under the protected
// state root (KeychainItems, service `digestService`), which only the installed app, tool and
// broker can reach and so only they can write; the person's other programs can neither read nor
// plant an entry. A process that cannot reach the store (not installed, not holding the group)
// keeps digests in memory only. The store is never required: any failure of it only costs a hash.

#include <optional>
#include <string>
#include <string_view>

namespace vantle::ExecutableDigests {

inline constexpr std::string_view digestService = "vantle.code-digests";

// The lower-case hex SHA-256 of the whole file open as fd, read from its start. Nothing when it
// cannot be read whole, or when its status changed while it was read. Moves the file offset.
std::optional<std::string> sha256Hex(int fd);

}  // namespace vantle::ExecutableDigests
