/*
 * Starts programs with posix_spawn, serves their standard streams and reaps them. spawn checks the
 * options, builds the pipes and the child's file actions, and starts the program by its path, by
 * its open descriptor or through the launcher. The object then owns the process id, a pidfd where
 * the kernel gives one, and this side's pipe ends. wait reaps once and keeps the status, because
 * the process id may be reused afterwards. An object destroyed before that kills and reaps its
 * child, unless release gave it up. run combines these steps under a single deadline.
 */
#include "VantlePlatform/Process/ChildProcess.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Base/BootClock.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/Process/ToolLauncher.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantle {

namespace {

std::string sentenceFor(ChildProcessError::Case c) {
    switch (c) {
    case ChildProcessError::Case::couldNotLaunch: return "The child process could not be started";
    case ChildProcessError::Case::invalidOptions: return "The child process was described with an invalid argument or environment entry";
    case ChildProcessError::Case::outputTooLarge: return "The child process wrote more output than allowed";
    case ChildProcessError::Case::timedOut: return "The child process did not finish in time";
    }
    return "The child process failed";
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A child that exits with 3 gives exited and code 3; one ended by SIGKILL gives signal 9 and
// leaves exited and code at their defaults.
ChildExitStatus statusFromWait(int raw) {
    ChildExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

// The number is forgotten at once, so a second call cannot close a descriptor that has since been
// given the same number.
void closeIfOpen(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The two flags record which init calls succeeded, so a throw between them destroys only what was
// set up.
struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actionsReady = false;
    bool attributesReady = false;
    ~SpawnResources() {
        if (actionsReady) posix_spawn_file_actions_destroy(&actions);
        if (attributesReady) posix_spawnattr_destroy(&attributes);
    }
};

// What a start through the launcher hands the child, each open close-on-exec in this process at
// 10 or above, so that none is in the way of another when the child places them at 3 to 6.
struct LauncherHandover {
    FileDescriptor program, environment, statusRead, statusWrite, launcher;

    // F_DUPFD_CLOEXEC picks the lowest free number from 10 up. It makes a copy: the descriptor
    // passed in stays open and remains its owner's to close.
    static FileDescriptor above(int descriptor) {
        const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
        if (moved < 0) throw SystemError(errno, "fcntl");
        return FileDescriptor(moved);
    }

    static LauncherHandover prepare(const ChildProcessOptions& options) {
        LauncherHandover handover;
        handover.launcher = ToolLauncher::open();
        handover.launcher = above(handover.launcher.get());
        handover.program = above(*options.executableDescriptor);
        // Each entry is ended by a NUL: "A=1" and "B=2" make a block of 8 bytes. spawn has already
        // refused entries that hold a NUL themselves, so the ends are unambiguous.
        std::string block;
        for (const std::string& entry : options.environment) {
            block += entry;
            block.push_back('\0');
        }
        if (block.size() > ToolLauncher::environmentLimit) throw ChildProcessError(ChildProcessError::Case::invalidOptions);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError(errno, "pipe");
        FileDescriptor read(ends[0]), write(ends[1]);
        // The whole environment fits the pipe's buffer, so it is written before the child exists.
        if (::fcntl(write.get(), F_SETPIPE_SZ, static_cast<int>(ToolLauncher::environmentLimit)) < 0 && block.size() > 4096)
            throw SystemError(errno, "fcntl");
        // Nobody reads this pipe yet, so a block larger than its buffer would hold the write for
        // good. That is why a refused resize is an error for a block above 4096 bytes.
        if (writeAllNoSignal(write.get(), ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), block.size())) != 0)
            throw SystemError(errno, "write");
        // With a write end still open here, the reader would never see the end of the environment.
        write.close();
        handover.environment = above(read.get());
        if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError(errno, "pipe");
        FileDescriptor statusRead(ends[0]), statusWrite(ends[1]);
        handover.statusRead = above(statusRead.get());
        handover.statusWrite = above(statusWrite.get());
        return handover;
    }

    // The error number the launcher reported, or 0 when its pipe closed by the program's exec.
    // A launcher that neither executes nor reports in time (the person's programs may stop it) is
    // ETIMEDOUT, so that no caller waits on it for good.
    int readStatus() const {
        // The report is one 32-bit number, which may arrive in pieces; got counts the bytes so
        // far. No byte before the pipe closes means success, while 1 to 3 bytes, or a reported
        // zero, become EINVAL.
        std::int32_t code = 0;
        std::size_t got = 0;
        // Ten seconds for the whole report, not for each read.
        const std::int64_t deadline = bootClockMilliseconds() + 10000;
        while (got < sizeof code) {
            const std::int64_t remaining = deadline - bootClockMilliseconds();
            if (remaining <= 0) return ETIMEDOUT;
            struct pollfd entry {
                statusRead.get(), POLLIN, 0
            };
            const int ready = ::poll(&entry, 1, static_cast<int>(remaining));
            // Going round the loop works out the remaining time afresh, so repeated signals cannot
            // extend the wait.
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return ETIMEDOUT;
            const ssize_t n = ::read(statusRead.get(), reinterpret_cast<char*>(&code) + got, sizeof code - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) return 0;
        return got == sizeof code && code != 0 ? code : EINVAL;
    }
};

}  // namespace

ChildProcessError::ChildProcessError(Case c, std::string detail) : ChildProcessError(c, detail, 0) {}

// The number becomes the error's detail and the text goes into the sentence only: couldNotLaunch
// with "/bin/x (Permission denied)" reads "The child process could not be started: /bin/x
// (Permission denied)". The public constructor passes 0 as the number.
ChildProcessError::ChildProcessError(Case c, const std::string& detail, int errorNumber)
    : CaseDetailError(c, detail.empty() ? sentenceFor(c) : sentenceFor(c) + ": " + detail, errorNumber) {}

// The GNU strerror_r returns the text, which need not lie in the buffer, so the returned pointer
// is what is used.
ChildProcessError ChildProcessError::launchFailure(int errorNumber, const std::filesystem::path& program) {
    char buffer[256];
    return ChildProcessError(Case::couldNotLaunch, program.string() + " (" + ::strerror_r(errorNumber, buffer, sizeof buffer) + ")",
                             errorNumber);
}

// The regular-file test is needed because a folder may carry execute permission too. stat follows
// symbolic links, so a link to a program counts.
bool ChildProcess::canExecute(const std::filesystem::path& program) noexcept {
    struct stat status {};
    // The effective ids decide what exec allows; a setgid program's real group is not its own.
    return ::stat(program.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) == 0;
}

// A word with a slash is taken as a path as it stands, and the search path is not consulted.
// Otherwise the first folder that holds an executable file of that name wins. Empty entries of the
// search path are skipped, not read as the current folder.
std::optional<std::filesystem::path> ChildProcess::findProgram(std::string_view word, std::string_view searchPath) {
    if (word.empty()) return std::nullopt;
    if (word.find('/') != std::string_view::npos) {
        std::filesystem::path path{std::string(word)};
        if (canExecute(path)) return path;
        return std::nullopt;
    }
    std::size_t start = 0;
    // For "/a:/b" the passes start at 0 and 3, and the next start, 6, lies past the size of 5. An
    // empty search path makes one pass with an empty folder and finds nothing.
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        const std::string_view folder = searchPath.substr(start, end - start);
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(std::string(folder)) / std::string(word);
            if (canExecute(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Judges by the real user and the file's mode bits. Where the answer cannot be found, as for a
// closed descriptor or a failed group lookup, it is true, so that callers refuse in doubt.
bool ChildProcess::isReadableByThePerson(int descriptor) noexcept {
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return true;
    if ((status.st_mode & S_IROTH) != 0) return true;
    const uid_t person = realUserId();
    // With root as the real user, only the read bit for others, tested above, makes a file count
    // as readable.
    if (person == 0) return false;
    // The owner's bits settle it for the owner, and the group's bits are not consulted: one class
    // of bits applies to a user, as in the kernel's own check.
    if (status.st_uid == person) return (status.st_mode & S_IRUSR) != 0;
    if ((status.st_mode & S_IRGRP) == 0) return false;
    if (status.st_gid == ::getgid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count < 0) return true;
    // The spare slot matters when there are no supplementary groups: getgroups with a size of 0
    // would only count again. If the list has outgrown the vector in the meantime, the call fails
    // and the answer is true.
    std::vector<gid_t> groups(static_cast<std::size_t>(count) + 1);
    const int listed = ::getgroups(count + 1, groups.data());
    if (listed < 0) return true;
    // The protected group is never the person's own: a process that holds it through a setgid
    // exec does not list it among its supplementary groups.
    return std::find(groups.begin(), groups.begin() + listed, status.st_gid) != groups.begin() + listed;
}

// The check applies when the group is kept at the door or the real user is root; otherwise no file
// is refused for being readable.
bool ChildProcess::isRefusedAsReadable(int descriptor) noexcept {
    if (!ProtectedGroup::isKeptAtTheDoor() && realUserId() != 0) return false;
    return isReadableByThePerson(descriptor);
}

// pread leaves the file offset alone, which copies of the descriptor share. A file shorter than
// two bytes is no script.
bool ChildProcess::startsAsScript(int descriptor) noexcept {
    char head[2] = {0, 0};
    ssize_t got = -1;
    while ((got = ::pread(descriptor, head, sizeof head, 0)) < 0 && errno == EINTR) {
    }
    return got == 2 && head[0] == '#' && head[1] == '!';
}

bool ChildProcess::isRefusedAsScript(int descriptor) noexcept { return ProtectedGroup::isKeptAtTheDoor() && startsAsScript(descriptor); }

// The checks up front throw before a pipe or a process exists. After that `child` owns this side's
// pipe ends, so its destructor closes them on a throw, while the child's ends are closed by hand
// on both ways out. Invalid options and failed starts throw ChildProcessError; failures while
// preparing, such as that of a pipe, throw SystemError.
ChildProcess ChildProcess::spawn(const ChildProcessOptions& options) {
    if (options.executable.empty()) throw ChildProcessError(ChildProcessError::Case::invalidOptions);
    if (options.startsFromUnreadableFile) {
        // Whatever the caller checked, a program not ours never starts where the kernel would
        // leave it within the person's programs' reach, nor ever holding the group.
        if (options.startsUndumpable || !options.executableDescriptor) throw ChildProcessError(ChildProcessError::Case::invalidOptions);
        // These tests look at the open descriptor, not at the path, so they judge the very file
        // that is handed on.
        if (ProtectedGroup::isKeptAtTheDoor() &&
            (options.executableDescriptorReachesInterpreter || isReadableByThePerson(*options.executableDescriptor) ||
             startsAsScript(*options.executableDescriptor)))
            throw ChildProcessError(ChildProcessError::Case::invalidOptions);
    }
    // Exec takes C strings, so the text after a NUL would be silently lost: a name followed by a
    // NUL and more would arrive as the name alone.
    if (holdsNul(options.executable.string()) || (options.argumentZero && holdsNul(*options.argumentZero)))
        throw ChildProcessError(ChildProcessError::Case::invalidOptions);
    for (const auto& argument : options.arguments)
        if (holdsNul(argument)) throw ChildProcessError(ChildProcessError::Case::invalidOptions);
    // "A=" passes, while "A" and "=x" are refused. The search for '=' must come before front(),
    // which an empty entry does not allow.
    for (const auto& entry : options.environment)
        if (holdsNul(entry) || entry.find('=') == std::string::npos || entry.front() == '=')
            throw ChildProcessError(ChildProcessError::Case::invalidOptions);

    // A program not ours starts through the launcher while this process keeps the group at the
    // door (decision PLT-17): the launcher, its program, its environment and its status pipe are
    // handed to the child at fixed descriptors.
    const bool throughLauncher = options.startsFromUnreadableFile && ProtectedGroup::isKeptAtTheDoor();
    // Declared outside the try block so that its descriptors stay open through the spawn and the
    // reading of the status.
    LauncherHandover handover;
    if (throughLauncher) handover = LauncherHandover::prepare(options);

    ChildProcess child;
    // Child ends of the pipes, closed in the parent once the child holds its copies.
    int childEnds[3] = {-1, -1, -1};
    auto closeChildEnds = [&] {
        for (int& fd : childEnds) closeIfOpen(fd);
    };
    const ChildStream* streams[3] = {&options.standardInput, &options.standardOutput, &options.standardError};
    // These point into `child`, so a pipe end has its owner as soon as it is stored.
    int* parentEnds[3] = {&child.stdinFd_, &child.stdoutFd_, &child.stderrFd_};

    try {
        for (int target = 0; target < 3; ++target) {
            // The other kinds leave -1 in both arrays, which closeIfOpen passes over.
            if (streams[target]->kind != ChildStream::Kind::pipe) continue;
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) throw SystemError(errno, "pipe");
            // Input: the child reads ends[0]; output: the child writes ends[1].
            childEnds[target] = target == 0 ? ends[0] : ends[1];
            *parentEnds[target] = target == 0 ? ends[1] : ends[0];
        }

        SpawnResources spawn;
        if (posix_spawn_file_actions_init(&spawn.actions) != 0) throw SystemError(ENOMEM, "posix_spawn");
        spawn.actionsReady = true;
        if (posix_spawnattr_init(&spawn.attributes) != 0) throw SystemError(ENOMEM, "posix_spawn");
        spawn.attributesReady = true;

        for (int target = 0; target < 3; ++target) {
            const ChildStream& stream = *streams[target];
            int result = 0;
            switch (stream.kind) {
            case ChildStream::Kind::null:
                result = posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case ChildStream::Kind::inherit: break;
            // The copy at 0, 1 or 2 is made without close-on-exec and so outlives the exec; the
            // pipe's own number does not.
            case ChildStream::Kind::pipe: result = posix_spawn_file_actions_adddup2(&spawn.actions, childEnds[target], target); break;
            case ChildStream::Kind::descriptor:
                if (stream.descriptor < 0) throw ChildProcessError(ChildProcessError::Case::invalidOptions);
                result = posix_spawn_file_actions_adddup2(&spawn.actions, stream.descriptor, target);
                break;
            }
            // The posix_spawn functions return their error number and do not report it in errno.
            if (result != 0) throw SystemError(result, "posix_spawn");
        }
        // File actions run in the child in the order they were added, before the exec. A relative
        // executable path is therefore looked up in the new working directory, not in this
        // process's.
        if (options.workingDirectory) {
            int result = posix_spawn_file_actions_addchdir_np(&spawn.actions, options.workingDirectory->c_str());
            if (result != 0) throw SystemError(result, "posix_spawn");
        }
        // Nothing of the parent's beyond the three standard streams reaches the child: the
        // executable's descriptor is left to the exec, which closes it (it is close-on-exec).
        std::string program = options.executable.string();
        int firstClosedAbove = 3;
        if (throughLauncher) {
            // The order here fixes the child's numbers: counted from programDescriptor, the
            // program is at +0, the environment at +1, the status pipe at +2 and the launcher at
            // +3. The program path below names that last one.
            const int sources[4] = {handover.program.get(), handover.environment.get(), handover.statusWrite.get(),
                                    handover.launcher.get()};
            for (int target = 0; target < 4; ++target) {
                if (int result =
                        posix_spawn_file_actions_adddup2(&spawn.actions, sources[target], ToolLauncher::programDescriptor + target);
                    result != 0)
                    throw SystemError(result, "posix_spawn");
            }
            firstClosedAbove = ToolLauncher::programDescriptor + 4;
            program = "/proc/self/fd/" + std::to_string(ToolLauncher::programDescriptor + 3);
        } else if (options.executableDescriptor) {
            const int descriptor = *options.executableDescriptor;
            const int flags = ::fcntl(descriptor, F_GETFD);
            // Below 3 the streams' own actions could overwrite the descriptor, and without
            // close-on-exec it would stay open in the program. A closed number makes F_GETFD fail
            // and is refused as well.
            if (descriptor < 3 || flags < 0 || (flags & FD_CLOEXEC) == 0) throw ChildProcessError(ChildProcessError::Case::invalidOptions);
            // For descriptor 7 this closes 3 to 6, and the closefrom action below closes
            // everything from 8 up.
            for (int other = 3; other < descriptor; ++other) {
                if (int result = posix_spawn_file_actions_addclose(&spawn.actions, other); result != 0)
                    throw SystemError(result, "posix_spawn");
            }
            firstClosedAbove = descriptor + 1;
            // A dup2 onto itself clears close-on-exec in the child alone.
            if (options.executableDescriptorReachesInterpreter) {
                if (int result = posix_spawn_file_actions_adddup2(&spawn.actions, descriptor, descriptor); result != 0)
                    throw SystemError(result, "posix_spawn");
            }
            // The child's own table, not this process's: a non-dumpable parent's /proc entries are
            // closed even to its children.
            program = "/proc/self/fd/" + std::to_string(descriptor);
        }
        // Must be the last file action: the copies above still need their sources, which lie in
        // the range closed here.
        if (int result = posix_spawn_file_actions_addclosefrom_np(&spawn.actions, firstClosedAbove); result != 0)
            throw SystemError(result, "posix_spawn");

        // An ignored signal would stay ignored across exec and a blocked one stay blocked: the
        // child starts with every disposition at its default and an empty mask.
        sigset_t all = SignalWatch::everySignal();
        sigset_t none;
        sigemptyset(&none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (options.newSession) flags |= POSIX_SPAWN_SETSID;
        // POSIX_SPAWN_RESETIDS sets the child's effective ids back to the real ones before the
        // exec. A start that has to hold the group until its exec must leave it out, or the group
        // would be gone too early.
        if (!options.startsUndumpable) flags |= POSIX_SPAWN_RESETIDS;
        if (posix_spawnattr_setsigdefault(&spawn.attributes, &all) != 0 || posix_spawnattr_setsigmask(&spawn.attributes, &none) != 0 ||
            posix_spawnattr_setflags(&spawn.attributes, flags) != 0)
            throw SystemError(EINVAL, "posix_spawn");

        std::vector<std::string> argumentTexts;
        // Through the launcher the argument list has one more entry in front: the launcher's own
        // name, the last part of its path. The program's argument zero and its arguments follow.
        if (throughLauncher)
            argumentTexts.push_back(std::string(BundleLayout::toolLauncher.substr(BundleLayout::toolLauncher.rfind('/') + 1)));
        argumentTexts.push_back(options.argumentZero ? *options.argumentZero : options.executable.string());
        argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
        // The pointers lead into argumentTexts, so that vector must be complete before they are
        // taken; a later push_back could move the strings.
        std::vector<char*> argv;
        for (auto& text : argumentTexts) argv.push_back(text.data());
        argv.push_back(nullptr);
        // The launcher starts with no environment at all; its program's comes on its pipe.
        std::vector<std::string> environmentTexts = throughLauncher ? std::vector<std::string>() : options.environment;
        std::vector<char*> envp;
        for (auto& text : environmentTexts) envp.push_back(text.data());
        envp.push_back(nullptr);

        pid_t pid = -1;
        int result = 0;
        if (options.startsUndumpable) {
            // The child is a copy of this thread, credentials included: it starts holding the
            // group, so its exec changes its credentials and the kernel makes it undumpable
            // there; nothing else of this process gains the group.
            const ProtectedGroup::Scope holding;
            result = posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), envp.data());
        } else {
            result = posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), envp.data());
        }
        // glibc also returns the error of a failed file action or exec from the child, so a
        // program missing at its path ends here with no child left behind.
        if (result != 0) throw ChildProcessError::launchFailure(result, options.executable);
        child.pid_ = pid;
        // The process id cannot pass to another process before this one reaps the child, so the
        // pidfd names the right one. If the kernel refuses, pidFd_ stays -1 and the methods below
        // fall back on the process id.
        child.pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (child.pidFd_ >= 0) ::fcntl(child.pidFd_, F_SETFD, FD_CLOEXEC);
        if (throughLauncher) {
            // The launcher's exec of the program closes the status pipe; an error number before
            // that is a program that could not be started, and the launcher has ended.
            handover.statusWrite.close();
            // This process's own write end has to be closed before reading. With it open the pipe
            // would never end, and a successful start would be reported as ETIMEDOUT after ten
            // seconds.
            const int refused = handover.readStatus();
            if (refused != 0) {
                // After a time-out the launcher may still be alive, so it is killed first;
                // otherwise wait could block.
                child.kill();
                child.wait();
                throw ChildProcessError::launchFailure(refused, options.executable);
            }
        }
    } catch (...) {
        closeChildEnds();
        throw;
    }
    closeChildEnds();
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidFd_(other.pidFd_), stdinFd_(other.stdinFd_), stdoutFd_(other.stdoutFd_), stderrFd_(other.stderrFd_),
      status_(other.status_) {
    // The source gives up its process id as well, so that its destructor neither kills nor reaps
    // the child that has moved.
    other.pid_ = -1;
    other.pidFd_ = other.stdinFd_ = other.stdoutFd_ = other.stderrFd_ = -1;
    other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this == &other) return *this;
    // A child this object still owns is killed and reaped before the other is taken over. The
    // self-assignment test above keeps an object from ending its own child that way.
    closeAll();
    pid_ = other.pid_;
    pidFd_ = other.pidFd_;
    stdinFd_ = other.stdinFd_;
    stdoutFd_ = other.stdoutFd_;
    stderrFd_ = other.stderrFd_;
    status_ = other.status_;
    other.pid_ = -1;
    other.pidFd_ = other.stdinFd_ = other.stdoutFd_ = other.stderrFd_ = -1;
    other.status_.reset();
    return *this;
}

