#pragma once

// Whether this machine lets root run a program in a private mount namespace, as the tests that
// cover a system folder with one of their own do (`unshare --mount --propagation private`). In a
// chroot whose root is no mount point unshare cannot make the mounts private and ends at once;
// a container may not grant the right at all. Those tests skip with the reason said here.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace vantle::testing {

inline const char* const unshareProgram = "/usr/bin/unshare";

// Why no private mount namespace can be had here, or nothing when it can. Asked once a program:
// the answer is a property of the machine.
inline std::optional<std::string> whyNoPrivateMountNamespace() {
    static const std::optional<std::string> answer = []() -> std::optional<std::string> {
        if (::geteuid() != 0) return "a private mount namespace takes root (as CI runs the suite)";
        if (::access(unshareProgram, X_OK) != 0) return std::string("needs ") + unshareProgram;
        ChildProcessOptions options;
        options.executable = unshareProgram;
        options.arguments = {"--mount", "--propagation", "private", "/bin/true"};
        options.environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
        options.workingDirectory = "/";
        try {
            const auto result = ChildProcess::run(options, {}, std::chrono::seconds(120));
            if (result.status.exited && result.status.code == 0) return std::nullopt;
            std::string said = stringOf(result.standardError);
            while (!said.empty() && said.back() == '\n') said.pop_back();
            return "no private mount namespace here: " + (said.empty() ? std::string("unshare failed") : said);
        } catch (const std::exception& error) {
            return std::string("no private mount namespace here: ") + error.what();
        }
    }();
    return answer;
}

}  // namespace vantle::testing
