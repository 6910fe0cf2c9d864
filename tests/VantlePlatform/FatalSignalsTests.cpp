// The fatal-signal entry as the setgid app meets it: started with the protected group, kept only
// at the door, and a thread that fails inside the store's scope.

#include "VantlePlatform/Process/FatalSignals.h"
#include "VantlePlatform/Net/ProtectedGroup.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace vantle {
namespace {

// A signal handler receives nothing but the signal number, so the pipe's write end reaches it
// through this global. The child sets it before installing the handler.
int reportDescriptor = -1;

// The handler the process installed: reports the effective group it runs with, then ends.
void reportEffectiveGroup(int) {
    // Only getegid, write and _exit run here, all of which may be called from a signal handler.
    const gid_t effective = ::getegid();
    (void)::write(reportDescriptor, &effective, sizeof effective);
    ::_exit(0);
}

TEST(FatalSignals, TheHandlerRunsWithTheGroupPutDownWhereverTheFaultStruck) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play a process started with the protected group";
    const struct group* door = ::getgrnam("daemon");
    if (door == nullptr) GTEST_SKIP() << "needs the group daemon";
    const gid_t protectedGroup = door->gr_gid;
    constexpr gid_t ordinaryGroup = 65534;

    // Each case gets its own child, because the child gives up root for good and the handler ends
    // the process.
    for (const bool insideTheScope : {false, true}) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            reportDescriptor = report[1];
            // Groups must change before the user: once setresuid has dropped root, the process may
            // no longer set them. Afterwards the real group is 65534, while the effective and
            // saved groups are the protected one.
            if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::setresgid(ordinaryGroup, protectedGroup, protectedGroup) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(71);
            ProtectedGroup::holdOnlyAtTheDoor();
            FatalSignals::install(reportEffectiveGroup);
            // Linux keeps credentials per thread and raise signals the calling thread, so the
            // handler runs with this thread's group, not the main thread's.
            std::thread([&] {
                if (!insideTheScope) {
                    std::raise(SIGSEGV);
                    ::_exit(73);
                }
                ProtectedGroup::Scope holding;
                // Proves that the scope really raised the group; without it the second case would
                // only repeat the first.
                if (::getegid() != protectedGroup) ::_exit(72);
                std::raise(SIGSEGV);
                ::_exit(73);
            }).join();
            ::_exit(74);
        }
        ::close(report[1]);
        gid_t reported = 0;
        // The parent has closed its write end, so a child that dies without reporting gives a read
        // of 0 bytes instead of a hang.
        const ssize_t got = ::read(report[0], &reported, sizeof reported);
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Only the handler exits with 0. Status 71 means the identity change failed, 72 that the
        // scope did not take the group, 73 that raise returned, and 74 that the thread ended by
        // itself.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "inside the scope: " << insideTheScope << ", status " << status;
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof reported));
        EXPECT_EQ(reported, ordinaryGroup) << "inside the scope: " << insideTheScope;
    }
}

}  // namespace
}  // namespace vantle