ChildProcess::~ChildProcess() { closeAll(); }

// The pidfd is closed last because kill sends through it. A stored status means the child has been
// reaped, and its process id must then no longer be used. Without one, the call blocks until the
// killed child has been reaped.
void ChildProcess::closeAll() noexcept {
    closeIfOpen(stdinFd_);
    closeIfOpen(stdoutFd_);
    closeIfOpen(stderrFd_);
    if (pid_ > 0 && !status_) {
        kill();
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    closeIfOpen(pidFd_);
    pid_ = -1;
}

void ChildProcess::closeStandardInput() noexcept { closeIfOpen(stdinFd_); }
void ChildProcess::closeStandardOutput() noexcept { closeIfOpen(stdoutFd_); }
void ChildProcess::closeStandardError() noexcept { closeIfOpen(stderrFd_); }

bool ChildProcess::writeToStandardInput(ByteView bytes) noexcept {
    if (stdinFd_ < 0) return false;
    return writeAllNoSignal(stdinFd_, bytes) == 0;
}

// A pidfd turns readable when its process ends, reaped or not, so a poll with nothing ready means
// it still runs. Neither way of asking takes the exit status, which stays for wait.
bool ChildProcess::isRunning() const noexcept {
    if (pid_ <= 0) return false;
    if (pidFd_ >= 0) {
        struct pollfd entry {
            pidFd_, POLLIN, 0
        };
        int ready;
        while ((ready = ::poll(&entry, 1, 0)) < 0 && errno == EINTR) {
        }
        return ready == 0;
    }
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped later. si_pid stays 0 when there is no ended child to
    // report.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

// A pidfd stays bound to its process, so a signal sent after the reaping reaches nobody. The
// process id has no such bond, hence the test of status_ before the plain kill.
void ChildProcess::sendSignal(int signalNumber) const noexcept {
    if (pid_ <= 0) return;
    if (pidFd_ >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidFd_, signalNumber, nullptr, 0);
        return;
    }
    if (!status_) ::kill(pid_, signalNumber);
}

void ChildProcess::terminate() const noexcept { sendSignal(SIGTERM); }
void ChildProcess::kill() const noexcept { sendSignal(SIGKILL); }

// Blocks without a limit. The status is kept because a child can be reaped only once; repeated
// calls return the stored copy. An object that holds no child throws ECHILD.
ChildExitStatus ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) throw SystemError(ECHILD, "waitpid");
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) throw SystemError(errno, "waitpid");
    }
    status_ = statusFromWait(raw);
    return *status_;
}

