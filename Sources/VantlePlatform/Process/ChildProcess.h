#pragma once

// The one way this system starts a child process: posix_spawn with an explicit environment
// (nothing inherited), every descriptor but the three standard ones closed, every signal
// disposition reset to default and the signal mask cleared (an ignored signal would otherwise
// stay ignored across exec), the effective ids set back to the real ones unless the caller keeps
// the protected group on purpose, optional pipes for the standard streams, and a wait with a
// time-out that can force the child to end.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Net/NoSignalWrite.h"
#include "VantlePlatform/Base/SystemError.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantle {

class SignalWatch;

enum class ChildProcessErrorCase {
    couldNotLaunch,  // posix_spawn failed (missing or non-executable program, ...)
    invalidOptions,  // an argument or environment entry holding a NUL byte, an empty program path
    outputTooLarge,  // run(): the child wrote more than the caller's limit
    timedOut,        // run(): the child did not end in time and was killed
};

class ChildProcessError : public CaseDetailError<ChildProcessErrorCase, int> {
public:
    ChildProcessError(Case c, std::string detail = {});
    // errno of a failed launch, else 0.
    int errorNumber() const noexcept { return detail(); }
    static ChildProcessError launchFailure(int errorNumber, const std::filesystem::path& program);

private:
    ChildProcessError(Case c, const std::string& detail, int errorNumber);
};

// How the child finished.
struct ChildExitStatus {
    bool exited = false;  // ended by exit(); `code` holds its status
    int code = 0;
    int signal = 0;  // ended by this signal when !exited
    friend bool operator==(const ChildExitStatus&, const ChildExitStatus&) = default;
};

// What a standard stream of the child is connected to.
struct ChildStream {
    enum class Kind { null, inherit, pipe, descriptor };
    Kind kind = Kind::null;
    int descriptor = -1;  // for Kind::descriptor: duplicated into the child; the caller keeps its own
    static ChildStream null() { return {Kind::null, -1}; }
    static ChildStream inherit() { return {Kind::inherit, -1}; }
    static ChildStream pipe() { return {Kind::pipe, -1}; }
    static ChildStream fromDescriptor(int fd) { return {Kind::descriptor, fd}; }
};

struct ChildProcessOptions {
    std::filesystem::path executable;                       // absolute path; no PATH search
    std::vector<std::string> arguments;                     // argv[1...]; argv[0] is the executable path
    std::optional<std::string> argumentZero;                // argv[0] when it must differ from the path
    std::vector<std::string> environment;                   // "NAME=value" entries, the child's whole environment
    std::optional<std::filesystem::path> workingDirectory;  // default: the parent's
    ChildStream standardInput = ChildStream::null();
    ChildStream standardOutput = ChildStream::null();
    ChildStream standardError = ChildStream::null();
    bool newSession = false;  // setsid() in the child (a detached start)
    // The start mode of our own program that receives a value, key, seed or word, or shows one:
    // the child is undumpable from its execve, before the loader's or its own first instruction.
    // It is started holding the protected group as its effective group, so its effective group
    // is not its real one when the kernel runs the exec: the kernel then marks it undumpable and
    // in secure-execution mode, and none of the person's programs may trace it, open its
    // /proc/<pid>/mem or its descriptors (its input pipe among them). A prctl made by the program
    // after its start would come too late: the loader's gap is enough for a tracer.
    // Our own programs put the group down once they have made themselves undumpable
    // (ProtectedGroup::renounce), unless they serve the stores (the custody broker, the recovery
    // helper's enrollment); a program that is not ours is never started so
    // (startsFromUnreadableFile). Without it a child starts with its effective group reset to the
    // real one (exec then makes that its saved group too), so a program that the setgid app or
    // tool starts, from the PATH or from the user's own files, never holds the protected group.
    // In a process that holds no group kept at the door (root, a copy that was not installed,
    // which refuses to store secrets) there is no group to hold through the exec.
    // decision PLT-17
    bool startsUndumpable = false;
    // The start mode of a program that is not ours and receives a value (the production tool, a
    // transfer destination command): the file open at `executableDescriptor`, which root installed
    // for the person to execute but not to read, started with the group reset like any other
    // child. While this process keeps the group at the door it starts through the bundle's
    // launcher (ToolLauncher, checked by ToolLauncher::open), which makes the install's run group
    // its real group before it executes the program: the program and everything it executes stay
    // out of the person's other programs' reach from the first instruction, while holding nothing
    // of the protected group. A failure of the launcher to start the program is a launch failure
    // (couldNotLaunch with its error number). Then spawn also refuses (invalidOptions) a file the
    // person may read and a "#!" script, whatever its caller checked. Without a group at the door
    // the program is started directly from its descriptor. decision PLT-17
    bool startsFromUnreadableFile = false;
    // For run(): a child that closes its standard input before all of it was written is asked to
    // end (SIGTERM) at once, rather than left to act on part of what it was to be given.
    bool endsWhenInputIsRefused = false;
    // Runs the file open at this descriptor of the parent (3 or above) instead of naming it by
    // path: the child reaches it through its own /proc/self/fd, where it stays open until the
    // exec closes it, so the file executed is the very file that was checked, whatever its path
    // names meanwhile. `executable` then names it in errors only.
    std::optional<int> executableDescriptor;
    // With `executableDescriptor`, for a "#!" script: the kernel hands the script to its
    // interpreter as /proc/self/fd/<n>, which the interpreter opens after the exec, so that one
    // descriptor (and only it) stays open in the child. The interpreter still reads the very file
    // that was checked.
    bool executableDescriptorReachesInterpreter = false;
};

