#pragma once

// The same-user prober's mark of a stand-in: after each try of a process the prober leaves
// "probed-<pid>" in the folder the stand-in reports in. A stand-in takes its mark away as it
// starts (a try of the copy that became it is not a try of it) and waits for the next before it
// ends, so that a short run is tried as itself however busy the machine is. For the stand-ins,
// which link nothing of the test support.

#include <string>
#include <unistd.h>

namespace vantle::standins {

// This process's mark in `folder` (which ends with '/').
inline std::string proberMark(const std::string& folder) { return folder + "probed-" + std::to_string(::getpid()); }

// Waits until the prober has left `mark` (20 s at most: the test then finds the prober saw no
// child), and takes it away.
inline void awaitProber(const std::string& mark) {
    for (int waited = 0; waited < 2000 && ::access(mark.c_str(), F_OK) != 0; ++waited) ::usleep(10000);
    (void)::unlink(mark.c_str());
}

}  // namespace vantle::standins
