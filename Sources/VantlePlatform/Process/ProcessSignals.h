#pragma once

// Signalling processes that are not this process's own unreaped children, where a process id may
// have been reused by the time the signal goes: each process is named by its id together with the
// kernel's start time of it (field 22 of /proc/<pid>/stat, in clock ticks since boot), and a
// signal goes only while both still match.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle::ProcessSignals {

// One process as it was seen: its id and when it started.
struct SeenProcess {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    friend bool operator==(const SeenProcess&, const SeenProcess&) = default;
};

// The kernel's start time of the process; nothing when it is gone or its record does not read.
std::optional<std::uint64_t> startTime(pid_t pid);
// The process as it is now; nothing when it is gone.
std::optional<SeenProcess> see(pid_t pid);
// Whether the process is still the one that was seen (neither ended nor its id reused) and not a
// zombie.
bool isAlive(const SeenProcess& process);
// The direct children of `parent` whose kernel short name (/proc/<pid>/comm) is `commandName`, as
// seen now, in /proc's order. Empty when the process table cannot be read.
std::vector<SeenProcess> childrenNamed(pid_t parent, const std::string& commandName);
// The processes of the process group that have not ended (zombies left out), as seen now, in
// /proc's order. Empty when the process table cannot be read.
std::vector<SeenProcess> liveGroupMembers(pid_t group);
// Sends the signal to every process of the group. Only for a group led by a child of this process
// that has not been reaped yet: until then the child's id, and so the group's, can name no one
// else. False when the kernel refuses (no process left in the group among other reasons).
bool signalGroup(pid_t group, int signalNumber);
// Sends the signal when the process is still the one seen; false otherwise or when the kernel
// refuses.
bool signalIfSame(const SeenProcess& process, int signalNumber);
// The full command line of the process, its arguments split at NUL; nothing when it is gone.
std::optional<std::vector<std::string>> commandLine(pid_t pid);

}  // namespace vantle::ProcessSignals
