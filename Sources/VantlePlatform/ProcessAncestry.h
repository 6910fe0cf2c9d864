#pragma once

// Walking up the process tree, for naming who asked: a process's parent and its short command
// name, as /proc/<pid>/stat tells them. Names are for audit records only, never for trust.

#include <sys/types.h>

#include <optional>
#include <string>

namespace vantle::ProcessAncestry {

// The parent of a process, or nothing when its record cannot be read.
std::optional<pid_t> parentOf(pid_t pid);
// The process's command name (at most 15 bytes, as the kernel keeps it), or nothing.
std::optional<std::string> nameOf(pid_t pid);

}  // namespace vantle::ProcessAncestry
