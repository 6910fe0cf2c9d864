// The launcher's side of ToolLauncher: the C library only, so that the launcher holds nothing
// but this (it stays out of the unity batches, whose objects would bring the rest along).

#include "VantlePlatform/Process/ToolLauncher.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vantle::ToolLauncher {

namespace {

// The launcher's end: the error number goes to the app on the status pipe, then status 127.
[[noreturn]] void fail(int number) noexcept {
    const auto code = static_cast<std::int32_t>(number == 0 ? EINVAL : number);
    (void)!::write(statusDescriptor, &code, sizeof code);
    ::_exit(127);
}

bool isPipe(int descriptor) noexcept {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

void run(int argc, char** argv) noexcept {
    // Started through the set-group-ID bit, and only that: no other id differs.
    uid_t realUser = 0, effectiveUser = 0, savedUser = 0;
    gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
    if (!isPipe(statusDescriptor)) ::_exit(127);
    // Nothing of the starter's beyond the protocol's descriptors.
    ::syscall(SYS_close_range, statusDescriptor + 1, ~0U, 0);
    if (::fcntl(statusDescriptor, F_SETFD, FD_CLOEXEC) != 0) ::_exit(127);
    if (::getresuid(&realUser, &effectiveUser, &savedUser) != 0 || ::getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0) fail(errno);
    if (realUser != effectiveUser || effectiveUser != savedUser || effectiveGroup != savedGroup || realGroup == effectiveGroup ||
        effectiveGroup == 0)
        fail(EPERM);
    if (argc < 2 || argv[1] == nullptr || (environ != nullptr && environ[0] != nullptr)) fail(EINVAL);

    // The program: a plain executable file of root's that no group or other user may change.
    struct stat program {};
    if (::fstat(programDescriptor, &program) != 0 || !S_ISREG(program.st_mode) || program.st_uid != 0 ||
        (program.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (program.st_mode & 0111) == 0)
        fail(EACCES);
    if (::fcntl(programDescriptor, F_SETFD, FD_CLOEXEC) != 0) fail(errno);

    // Its environment, whole, from the pipe.
    if (!isPipe(environmentDescriptor)) fail(EINVAL);
    static char block[environmentLimit + 1];
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(environmentDescriptor, block + length, sizeof block - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(errno);
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
        if (length > environmentLimit) fail(E2BIG);
    }
    ::close(environmentDescriptor);
    if (length > 0 && block[length - 1] != '\0') fail(EINVAL);
    std::vector<char*> environment;
    for (std::size_t start = 0; start < length;) {
        char* entry = block + start;
        const std::size_t size = std::strlen(entry);
        const char* equals = std::strchr(entry, '=');
        if (size == 0 || equals == nullptr || equals == entry) fail(EINVAL);
        environment.push_back(entry);
        start += size + 1;
    }
    environment.push_back(nullptr);

    // The run group becomes the real group and the person's group the effective and saved one:
    // every exec below is secure-execution and undumpable while the two differ, and no process of
    // the chain can ever take the person's group back as its real group.
    if (::setresgid(effectiveGroup, realGroup, realGroup) != 0) fail(errno);
    gid_t nowReal = 0, nowEffective = 0, nowSaved = 0;
    if (::getresgid(&nowReal, &nowEffective, &nowSaved) != 0 || nowReal != effectiveGroup || nowEffective != realGroup ||
        nowSaved != realGroup)
        fail(EPERM);
    const struct rlimit noCore { 0, 0 };
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0) fail(errno);

    ::fexecve(programDescriptor, argv + 1, environment.data());
    fail(errno);
}

}  // namespace vantle::ToolLauncher
