// Putting the protected group down leaves the process not dumpable. The kernel sets the dumpable
// flag to fs.suid_dumpable when the groups change, and that setting is the machine's, not a
// namespace's, so a test may not change it: each child here starts from the flag that a setting
// of 1 leaves (set with prctl), then renounces.

#include "VantlePlatform/Net/ProtectedGroup.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

// The child's exit status: 0 not dumpable after the renounce, 1 still dumpable, 2 setup failed,
// 70 the renounce's own refusal.
int renounceInChild(const std::function<bool()>& setup) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!setup() || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) ::_exit(2);
        ProtectedGroup::renounce();
        ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ProtectedGroupRenounce, LeavesTheProcessNotDumpableWhateverTheGroupChangeMadeOfTheFlag) {
    struct Case {
        std::string situation;
        std::function<bool()> setup;
    };
    std::vector<Case> cases = {
        {"no group left to put down", [] { return true; }},
    };
    // As root the child can start as a setgid program does: another group effective and saved.
    if (::geteuid() == 0) {
        cases.push_back({"a group kept as effective and saved", [] {
                             const gid_t other = ::getgid() == 65534 ? 65533 : 65534;
                             return ::setresgid(::getgid(), other, other) == 0;
                         }});
    }
    for (const Case& c : cases) EXPECT_EQ(renounceInChild(c.setup), 0) << c.situation;
}

}  // namespace
}  // namespace vantle