// Alternates between passing on signals and waiting for at most about 50 ms, so a signal that
// arrives during a wait goes out on the next pass. Signals found after the child has ended are
// dropped.
ChildExitStatus ChildProcess::waitPassingOn(SignalWatch& watch) {
    constexpr std::chrono::milliseconds poll{50};
    while (true) {
        for (int signalNumber : watch.pending())
            if (isRunning()) sendSignal(signalNumber);
        if (const auto status = waitFor(poll)) return *status;
    }
}

// Nothing means the child still runs when the time is up; it is left running and can be waited for
// again. A timeout of zero makes a single check. Once the child has ended, wait reaps it without
// blocking.
std::optional<ChildExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const std::int64_t deadline = bootClockMilliseconds() + timeout.count();
    for (;;) {
        if (!isRunning()) return wait();
        std::int64_t remaining = deadline - bootClockMilliseconds();
        if (remaining <= 0) return std::nullopt;
        // poll's clock stands still while the machine is suspended, so each wait is cut to a
        // second and the boot clock is consulted again. The result of poll is not needed, since
        // isRunning decides.
        if (pidFd_ >= 0) {
            struct pollfd entry {
                pidFd_, POLLIN, 0
            };
            ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(remaining, 1000)));
        } else {
            // Without a pidfd there is nothing to poll, so the end is noticed by looking again at
            // least every 10 ms or so.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(remaining, 10)));
        }
    }
}

