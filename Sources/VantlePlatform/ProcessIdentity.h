#pragma once

// What the kernel says of a process: which code it runs (/proc/<pid>/exe, the stand-in for
// asking the system which code a process is), who runs it, and which processes there are.

#include "VantlePlatform/FileStatus.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vantle::ProcessIdentity {

// The path of the executable the process runs; nothing when it cannot be read or when the file
// it was started from has been deleted or replaced (" (deleted)").
std::optional<std::string> executablePath(pid_t pid);
// The device and inode of the file the process runs (followed through /proc, so they are the
// running file's even when its path now names another file).
std::optional<FileStatus> executableStatus(pid_t pid);
// Whether the process has ended or has begun to end: gone, a zombie, or already torn down by the
// kernel far enough that its executable can no longer be read. Only meaningful for a child its
// caller has not reaped yet, whose pid cannot have been reused.
bool hasEnded(pid_t pid);
// Whether the kernel refuses to show which file the process runs: a process of the same user
// that made itself non-dumpable hides /proc/<pid>/exe from every caller but root.
bool executableIsHidden(pid_t pid);

// This process, its parent, and the user ids it runs with.
pid_t currentProcess() noexcept;
pid_t parentProcess() noexcept;
uid_t realUser() noexcept;
uid_t effectiveUser() noexcept;

// The real and effective user ids of a process (/proc/<pid>/status); nothing when they cannot
// be read.
struct ProcessUsers {
    uid_t real = 0;
    uid_t effective = 0;
};
std::optional<ProcessUsers> users(pid_t pid);

// The owner of /proc/<pid>, which is the process's effective user; nothing when the process is
// gone or cannot be looked at.
std::optional<uid_t> owner(pid_t pid);

// Every process of the system, by id, in the order /proc lists them. Throws SystemError when the
// list cannot be read to its end: a list cut short is a failure, not an answer.
std::vector<pid_t> allProcesses();

// Switches off core dumps of this process and attaching to it as the same user, so that neither
// can read what it holds. False when the kernel refuses.
bool makeNotDumpable() noexcept;

}  // namespace vantle::ProcessIdentity
