#pragma once

// What /proc says of a process that a test inspects.

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantle::testing {

// The Gid line of a process: real, effective, saved and file-system groups; empty when the
// process is gone.
inline std::vector<gid_t> groupsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Gid:")) continue;
        std::istringstream fields(line.substr(4));
        std::vector<gid_t> groups;
        gid_t gid = 0;
        while (fields >> gid) groups.push_back(gid);
        return groups;
    }
    return {};
}

}  // namespace vantle::testing
