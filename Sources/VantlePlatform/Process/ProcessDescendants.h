#pragma once

// A server that runs other people's commands (the assist server) and must leave none of their
// processes behind when it stops. Made the child subreaper of its tree, the server inherits every
// descendant whose parent ends (a background job, a `nohup` one, one that left with `setsid`), so
// all of them stay its children until it ends them: the kernel re-parents an orphan to its
// nearest subreaper ancestor, never past it.

#include <chrono>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace vantle::ProcessDescendants {

// Makes this process the subreaper of its descendants (PR_SET_CHILD_SUBREAPER); false when the
// kernel refused.
bool adoptOrphans() noexcept;

// The processes whose parent is this process, living or ended and not yet reaped.
std::vector<pid_t> children();

// Reaps the children that have ended and that `keep` does not claim (the ones someone else
// waits for). Never waits.
void reapEndedExcept(const std::function<bool(pid_t)>& keep);

// Ends every descendant: each child is killed (SIGKILL) with the process group it leads, what it
// leaves behind comes back to this process and is killed in the next round, and every child is
// reaped, until none is left or `limit` has passed. True when none is left.
bool endAll(std::chrono::milliseconds limit);

}  // namespace vantle::ProcessDescendants
