#include "VantlePlatform/Process/Sandbox.h"

#include "VantlePlatform/Base/SystemError.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

namespace vantle::Sandbox {

namespace {

// Owns the filter while it is built; the kernel keeps its own copy once it is loaded.
class FilterContext {
public:
    explicit FilterContext(scmp_filter_ctx context) : context_(context) {}
    ~FilterContext() {
        if (context_ != nullptr) seccomp_release(context_);
    }
    FilterContext(const FilterContext&) = delete;
    FilterContext& operator=(const FilterContext&) = delete;
    scmp_filter_ctx get() const { return context_; }

private:
    scmp_filter_ctx context_;
};

// libseccomp reports its failures as negative errno values.
void check(int result, const char* operation) {
    if (result < 0) throw SystemError(-result, operation);
}

void allowAll(scmp_filter_ctx context, std::initializer_list<int> calls) {
    for (const int call : calls) check(seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0), "seccomp_rule_add");
}

// What every confined thread does whatever it serves: memory (never executable), time, locks,
// random bytes for the cryptography, its own ids, and ending.
void allowCommon(scmp_filter_ctx context) {
    allowAll(context, {
                          SCMP_SYS(read),
                          SCMP_SYS(readv),
                          SCMP_SYS(write),
                          SCMP_SYS(writev),
                          SCMP_SYS(close),
                          SCMP_SYS(lseek),
                          SCMP_SYS(fstat),
                          SCMP_SYS(newfstatat),
                          SCMP_SYS(statx),
                          SCMP_SYS(fcntl),
                          SCMP_SYS(poll),
                          SCMP_SYS(ppoll),
                          SCMP_SYS(futex),
                          SCMP_SYS(munmap),
                          SCMP_SYS(mremap),
                          SCMP_SYS(madvise),
                          SCMP_SYS(brk),
                          SCMP_SYS(getrandom),
                          SCMP_SYS(clock_gettime),
                          SCMP_SYS(clock_getres),
                          SCMP_SYS(gettimeofday),
                          SCMP_SYS(clock_nanosleep),
                          SCMP_SYS(nanosleep),
                          SCMP_SYS(sched_yield),
                          SCMP_SYS(getpid),
                          SCMP_SYS(gettid),
                          SCMP_SYS(getuid),
                          SCMP_SYS(geteuid),
                          SCMP_SYS(getgid),
                          SCMP_SYS(getegid),
                          SCMP_SYS(getresuid),
                          SCMP_SYS(getresgid),
                          SCMP_SYS(rt_sigprocmask),
                          // A write to a closed pipe leaves a blocked SIGPIPE behind, taken away at once.
                          SCMP_SYS(rt_sigpending),
                          SCMP_SYS(rt_sigtimedwait),
                          SCMP_SYS(rt_sigreturn),
                          SCMP_SYS(restart_syscall),
                          SCMP_SYS(exit),
                          SCMP_SYS(exit_group),
                      });
    // Memory may be mapped and protected, never made executable: code that was not loaded at
    // start is not run. A library that would load a module late (a name service, a character
    // set) is refused like any other call and takes its error path.
    check(seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)), "seccomp_rule_add");
    check(seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)), "seccomp_rule_add");
    // A signal only to this process (abort raises its own).
    check(seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()))),
          "seccomp_rule_add");
}

// Calls that no confined thread makes except under attack: they end the process rather than
// fail, so that an attempt is not retried in another form.
void killOnDanger(scmp_filter_ctx context) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build's leak check stops the threads with ptrace at exit: a refusal there is
    // reported, not fatal.
    check(seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ptrace), 0), "seccomp_rule_add");
#else
    check(seccomp_rule_add(context, SCMP_ACT_KILL_PROCESS, SCMP_SYS(ptrace), 0), "seccomp_rule_add");
#endif
    for (const int call : {SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(execve), SCMP_SYS(execveat),
                           SCMP_SYS(pkey_mprotect), SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(kexec_load),
                           SCMP_SYS(kexec_file_load), SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd)})
        check(seccomp_rule_add(context, SCMP_ACT_KILL_PROCESS, call, 0), "seccomp_rule_add");
}

// One connection: SSH packets on its socket, its commands' pipes, and the commands' process
// descriptors (to wait for them and to end them). The commands themselves are started by a
// thread that is not confined.
void allowAssistServer(scmp_filter_ctx context) {
    allowAll(context, {
                          SCMP_SYS(recvfrom),
                          SCMP_SYS(sendto),
                          SCMP_SYS(shutdown),
                          SCMP_SYS(wait4),
                          SCMP_SYS(waitid),
                          SCMP_SYS(pidfd_send_signal),
                      });
}

// Folders and files by descriptor: opened, made, removed and renamed at a folder's descriptor,
// listed, and written through.
void allowFoldersByDescriptor(scmp_filter_ctx context) {
    allowAll(context, {
                          SCMP_SYS(openat),
                          SCMP_SYS(mkdirat),
                          SCMP_SYS(unlinkat),
                          SCMP_SYS(renameat),
                          SCMP_SYS(renameat2),
                          SCMP_SYS(getdents64),
                          SCMP_SYS(fsync),
                      });
}

// The item store under the state root: folders and files by descriptor, their locks, atomic
// replacement, and the protected group raised for this thread around the store.
void allowCustodyBroker(scmp_filter_ctx context) {
    allowFoldersByDescriptor(context);
    allowAll(context, {
                          // The pipes are written with MSG_NOSIGNAL, through send.
                          SCMP_SYS(sendto),
                          SCMP_SYS(flock),
                          SCMP_SYS(fchmod),
                          SCMP_SYS(setresgid),
                      });
}

