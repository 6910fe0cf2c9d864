// The confinement of the broker and of the assist server's connections, tried in a child process
// that applies a profile and then makes one call: what the profile refuses fails with EPERM, what
// only an attack does ends the process, and what the program needs still works.

#include "VantlePlatform/Process/Sandbox.h"
#include "support/LandlockFilter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace vantle {
namespace {

using Profile = Sandbox::Profile;

enum class Expect { allowed, refused, killed };

// What a child's call came to, as the parent sees it.
enum class Outcome { allowed, refused, killed, otherFailure, notConfined };

// The call's result: 0 or more when it worked, -1 with errno when it did not.
using Call = std::function<long()>;

constexpr int exitAllowed = 10, exitRefused = 11, exitOther = 12, exitNotConfined = 13;

Outcome outcomeOf(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSYS ? Outcome::killed : Outcome::otherFailure;
    switch (WEXITSTATUS(status)) {
    case exitAllowed: return Outcome::allowed;
    case exitRefused: return Outcome::refused;
    case exitNotConfined: return Outcome::notConfined;
    default: return Outcome::otherFailure;
    }
}

[[noreturn]] void reportCall(const Call& call) {
    errno = 0;
    const long result = call();
    if (result >= 0) ::_exit(exitAllowed);
    ::_exit(errno == EPERM ? exitRefused : exitOther);
}

// Forks; the child applies `profile` on its only thread and makes `call`.
Outcome confinedCall(Profile profile, const Call& call) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            Sandbox::apply(profile);
        } catch (...) {
            ::_exit(exitNotConfined);
        }
        reportCall(call);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return outcomeOf(status);
}

const char* word(Outcome outcome) {
    switch (outcome) {
    case Outcome::allowed: return "allowed";
    case Outcome::refused: return "refused with EPERM";
    case Outcome::killed: return "killed by SIGSYS";
    case Outcome::otherFailure: return "failed otherwise";
    case Outcome::notConfined: return "could not confine";
    }
    return "?";
}

Outcome outcomeFor(Expect expect) {
    switch (expect) {
    case Expect::allowed: return Outcome::allowed;
    case Expect::refused: return Outcome::refused;
    case Expect::killed: return Outcome::killed;
    }
    return Outcome::otherFailure;
}

long internetSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
long openFile() { return ::open("/etc/passwd", O_RDONLY | O_CLOEXEC); }
long traceMe() { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }
long runProgram() {
    char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    char* const environment[] = {nullptr};
    return ::execve("/bin/true", arguments, environment);
}
long readOwnParentsMemory() {
    char here[8] = {};
    char there[8] = {};
    iovec local{here, sizeof here};
    iovec remote{there, sizeof there};
    return ::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0);
}
long executableMemory() {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? -1 : 0;
}
long memoryMadeExecutable() {
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return -1;
    return ::mprotect(page, 4096, PROT_READ | PROT_EXEC);
}
long newProcess() { return ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr); }
long signalTheParent() { return ::kill(::getppid(), 0); }
long writableMemory() {
    void* page = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return -1;
    static_cast<char*>(page)[0] = 1;
    return ::munmap(page, 1 << 20);
}
long randomBytes() {
    unsigned char bytes[16];
    return ::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes) ? 0 : -1;
}
long threadOfItsOwn() {
    // Making a thread is refused; the process carries on.
    long result = 0;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        result = -1;
        errno = EPERM;
    }
    return result;
}

struct CallCase {
    const char* call;
    Call make;
    Expect assistServer;
    Expect custodyBroker;
};

const CallCase callCases[] = {
    // Neither program makes a network socket or a process of its own.
    {"socket(AF_INET)", internetSocket, Expect::refused, Expect::refused},
    {"clone a process", newProcess, Expect::refused, Expect::refused},
    {"start a thread", threadOfItsOwn, Expect::refused, Expect::refused},
    {"signal another process", signalTheParent, Expect::refused, Expect::refused},
    // Only the broker opens files (the item store); a connection opens none.
    {"open a file", openFile, Expect::refused, Expect::allowed},
    // No code is loaded or made runnable after start.
    {"mmap executable", executableMemory, Expect::refused, Expect::refused},
    {"mprotect executable", memoryMadeExecutable, Expect::refused, Expect::refused},
    // What only an attack does ends the process.
    {"ptrace", traceMe, Expect::killed, Expect::killed},
    {"execve", runProgram, Expect::killed, Expect::killed},
    {"process_vm_readv", readOwnParentsMemory, Expect::killed, Expect::killed},
    // What both need goes on working.
    {"writable memory", writableMemory, Expect::allowed, Expect::allowed},
    {"random bytes", randomBytes, Expect::allowed, Expect::allowed},
};

TEST(Sandbox, EachProfileRefusesOrEndsWhatItsProgramDoesNotDo) {
    for (const CallCase& c : callCases) {
        for (const auto& [profile, expect] :
             {std::pair{Profile::assistServer, c.assistServer}, std::pair{Profile::custodyBroker, c.custodyBroker}}) {
            SCOPED_TRACE(std::string(c.call) +
                         (profile == Profile::assistServer ? " under the assist server" : " under the custody broker"));
            const Outcome outcome = confinedCall(profile, c.make);
            EXPECT_EQ(outcome, outcomeFor(expect)) << "was " << word(outcome);
        }
    }
}

// Forks; the child applies `profile` on a second thread, then makes an internet socket on its
// first thread: the assist server's profile leaves the first thread (where its commands start)
// as it was, the broker's takes every thread.
Outcome callOnAnotherThread(Profile profile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool confined = true;
        std::thread([&] {
            try {
                Sandbox::apply(profile);
            } catch (...) {
                confined = false;
            }
        }).join();
        if (!confined) ::_exit(exitNotConfined);
        reportCall(internetSocket);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return outcomeOf(status);
}

TEST(Sandbox, TheAssistServerConfinesOnlyTheConnectionsThreadAndTheBrokerEveryThread) {
    EXPECT_EQ(callOnAnotherThread(Profile::assistServer), Outcome::allowed);
    EXPECT_EQ(callOnAnotherThread(Profile::custodyBroker), Outcome::refused);
}

// A container's own system-call filter (systemd-nspawn's refuses with EPERM what its list does not
// name) stands between the process and Landlock: the file limits are then a kernel's without
// Landlock, not a failure that would keep the recovery helper from starting at all.
TEST(Sandbox, LandlockKeptFromTheProcessByAFilterIsNoLandlock) {
    if (!testing::canFilterLandlock()) GTEST_SKIP() << "no filter written for this architecture";
    for (const int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(error == EPERM ? "a filter that refuses with EPERM" : "a filter that answers ENOSYS");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!testing::filterLandlock(error)) ::_exit(3);
            try {
                ::_exit(Sandbox::limitFiles({}) ? 1 : 0);
            } catch (...) {
                ::_exit(2);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: limited anyway, 2: threw, 3: no filter";
    }
}

}  // namespace
}  // namespace vantle
