#pragma once

// What the kernel says a process runs: /proc/<pid>/exe, the stand-in for asking the system
// which code a process is.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace vantle::ProcessIdentity {

// The path of the executable the process runs; nothing when it cannot be read or when the file
// it was started from has been deleted or replaced (" (deleted)").
std::optional<std::string> executablePath(pid_t pid);
// The device and inode of the file the process runs (followed through /proc, so they are the
// running file's even when its path now names another file).
std::optional<struct stat> executableStatus(pid_t pid);
// Whether the process has ended or has begun to end: gone, a zombie, or already torn down by the
// kernel far enough that its executable can no longer be read. Only meaningful for a child its
// caller has not reaped yet, whose pid cannot have been reused.
bool hasEnded(pid_t pid);
// Whether the kernel refuses to show which file the process runs: a process of the same user
// that made itself non-dumpable hides /proc/<pid>/exe from every caller but root.
bool executableIsHidden(pid_t pid);

}  // namespace vantle::ProcessIdentity
