#pragma once

// Whether the process that started this one is the installed app, for the helpers that only the
// app may start (the custody broker, the recovery helper): an agent runs as the same user and
// could start them itself, to feed them requests or to read what they show.

namespace vantle::AppParentCheck {

// The parent (pid 2 or more, the same user, its ids read while it stayed the parent) runs the
// installed main executable, which passes the running-code check of the bundle's code identity,
// and is still the parent after the checks. A parent that holds the protected group (the
// installed setgid app) hides its executable; its ids as the kernel keeps them stand in for it,
// and the installed main executable is still checked on disk. The code-signing policy reader
// must be set. Returns false for any other parent; never throws.
bool parentIsInstalledApp() noexcept;

}  // namespace vantle::AppParentCheck
