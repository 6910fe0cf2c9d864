#pragma once

// One supervised run of the production tool `tollhouse`. Before anything starts, the host
// coordinate is checked and the tool's file is opened and checked by descriptor where only root
// can change it (ProductionTool), then its "#!" interpreter is looked for, each failure with its
// own sentence; the child runs the very file that was checked. The child gets a fixed environment
// built from scratch; a secret value travels only on its standard input, which is written while
// both outputs are drained, so large documents in either direction cannot stall the run. A run
// that has not ended within its time limit is ended and fails with its own sentence, so a hung
// tool never stops intake for good. A failed run whose input held a secret reports only a fixed,
// value-free sentence, since the tool's error text may echo its input.
//
// Every failure is TollhouseClientError `failed`, except platform errors of a launch.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class TollhouseRunner {
public:
    // A tool that runs longer than this is ended: the longest real operation (a protected
    // write) takes seconds, so two minutes only ever cuts off a tool that hangs.
    static constexpr std::chrono::milliseconds defaultTimeLimit{120000};

    // `executable` is the tool's place as installed (ProductionTool::open checks it at each run;
    // empty: the install's setting, ProductionTool::configuredPath). `home` is the folder handed
    // to the tool as its HOME (the app's: the install's InstallSettings::programHome, never the
    // person's home) and `user` the account's login name.
    TollhouseRunner(std::filesystem::path executable, std::filesystem::path home, std::string user,
                    std::chrono::milliseconds timeLimit = defaultTimeLimit);
    // The app's runner: the install's production tool, run for the current account.
    static TollhouseRunner forCurrentAccount(std::chrono::milliseconds timeLimit = defaultTimeLimit);

    std::chrono::milliseconds timeLimit() const noexcept { return timeLimit_; }

    // Runs the tool with `arguments` (without the program name). `input`, when given, is its whole
    // standard input (otherwise it reads an empty, closed input); `sensitiveInput` says that it
    // holds a secret value. Returns the standard output of a run that exited 0.
    Bytes run(const std::vector<std::string>& arguments, std::optional<ByteView> input, bool sensitiveInput,
              const std::optional<std::string>& host) const;

    // "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", each kept only when root alone can change it
    // (RootOnlyFolders): never the home's, so that an interpreter the tool names or a program it
    // starts by name is not one the person's programs put there.
    static std::string searchPath();
    // The child's whole environment: HOME (`home`), LC_ALL, NO_COLOR, PATH, USER,
    // XDG_CONFIG_HOME (`home`/.config); SSH_AUTH_SOCK from `ambient` ("NAME=value" entries) only
    // when absolute; TOLLHOUSE_HOST
    // when a host is given, which must be an identifier of at most 64 characters ("The production
    // host coordinate is invalid" otherwise).
    static std::vector<std::string> safeEnvironment(const std::vector<std::string>& ambient, const std::optional<std::string>& host,
                                                    const std::filesystem::path& home, const std::string& user);
    // The interpreter that a file's first bytes (`head`, up to 256) name on their "#!" line and
    // that may be missing: an absolute interpreter that is not executable, or the command an
    // ".../env" line names (options skipped). Nothing without "#!" or when not UTF-8.
    static std::optional<std::string> interpreterCommand(std::string_view head);
    // Throws `failed` when the interpreter of `head` is not found on `searchPath`.
    static void assertInterpreterIsReachable(const std::filesystem::path& executable, std::string_view head, std::string_view searchPath);
    // A command containing "/" when it is executable; otherwise the first "<dir>/<command>" of
    // the colon-separated path that is.
    static std::optional<std::filesystem::path> resolve(const std::string& command, std::string_view searchPath);
    // One fixed sentence for what a failed run with a secret input wrote to its error stream.
    static std::string protectedFailureMessage(ByteView standardError);
    // "--actor-type", "human", "--operator", id, "--reason", reason, "--transaction-id", id.
    static std::vector<std::string> humanMutationArguments(const std::string& operatorID, const std::string& reason,
                                                           const std::string& transactionID);
    // The sentence of a run ended at its limit.
    static std::string timeLimitMessage(std::chrono::milliseconds limit);

private:
    // Up to the first 256 bytes of the open tool.
    static std::string firstBytes(const FileDescriptor& tool);

    std::filesystem::path executable_;
    std::filesystem::path home_;
    std::string user_;
    std::chrono::milliseconds timeLimit_;
};

}  // namespace vantle
