// The launcher's run, as its set-group-ID start leaves a process (the run group effective, the
// person's real): the program it executes runs with a core-file limit of nothing, hard and soft,
// so a process of the chain that a shell made dumpable again leaves no core its user could read.

#include "VantlePlatform/Process/ToolLauncher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantle {
namespace {

std::string readAll(int descriptor) {
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(ToolLauncher, TheProgramRunsWithoutCoreFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take the groups the launcher's set-group-ID start gives";
    if (::access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh";
    int output[2], environment[2], status[2];
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::pipe(environment), 0);
    ASSERT_EQ(::pipe2(status, O_CLOEXEC), 0);
    const std::string entries = std::string("PATH=/usr/bin:/bin") + '\0';
    ASSERT_EQ(::write(environment[1], entries.data(), entries.size()), static_cast<ssize_t>(entries.size()));
    ::close(environment[1]);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The caller's own limit is as generous as it may be: only the launcher makes it nothing.
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) != 0) ::_exit(120);
        core.rlim_cur = core.rlim_max;
        if (::setrlimit(RLIMIT_CORE, &core) != 0) ::_exit(120);
        const int program = ::open("/bin/sh", O_RDONLY | O_CLOEXEC);
        if (program < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 || ::dup2(program, ToolLauncher::programDescriptor) < 0 ||
            ::dup2(environment[0], ToolLauncher::environmentDescriptor) < 0 || ::dup2(status[1], ToolLauncher::statusDescriptor) < 0)
            ::_exit(121);
        // A real group other than the effective and saved one, which is not root's.
        if (::setresgid(0, 64123, 64123) != 0) ::_exit(122);
        ::clearenv();
        char* argv[] = {const_cast<char*>("vt-tool-launch"), const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>("ulimit -S -c; ulimit -H -c"), nullptr};
        ToolLauncher::run(4, argv);
    }
    ::close(output[1]);
    ::close(environment[0]);
    ::close(status[1]);
    const std::string limits = readAll(output[0]);
    const std::string failure = readAll(status[0]);
    ::close(output[0]);
    ::close(status[0]);
    int exit = 0;
    ASSERT_EQ(::waitpid(child, &exit, 0), child);
    ASSERT_TRUE(WIFEXITED(exit));
    ASSERT_EQ(WEXITSTATUS(exit), 0) << "the launcher did not start its program (status " << WEXITSTATUS(exit) << ", " << failure.size()
                                    << " bytes of error number)";
    EXPECT_TRUE(failure.empty());
    EXPECT_EQ(limits, "0\n0\n") << "the soft and the hard core-file limit";
}

}  // namespace
}  // namespace vantle