// With a timeout of 5 s and a grace of 2 s, SIGTERM goes out after 5 s and SIGKILL after 7 s. The
// last wait has no limit, as SIGKILL cannot be caught or ignored. The status shows whether a
// signal ended the child.
ChildExitStatus ChildProcess::waitOrForceEnd(std::chrono::milliseconds timeout, std::chrono::milliseconds grace) {
    if (auto status = waitFor(timeout)) return *status;
    terminate();
    if (auto status = waitFor(grace)) return *status;
    kill();
    return wait();
}

// Lets the child run on: with no process id left, the destructor neither kills nor reaps it. This
// side's pipe ends are closed, and the object can no longer wait for the child or signal it.
void ChildProcess::release() noexcept {
    closeIfOpen(stdinFd_);
    closeIfOpen(stdoutFd_);
    closeIfOpen(stderrFd_);
    closeIfOpen(pidFd_);
    pid_ = -1;
    status_.reset();
}

// Serves the three pipes from one poll loop, so that a child which writes much before it has read
// its input cannot block both sides. The timeout starts after the spawn and covers the streams and
// the exit together. Whatever streams the caller's options name are replaced by pipes. The child
// is killed and reaped before an error leaves this method.
ChildProcess::Result ChildProcess::run(ChildProcessOptions options, ByteView input, std::chrono::milliseconds timeout,
                                       std::size_t maximumOutputBytes) {
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::pipe();
    options.standardError = ChildStream::pipe();

    // SIGPIPE stays blocked in this thread while the child's input is written; one raised by a
    // child that stopped reading is consumed before the mask is restored.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE already pending before this call was not caused by this child and must be left for
    // its receiver.
    const bool pipeSignalWasPending = sigismember(&pending, SIGPIPE) == 1;
    struct MaskRestorer {
        sigset_t pipeOnly;
        sigset_t previous;
        bool wasPending;
        ~MaskRestorer() {
            sigset_t now;
            sigemptyset(&now);
            sigpending(&now);
            if (!wasPending && sigismember(&now, SIGPIPE) == 1) {
                const struct timespec zero {};
                // The zero timeout takes a pending signal or returns at once. It must be taken
                // before the mask is restored, or it would be delivered then.
                while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    } restorer{pipeOnly, previousMask, pipeSignalWasPending};

    // Declared after the restorer and so destroyed before it: the child's pipes are closed while
    // SIGPIPE is still blocked. The child does not inherit that block, because spawn gives it an
    // empty mask.
    ChildProcess child = spawn(options);
    // Without O_NONBLOCK, a write larger than the room in the pipe would stop this loop from
    // reading the outputs. The flag applies to this side's ends alone.
    for (int fd : {child.stdinFd_, child.stdoutFd_, child.stderrFd_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    Result result;
    std::size_t inputOffset = 0;
    // Closing at once lets the child see the end of its input, and the loop has nothing to write.
    if (input.empty()) child.closeStandardInput();
    const std::int64_t deadline = bootClockMilliseconds() + timeout.count();
    // An output ends only when every copy of its write end is closed. A process the child leaves
    // behind with one open keeps the loop going until the deadline.
    while (child.stdinFd_ >= 0 || child.stdoutFd_ >= 0 || child.stderrFd_ >= 0) {
        std::int64_t remaining = deadline - bootClockMilliseconds();
        if (remaining <= 0) {
            child.kill();
            child.wait();
            throw ChildProcessError(ChildProcessError::Case::timedOut);
        }
        // poll skips negative descriptors and reports no events for them, so closed streams can
        // keep their places.
        struct pollfd entries[3] = {{child.stdinFd_, POLLOUT, 0}, {child.stdoutFd_, POLLIN, 0}, {child.stderrFd_, POLLIN, 0}};
        int ready = ::poll(entries, 3, static_cast<int>(std::min<std::int64_t>(remaining, 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "poll");
        }
        // POLLERR is let through so that the write itself fails and gives the reason.
        if (child.stdinFd_ >= 0 && (entries[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(child.stdinFd_, input.data() + inputOffset, input.size() - inputOffset);
            // A write may take only part: of 100000 bytes, 65536 may go now and the remaining
            // 34464 on later passes.
            if (n > 0) inputOffset += static_cast<std::size_t>(n);
            // Typically EPIPE, when the child has closed its input. This is recorded in the result
            // and not thrown, since the outputs and the exit status may still matter to the
            // caller.
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                result.inputDelivered = false;
                child.closeStandardInput();
                if (options.endsWhenInputIsRefused) child.terminate();
            } else if (inputOffset == input.size()) {
                child.closeStandardInput();
            }
        }
        Bytes* sinks[2] = {&result.standardOutput, &result.standardError};
        int* sources[2] = {&child.stdoutFd_, &child.stderrFd_};
        for (int i = 0; i < 2; ++i) {
            // POLLHUP has to lead to a read as well: only a read that returns 0 closes the stream,
            // and poll would otherwise return at once on every pass.
            if (*sources[i] < 0 || !(entries[i + 1].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            std::uint8_t buffer[65536];
            ssize_t n = ::read(*sources[i], buffer, sizeof buffer);
            if (n > 0) {
                // The limit holds for each stream on its own and is tested before anything is
                // appended. With a limit of 100 and 90 bytes held, 10 more are accepted and 11 are
                // refused.
                if (sinks[i]->size() + static_cast<std::size_t>(n) > maximumOutputBytes) {
                    child.kill();
                    child.wait();
                    throw ChildProcessError(ChildProcessError::Case::outputTooLarge);
                }
                sinks[i]->insert(sinks[i]->end(), buffer, buffer + n);
                // A child's output may echo what it was given; no copy stays behind on the stack.
                wipeBytes(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closeIfOpen(*sources[i]);
            }
        }
    }
    std::int64_t remaining = deadline - bootClockMilliseconds();
    // A child may close its streams and run on, so its exit gets what is left of the time. A
    // remainder below zero becomes 0, which still allows one check and picks up a child that has
    // just ended.
    auto status = child.waitFor(std::chrono::milliseconds(std::max<std::int64_t>(remaining, 0)));
    if (!status) {
        child.kill();
        child.wait();
        throw ChildProcessError(ChildProcessError::Case::timedOut);
    }
    // A non-zero exit code or a death by signal is no exception here; the caller reads it from the
    // status.
    result.status = *status;
    return result;
}

}  // namespace vantle
