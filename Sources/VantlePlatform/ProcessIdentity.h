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

}  // namespace vantle::ProcessIdentity
