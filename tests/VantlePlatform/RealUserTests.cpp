// The real user kept for the process: a forked child that takes another user before it runs our
// code (as the tests' own children do, from root) must not be told its parent's.

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vantle {
namespace {

TEST(RealUser, IsThisProcessesAndAForkedChildThatChangesItsUserGetsItsOwn) {
    EXPECT_EQ(realUserId(), ::getuid());
    EXPECT_EQ(ProcessIdentity::realUser(), ::getuid());
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change a child's user";
    constexpr uid_t nobody = 65534;

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(3);
        // Asked twice: the second answer is the kept one.
        const uid_t seen[] = {realUserId(), ProcessIdentity::realUser()};
        const bool written = ::write(report[1], seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
        ::_exit(written ? 0 : 4);
    }
    ::close(report[1]);
    uid_t seen[2] = {0, 0};
    const ssize_t got = ::read(report[0], seen, sizeof seen);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof seen));
    EXPECT_EQ(seen[0], nobody);
    EXPECT_EQ(seen[1], nobody);
    // The parent still has its own.
    EXPECT_EQ(realUserId(), 0u);
}

}  // namespace
}  // namespace vantle