class ChildProcess {
public:
    // Starts the child. Throws ChildProcessError(couldNotLaunch) with the errno of the failure,
    // or SystemError when a pipe cannot be made.
    static ChildProcess spawn(const ChildProcessOptions& options);
    // Whether the path (links followed) names a regular file this process may execute, by its
    // effective user and group.
    static bool canExecute(const std::filesystem::path& program) noexcept;
    // The program a command word names, as a shell's search would find it: a word with a slash
    // is that path when it can be executed; any other is the first file of that name that can be
    // executed in the folders of `searchPath` (colon-separated, in order, empty ones skipped).
    // Nothing for an empty word or when none is found.
    static std::optional<std::filesystem::path> findProgram(std::string_view word, std::string_view searchPath);
    // Whether the person this process runs for (its real user and groups) may read the file open
    // at `descriptor`, by its owner, group and mode; true when it cannot be looked at. For a real
    // user of root, which reads every file, only a mode readable by others counts. A program
    // that is not ours and receives a value must not be readable: the kernel makes its process
    // undumpable only for that (startsFromUnreadableFile), and a copy the person's programs may
    // read is one they could have placed or changed the meaning of. Root installs it for the app
    // alone to read (root:<group> 0751).
    static bool isReadableByThePerson(int descriptor) noexcept;
    // Whether a program that is not ours, open at `descriptor`, is refused as a receiver because
    // the person may read it: when this process keeps the group at the door (it would start the
    // program holding it) or runs as root. A copy with neither has no group to hold through the
    // exec: its receiving children start dumpable, and the program must be readable for the copy
    // to open it at all.
    static bool isRefusedAsReadable(int descriptor) noexcept;
    // Whether the file open at `descriptor` starts with "#!" (read at its start, the descriptor's
    // offset left as it is).
    static bool startsAsScript(int descriptor) noexcept;
    // Whether a program that is not ours, open at `descriptor`, is refused as a receiver because
    // it is a "#!" script: when this process keeps the group at the door, since the interpreter
    // the kernel would run is readable and so would be within the person's programs' reach.
    static bool isRefusedAsScript(int descriptor) noexcept;

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running and not released is killed (SIGKILL) and reaped, so no child
    // outlives its owner by accident and none is left a zombie.
    ~ChildProcess();

    pid_t pid() const noexcept { return pid_; }
    // A descriptor that becomes readable when the child ends (a pidfd), for an event loop that
    // serves the child's pipes; -1 when the kernel gave none. Owned by this object.
    int processDescriptor() const noexcept { return pidFd_; }

    // The parent's ends of the pipes asked for (-1 otherwise). They stay owned by this object.
    int standardInput() const noexcept { return stdinFd_; }
    int standardOutput() const noexcept { return stdoutFd_; }
    int standardError() const noexcept { return stderrFd_; }
    void closeStandardInput() noexcept;
    void closeStandardOutput() noexcept;
    void closeStandardError() noexcept;

    // Writes every byte to the child's standard input (SIGPIPE never raised). Returns false when
    // the child closed its end or there is no input pipe.
    bool writeToStandardInput(ByteView bytes) noexcept;

    // True until the child has ended. Does not reap, so it is safe to call from another thread
    // while one thread waits.
    bool isRunning() const noexcept;

    // Sends a signal to the child while it has not been reaped (through a pidfd, so a reused
    // process id can never be hit). Errors are ignored: the child may already be gone.
    void sendSignal(int signalNumber) const noexcept;
    void terminate() const noexcept;  // SIGTERM
    void kill() const noexcept;       // SIGKILL

    // Waits for the child to end and reaps it (retrying EINTR). Idempotent.
    ChildExitStatus wait();
    // Waits at most `timeout`; nothing when the child still runs then.
    std::optional<ChildExitStatus> waitFor(std::chrono::milliseconds timeout);
    // Waits at most `timeout`; then asks the child to terminate, waits at most `grace`, and
    // kills it. Always returns the status of the reaped child.
    ChildExitStatus waitOrForceEnd(std::chrono::milliseconds timeout, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // Waits for the child to end, passing each signal the watch reads on to it while it runs
    // (looked at every 50 ms), so that it is always waited for and its end reported.
    ChildExitStatus waitPassingOn(SignalWatch& watch);

    // Forgets the child without killing it (for a detached start). The child is not reaped.
    void release() noexcept;

    // Everything a short child run produces.
    struct Result {
        ChildExitStatus status;
        Bytes standardOutput;
        Bytes standardError;
        // False when the child closed its standard input before every byte of `input` was written.
        bool inputDelivered = true;
    };
    // Starts the child with pipes for all three streams (whatever `options` says about them),
    // writes `input` while it drains both outputs (so neither side can stall the other) and closes
    // standard input, collects both outputs up to `maximumOutputBytes`
    // each, and waits. A child that runs past `timeout` is killed and ChildProcessError(timedOut)
    // is thrown; one that writes more than the limit is killed and outputTooLarge is thrown.
    static Result run(ChildProcessOptions options, ByteView input, std::chrono::milliseconds timeout,
                      std::size_t maximumOutputBytes = 16 * 1024 * 1024);

private:
    ChildProcess() = default;
    void closeAll() noexcept;

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::optional<ChildExitStatus> status_;
};

}  // namespace vantle
