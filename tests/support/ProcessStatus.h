#pragma once

// What /proc says of a process that a test inspects.

#include "support/FileContents.h"

#include <dirent.h>
#include <sys/types.h>

#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantle::testing {

// The Gid line of a process: real, effective, saved and file-system groups; empty when the
// process is gone.
inline std::vector<gid_t> groupsOf(pid_t pid) {
    try {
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
    } catch (const std::exception&) {
        // The process ended while its status was read.
    }
    return {};
}

// The processes whose whole command line is `arguments`, the program as it was named first.
inline std::vector<pid_t> processesRunning(const std::vector<std::string>& arguments) {
    std::string wanted;
    for (const std::string& argument : arguments) wanted += argument + std::string(1, '\0');
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        // A process that ends while its command line is read fails the read (ESRCH), which the
        // stream is set to report by throwing: it runs no longer, so it is not one of them.
        std::string cmdline;
        try {
            std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
            in.exceptions(std::ios::badbit);
            cmdline = readRest(in);
        } catch (const std::exception&) {
            continue;
        }
        if (!cmdline.empty() && cmdline == wanted) found.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    ::closedir(proc);
    return found;
}

}  // namespace vantle::testing
