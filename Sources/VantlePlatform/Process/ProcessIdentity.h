#pragma once

// What the kernel says of a process: which code it runs (/proc/<pid>/exe, the stand-in for
// asking the system which code a process is), who runs it, and which processes there are.

#include "VantlePlatform/Files/FileStatus.h"

#include <sys/types.h>

#include <cstdint>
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
// When the process started, in clock ticks after boot (/proc/<pid>/stat, readable for every
// process): with its pid, a name for one process that a later process given the same pid does
// not share. Nothing when no process has that pid or it has ended.
std::optional<std::uint64_t> startTime(pid_t pid);
// Asks the process to quit as the desktop does (SIGTERM), through a pidfd opened first and checked
// to run `expectedExecutable`, so that a pid reused meanwhile is never signalled. False when the
// process is gone, runs another executable or cannot be signalled.
bool askToQuit(pid_t pid, const std::string& expectedExecutable);
// Whether the kernel refuses to show which file the process runs: a process of the same user
// that made itself non-dumpable hides /proc/<pid>/exe from every caller but root.
bool executableIsHidden(pid_t pid);

// This process, its parent, and the user ids it runs with.
pid_t currentProcess() noexcept;
pid_t parentProcess() noexcept;
uid_t realUser() noexcept;
uid_t effectiveUser() noexcept;
// Whether this process runs in the C library's secure-execution mode (the kernel's AT_SECURE: a
// set-group-ID start), where libraries such as libdbus ignore what the environment names.
bool runsInSecureExecution() noexcept;

// The real and effective user ids and the real, effective and saved group ids of a process, as the kernel keeps them. They come
// from /proc/<pid>/status, which the kernel shows for every process, also one that hides its
// executable from its own user (a setgid program, which is not dumpable). A pid names the process
// only while it cannot be reused: the caller's own unreaped child, or its parent while
// parentProcess() stays the same.
struct ProcessCredentials {
    uid_t realUser = 0;
    uid_t effectiveUser = 0;
    gid_t realGroup = 0;
    gid_t effectiveGroup = 0;
    gid_t savedGroup = 0;
    friend bool operator==(const ProcessCredentials&, const ProcessCredentials&) = default;
};
// Nothing when the process is gone or its record is not whole: exactly one "Uid:" and one "Gid:"
// line, each with its four ids.
std::optional<ProcessCredentials> credentials(pid_t pid);

// The owner of /proc/<pid>, which is the process's effective user; nothing when the process is
// gone or cannot be looked at.
std::optional<uid_t> owner(pid_t pid);

// A small file of /proc/<pid>/ (`name`: "stat", "status", "cmdline" …) read whole, by plain reads
// that never throw. Nothing when the process is gone, also when it ends between the open and the
// read (which then fails with ESRCH), on any other failure, or past `limit` bytes.
std::optional<std::string> processFile(pid_t pid, const char* name, std::size_t limit);

// The parent of a process ("PPid:" of /proc/<pid>/status); nothing when the process is gone or
// its record cannot be read. 0 for a process whose parent lies outside its namespace.
std::optional<pid_t> parentOf(pid_t pid);
// The kernel's short name of the process (/proc/<pid>/comm, at most 15 bytes), shown also for a
// process that hides its executable; nothing when the process is gone.
std::optional<std::string> commandName(pid_t pid);

// Every process of the system, by id, in the order /proc lists them. Throws SystemError when the
// list cannot be read to its end: a list cut short is a failure, not an answer.
std::vector<pid_t> allProcesses();

// Switches off core dumps of this process and attaching to it as the same user, so that neither
// can read what it holds. False when the kernel refuses.
bool makeNotDumpable() noexcept;
// Sets the core-file size limit, soft and hard, to zero. Unchecked: non-dumpable already keeps
// a core from being written; this keeps a later change of that from writing one.
void disableCoreFiles() noexcept;

}  // namespace vantle::ProcessIdentity
