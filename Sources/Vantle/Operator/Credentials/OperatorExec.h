#pragma once

// `operator exec`: one operator credential handed to one program that the system starts itself,
// directly and without a shell, with the value and one line feed on the program's standard input,
// which is then closed. The value never goes into the program's arguments or environment; the
// program's standard output and error are the caller's own and its exit status becomes the
// caller's (128 + n when signal n ended it).
//
// Order of one exec: the program found on the search path and opened, once; the command guard
// (on the words, then on the programs they resolve to, the opened file for the program itself);
// the gated read; the start of that very file; the audit entry of the delivery, written before
// the child receives the value; the delivery and the wait. A refusal before the start is one entry
// with its outcome; a failure after the delivery adds a second entry with its own. No child
// starts unless the guard, the delivery-class gate and the read all passed.

#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorExecError.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// A command's program, found on the search path once and opened there: the guard judges this
// file by its own name (the last component of its real path, links followed), and the spawner
// starts this very file by its descriptor, whatever the path names a moment later.
struct OperatorExecProgram {
    std::filesystem::path found;  // the path the search found: the child's argv[0]
    FileDescriptor file;          // the file itself, opened O_PATH and close-on-exec
    std::string fileName;         // the opened file's own name, as the guard judges it
    bool script = false;          // the file starts with "#!"
};

class OperatorExecSpawning {
public:
    virtual ~OperatorExecSpawning() = default;
    // The program a command's first word runs as, found and opened; nothing when it names no
    // executable regular file.
    virtual std::optional<OperatorExecProgram> open(std::string_view word) const;
    // Starts the program opened for the command's first word, calls `started` (when given) once it
    // runs and before it receives anything, delivers the value on its standard input and waits:
    // the exit status, or 128 + n for a child ended by signal n. Throws (unresolvableCommand when
    // nothing was opened).
    virtual std::int32_t run(const std::vector<std::string>& command, const std::optional<OperatorExecProgram>& program,
                             const SecretBytes& value, const std::function<void()>& started = {}) = 0;
    // The file name a later command word would run as, links followed; nothing when it names no
    // executable file. The guard judges it beside the word as written. (A wrapper finds its own
    // program at its own time: the guard judges that word by name only.)
    virtual std::optional<std::string> resolvedProgramName(std::string_view word) const;
};

class DefaultOperatorExecSpawner final : public OperatorExecSpawning {
public:
    // The child's standard output and error: these descriptors, duplicated (the caller keeps its
    // own). `account` is the user database's entry of the real user; none means the current one.
    DefaultOperatorExecSpawner(int standardOutput, int standardError, std::optional<UserAccount> account = std::nullopt);

    // Throws OperatorExecError: noCommand, unresolvableCommand, launchFailure ("'<word>' could not
    // be launched", also when the user database gives no home or login name). A value the child
    // does not read is no failure: its exit status tells.
    std::optional<OperatorExecProgram> open(std::string_view word) const override;
    std::int32_t run(const std::vector<std::string>& command, const std::optional<OperatorExecProgram>& program, const SecretBytes& value,
                     const std::function<void()>& started = {}) override;
    std::optional<std::string> resolvedProgramName(std::string_view word) const override;

    // HOME, LC_ALL, LOGNAME, PATH, TMPDIR, USER as "NAME=value", in that order: the child's whole
    // environment.
    static std::vector<std::string> childEnvironment(const std::string& home, const std::string& user);
    // home/.local/bin, home/.bun/bin and the system folders, in search order.
    static std::string searchPath(const std::string& home);
    // A word holding "/" as it is (relative to the working folder), else the first
    // "<folder>/<word>" of the search path: it must be an executable file, or
    // OperatorExecError::unresolvableCommand(word) is thrown.
    static std::filesystem::path resolve(std::string_view executable, std::string_view searchPath);

private:
    std::optional<UserAccount> account() const;

    int standardOutput_;
    int standardError_;
    std::optional<UserAccount> account_;
};

class OperatorExecOperation {
public:
    using Journal = OperatorAuditJournal;

    OperatorExecOperation(OperatorCredentialReadOperation readOperation, std::shared_ptr<OperatorExecSpawning> spawner, Journal journal,
                          const Clock& clock = Clock::system());

    // Blocks until the child has exited and returns its status; throws OperatorExecError.
    std::int32_t exec(std::string_view name, const std::vector<std::string>& command, const std::string& caller) const;

private:
    OperatorCredentialReadOperation readOperation_;
    std::shared_ptr<OperatorExecSpawning> spawner_;
    Journal journal_;
    const Clock& clock_;
};

}  // namespace vantle
