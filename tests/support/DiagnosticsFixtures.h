#pragma once

// Fixtures for the diagnostics tests: a private temporary home installed as the test build's
// home override, a child process that runs a scenario (the journal is process-wide, so each
// scenario that starts it runs in a fresh child), and file helpers.

#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testing {

class TemporaryHome {
public:
    TemporaryHome() : folder_("vantle-home") { TestHooks::setHomeOverride(folder_.path()); }
    ~TemporaryHome() { TestHooks::setHomeOverride(std::nullopt); }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
};

// Runs the body in a forked child, which ends with status 0 when the body returns, 70 when it
// throws; answers the child's wait status.
inline int runInChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        try {
            body();
        } catch (...) {
            ::_exit(70);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

inline bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < text.size()) {
        auto end = text.find('\n', position);
        if (end == std::string::npos) end = text.size();
        if (end > position) lines.push_back(text.substr(position, end - position));
        position = end + 1;
    }
    return lines;
}

}  // namespace vantle::testing
