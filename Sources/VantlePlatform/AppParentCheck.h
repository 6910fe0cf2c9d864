#pragma once

// Whether the process that started this one is the installed app, for the helpers that only the
// app may start (the custody broker, the recovery helper): an agent runs as the same user and
// could start them itself, to feed them requests or to read what they show.

#include "VantlePlatform/CodeSignatureCheck.h"

#include <sys/types.h>

#include <optional>

namespace vantle::AppParentCheck {

// The kernel's record of a process's ids, for the running-code check of a process that may hold
// the protected group and so hide its executable: nothing unless its real and effective user are
// this process's real user. The group counts where its effective or its saved id holds it (the app
// holds it as its saved group outside the scope that started it, and the kernel shows its first
// thread). Read them while the process is known to be the one meant (still this one's parent).
std::optional<RecordedProcessIds> recordedIdsOf(pid_t pid) noexcept;

// The parent (pid 2 or more, the same user, its ids read while it stayed the parent) runs the
// installed main executable, which passes the running-code check of the bundle's code identity,
// and is still the parent after the checks. A parent that holds the protected group (the
// installed setgid app) hides its executable; its ids as the kernel keeps them stand in for it,
// and the installed main executable is still checked on disk. The code-signing policy reader
// must be set. Returns false for any other parent; never throws.
bool parentIsInstalledApp() noexcept;

}  // namespace vantle::AppParentCheck