// The step runs as root over a zip of the caller's: what it reads and writes are folders and files
// by descriptor, their owners and modes (the installed form), the capability record that the
// bundle check reads, and the one exchange.
void allowUpdateInstallStep(scmp_filter_ctx context) {
    allowFoldersByDescriptor(context);
    allowAll(context, {
                          SCMP_SYS(fdatasync),
                          SCMP_SYS(fchmod),
                          SCMP_SYS(fchmodat),
                          // The C library's fchmodat without following a link is chmod of the
                          // descriptor's /proc/self/fd entry.
                          SCMP_SYS(chmod),
                          SCMP_SYS(fchown),
                          SCMP_SYS(fchownat),
                          SCMP_SYS(fgetxattr),
                          SCMP_SYS(readlink),
                          SCMP_SYS(readlinkat),
                          SCMP_SYS(getcwd),
                          SCMP_SYS(fstatfs),
                      });
    // A signal only to this process: the test build's named crash points stop it with SIGKILL.
    check(seccomp_rule_add(context, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()))),
          "seccomp_rule_add");
}

// The recovery helper refuses the calls no word may leave by, and allows the rest.
void refuseForRecoveryHelper(scmp_filter_ctx context) {
    const auto refuse = [context](int call) { check(seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), call, 0), "seccomp_rule_add"); };
    for (const int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)})
        check(seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), call, 1, SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(AF_UNIX))),
              "seccomp_rule_add");
    // io_uring makes sockets and opens files without the calls above; perf and bpf read other
    // processes' state; the rest load or replace code in the kernel.
    for (const int call :
         {SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
          SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(bpf), SCMP_SYS(perf_event_open),
          SCMP_SYS(userfaultfd), SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load)})
        refuse(call);
}

}  // namespace

void apply(Profile profile) {
    // Without it an unprivileged thread may not install a filter, and with it no program it
    // could still start gains rights by a set-id bit.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) throw SystemError(errno, "prctl", "no new privileges");

    FilterContext context(seccomp_init(profile == Profile::recoveryHelper ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EPERM)));
    if (context.get() == nullptr) throw SystemError(ENOMEM, "seccomp_init");
    check(seccomp_attr_set(context.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS), "seccomp_attr_set");
    // The broker is confined whole; a connection of the assist server only on its own thread, so
    // that the commands the server starts from another thread run unconfined.
    check(seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_TSYNC, profile == Profile::assistServer ? 0 : 1), "seccomp_attr_set");
    // The calls sorted into a tree rather than tested one after another: at load the kernel runs
    // the filter over every call to learn which it always allows, which over the broker's list
    // took about 0.7 ms of each custody read's start and over the tree takes 0.3; each call a
    // confined thread makes is judged in a few steps as well.
    check(seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2), "seccomp_attr_set");

    switch (profile) {
    case Profile::assistServer:
        allowCommon(context.get());
        killOnDanger(context.get());
        allowAssistServer(context.get());
        break;
    case Profile::custodyBroker:
        allowCommon(context.get());
        killOnDanger(context.get());
        allowCustodyBroker(context.get());
        break;
    case Profile::updateInstallStep:
        allowCommon(context.get());
        killOnDanger(context.get());
        allowUpdateInstallStep(context.get());
        break;
    case Profile::recoveryHelper: refuseForRecoveryHelper(context.get()); break;
    }
    check(seccomp_load(context.get()), "seccomp_load");
}

namespace {

// The rights of later Landlock versions, for headers older than the running kernel.
constexpr std::uint64_t landlockRefer = 1ULL << 13;     // version 2
constexpr std::uint64_t landlockTruncate = 1ULL << 14;  // version 3

class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void addPathRule(int ruleset, const std::filesystem::path& path, std::uint64_t rights) {
    const OwnedDescriptor folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw SystemError(errno, "open", path.string());
    }
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights;
    rule.parent_fd = folder.get();
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
        throw SystemError(errno, "landlock_add_rule", path.string());
}

}  // namespace

bool limitFiles(const FileLimits& limits) {
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 1) {
        // The kernel never answers the version query with EPERM: a container's system-call filter
        // does, for a call its list does not name (systemd-nspawn's among them). That is a kernel
        // without Landlock as far as this process can ever tell, as ENOSYS from another filter is.
        // decision PLT-18
        if (errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) return false;
        throw SystemError(errno, "landlock_create_ruleset");
    }
    constexpr std::uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    std::uint64_t write = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                          LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG;
    if (version >= 2) write |= landlockRefer;
    if (version >= 3) write |= landlockTruncate;
    // Everything the first version knows is handled, so a right not granted below is refused:
    // executing, and making devices, pipes, sockets and links. The device ioctls of version 5 are
    // not handled, so the display's and the terminal's keep working.
    const std::uint64_t handled = read | write | LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                                  LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = handled;
    const OwnedDescriptor ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
    if (ruleset.get() < 0) throw SystemError(errno, "landlock_create_ruleset");

    addPathRule(ruleset.get(), "/", read);
    // /dev/null and the display's devices are opened for writing; nothing is made there.
    addPathRule(ruleset.get(), "/dev", read | LANDLOCK_ACCESS_FS_WRITE_FILE);
    for (const auto& folder : limits.writable) addPathRule(ruleset.get(), folder, read | write);

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) throw SystemError(errno, "prctl", "no new privileges");
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) throw SystemError(errno, "landlock_restrict_self");
    return true;
}

}  // namespace vantle::Sandbox
