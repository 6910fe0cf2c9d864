#include "Vantle/Operator/Transfer/OperatorTransfer.h"

#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Credentials/OperatorExec.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Process/SignalWatch.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/RootOnlyFolders.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>

#include <stdio.h>

#if defined(VANTLE_TEST_HOOKS)
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <nlohmann/json.hpp>
#endif

namespace vantle {

namespace {

constexpr std::string_view notWrittenMessage = "The declared destination could not be written";
constexpr std::string_view notLaunchedMessage = "The declared destination command could not be launched";
// How often the wait for a command looks for an interrupt or termination to pass on to it.

[[noreturn]] void refuseDestination(std::string_view message) { throw OperatorTransferError::destinationFailure(std::string(message)); }

SecretBytes withLineFeed(const SecretBytes& value) {
    SecretBytes bytes(value.size() + 1);
    std::copy(value.data(), value.data() + value.size(), bytes.data());
    bytes[value.size()] = '\n';
    return bytes;
}

bool isTransferTemporary(std::string_view name, std::string_view fileName) {
    return name.size() > fileName.size() + 6 && name.starts_with(".") && name.substr(1, fileName.size()) == fileName &&
           name.substr(1 + fileName.size()).starts_with(".") && name.ends_with(".tmp");
}

// The folders a destination command may find programs in: root's alone, so that nothing it starts
// by name is a program of the person's.
constexpr std::string_view commandSearchPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// The declared program, opened where only root can change it; a closed descriptor when it is
// missing or not executable. A place the install's rules refuse is refused with their sentence.
FileDescriptor openDeclaredProgram(const std::filesystem::path& program) {
    FileDescriptor opened;
    try {
        opened = InstallSettings::openRootsFile(program, &ProtectedGroup::openGroupFileForReading);
    } catch (const InstallSettingError& refused) {
        refuseDestination(std::string(notLaunchedMessage) + ": " + refused.what());
    } catch (const std::exception&) {
        return FileDescriptor();
    }
    if (!opened.isOpen()) return opened;
    const auto status = FileStatus::ofDescriptor(opened.get());
    if (!status || !status->isRegular() || (status->permissions & 0111) == 0) return FileDescriptor();
    return opened;
}

#if defined(VANTLE_TEST_HOOKS)
// The test build's extra destinations for the credential (TestHooks), after its declared ones. A
// description that does not read is left out whole.
void addTestDestinations(OperatorCredential& credential) {
    const std::optional<std::string> text = TestHooks::operatorTransferDestinationsOverride();
    if (!text) return;
    try {
        for (const nlohmann::json& entry : nlohmann::json::parse(*text)) {
            if (entry.at("credential").get<std::string>() != credential.name) continue;
            OperatorTransferDestination destination;
            destination.id = entry.at("id").get<std::string>();
            destination.label = entry.value("label", destination.id);
            if (entry.contains("file")) {
                destination.kind.kind = OperatorTransferDestination::Kind::Case::file;
                destination.kind.path = entry.at("file").get<std::string>();
            } else {
                destination.kind.kind = OperatorTransferDestination::Kind::Case::stdinCommand;
                destination.kind.command = entry.at("command").get<std::vector<std::string>>();
            }
            credential.transferDestinations.push_back(std::move(destination));
        }
    } catch (const std::exception&) {
    }
}
#endif

}  // namespace

OperatorTransferError OperatorTransferError::unknownCredential(std::string message) {
    return OperatorTransferError(Case::unknownCredential, message);
}

OperatorTransferError OperatorTransferError::notStored(std::string_view name) {
    return OperatorTransferError(Case::notStored, "The " + std::string(name) + " operator credential is not stored on " +
                                                      std::string(PlatformWords::thisComputer));
}

OperatorTransferError OperatorTransferError::undeclaredDestination(std::string message) {
    return OperatorTransferError(Case::undeclaredDestination, message);
}

OperatorTransferError OperatorTransferError::keychainFailure(std::string_view detail) {
    return OperatorTransferError(Case::keychainFailure, "The operator credential could not be read: " + std::string(detail));
}

OperatorTransferError OperatorTransferError::destinationFailure(std::string message) {
    return OperatorTransferError(Case::destinationFailure, message);
}

DefaultOperatorTransferDestinationWriter::DefaultOperatorTransferDestinationWriter(std::optional<UserAccount> account)
    : account_(std::move(account)) {}

std::int64_t DefaultOperatorTransferDestinationWriter::write(const SecretBytes& value, const OperatorTransferDestination& destination) {
    switch (destination.kind.kind) {
    case OperatorTransferDestination::Kind::Case::file: return writeToFile(value, destination.kind.path);
    case OperatorTransferDestination::Kind::Case::stdinCommand: return writeToStdin(value, destination.kind.command);
    }
    refuseDestination(notWrittenMessage);
}

std::int64_t DefaultOperatorTransferDestinationWriter::writeToFile(const SecretBytes& value, const std::filesystem::path& path) {
    const std::string fileName = path.filename().string();
    if (!path.is_absolute() || fileName.empty() || fileName == "." || fileName == "..")
        refuseDestination("The declared destination directory does not exist");
    std::optional<HomeFolder> folder;
    try {
        folder = HomeFolder::openIfExists(path.parent_path());
    } catch (const std::exception&) {
        folder.reset();
    }
    if (!folder) refuseDestination("The declared destination directory does not exist");
    if (const auto entry = folder->entry(fileName); entry && entry->type == FileStatus::Type::symbolicLink)
        refuseDestination("The declared destination file is a symlink; refusing to write");

    const SecretBytes bytes = withLineFeed(value);
    const std::string temporary = "." + fileName + "." + Uuid::randomUppercase() + ".tmp";
    // Only the temporary file this write makes may ever be removed from the person's folder.
    folder->setOwnNames([fileName](std::string_view name) { return isTransferTemporary(name, fileName); });
    try {
        FileDescriptor file = folder->createNew(temporary, PrivateFiles::fileMode);
        try {
            PrivateFiles::writeAll(file.get(), ByteView(bytes.data(), bytes.size()), folder->pathOf(temporary));
            // The umask may have narrowed the mode; the file must be exactly 0600.
            if (!file.setMode(PrivateFiles::fileMode) || !file.synchronise() || file.close() != 0)
                throw SystemError(errno, "write", temporary);
        } catch (...) {
            try {
                folder->remove(temporary);
            } catch (...) {
            }
            throw;
        }
    } catch (const std::exception&) {
        refuseDestination(notWrittenMessage);
    }
    // The rename alone decides the outcome: once it has happened the file holds the new value, and
    // a later failure to flush the folder must not report a write that took place as failed.
    if (::renameat(folder->descriptor(), temporary.c_str(), folder->descriptor(), fileName.c_str()) != 0) {
        const int number = errno;
        try {
            folder->remove(temporary);
        } catch (...) {
        }
        refuseDestination("The declared destination could not be renamed into place (errno " + std::to_string(number) + ")");
    }
    try {
        folder->synchronise();
    } catch (...) {
    }
    return static_cast<std::int64_t>(bytes.size());
}

std::vector<std::string> DefaultOperatorTransferDestinationWriter::environment(const std::string& home, const std::string& user) {
    return {"HOME=" + home, "LC_ALL=en_US.UTF-8", "LOGNAME=" + user, "PATH=" + RootOnlyFolders::searchPath(commandSearchPath),
            "TMPDIR=/tmp",  "USER=" + user};
}

// decision OPR-23: only a program root alone can change is started.
std::int64_t DefaultOperatorTransferDestinationWriter::writeToStdin(const SecretBytes& value,
                                                                    const std::vector<std::string>& command) const {
    if (command.empty() || !command.front().starts_with("/"))
        refuseDestination("The declared destination command must use an absolute executable path");
    const std::optional<UserAccount> account = account_ ? account_ : UserFolders::currentAccount();
    // Without a home and a login name the command's environment cannot be made: nothing starts.
    if (!account || account->homeDirectory.empty() || account->loginName.empty()) refuseDestination(notLaunchedMessage);
    const std::filesystem::path program = command.front();
    const FileDescriptor opened = openDeclaredProgram(program);
    if (!opened.isOpen()) refuseDestination(notLaunchedMessage);
    if (ChildProcess::isRefusedAsReadable(opened.get()))
        refuseDestination("The declared destination command " + program.string() +
                          " can be read by this user's programs, and only the app may. Install it for the "
                          "app alone to read: sudo install -o root -g " +
                          ProtectedGroup::name() + " -m 0751 <command> " + program.string());
    if (ChildProcess::isRefusedAsScript(opened.get()))
        refuseDestination("The declared destination command " + program.string() +
                          " is a script (it starts with #!), which the app does not start: its interpreter could read it only if "
                          "this user's programs could too. Install a compiled program there instead: sudo install -o root -g " +
                          ProtectedGroup::name() + " -m 0751 <command> " + program.string());

    ChildProcessOptions options;
    options.executable = program;
    options.argumentZero = program.string();
    options.executableDescriptor = opened.get();
    options.executableDescriptorReachesInterpreter = ChildProcess::startsAsScript(opened.get());
    options.arguments.assign(command.begin() + 1, command.end());
    // Its home is the install's, never the person's: nothing an agent writes there is read as the
    // command's configuration or an interpreter's start-up file.
    options.environment = environment(InstallSettings::programHome().string(), account->loginName);
    options.workingDirectory = std::filesystem::path("/");
    options.standardInput = ChildStream::pipe();
    options.standardOutput = ChildStream::null();
    options.standardError = ChildStream::null();
    // The value goes on the command's standard input: the command starts through the install's
    // launcher with the run group as its real group, so it and everything it starts stay out of
    // the reach of the person's programs; it holds none of the protected group, nor does anything
    // it starts. decision PLT-17
    options.startsFromUnreadableFile = true;

    // While the command runs, an interrupt or termination of this process goes to the command, so
    // that it is always waited for and its end reported; the watch puts the dispositions back.
    SignalWatch forwarding{SIGINT, SIGTERM};
    std::optional<ChildProcess> child;
    try {
        child.emplace(ChildProcess::spawn(options));
    } catch (const std::exception&) {
        refuseDestination(notLaunchedMessage);
    }
    const SecretBytes bytes = withLineFeed(value);
    const bool delivered = child->writeToStandardInput(ByteView(bytes.data(), bytes.size()));
    child->closeStandardInput();
    if (!delivered) {
        // A command that fails at once closes its input before the value is written: its own exit
        // status says more than the closed pipe does, so it is waited for a moment before it is ended.
        const ChildExitStatus ended = child->waitOrForceEnd(std::chrono::milliseconds(500));
        if (ended.exited && ended.code != 0)
            refuseDestination("The declared destination command exited with status " + std::to_string(ended.code));
        refuseDestination("The declared destination command could not receive the value");
    }
    const ChildExitStatus status = child->waitPassingOn(forwarding);
    if (!status.exited || status.code != 0)
        refuseDestination("The declared destination command exited with status " +
                          std::to_string(status.exited ? status.code : status.signal));
    return static_cast<std::int64_t>(bytes.size());
}

OperatorTransferOperation::OperatorTransferOperation(std::shared_ptr<OperatorCredentialReading> reader,
                                                     std::shared_ptr<OperatorTransferDestinationWriting> writer,
                                                     OperatorAuditJournal journal, const Clock& clock)
    : reader_(std::move(reader)), writer_(std::move(writer)), journal_(std::move(journal)), clock_(clock) {}

bool OperatorTransferOperation::record(const std::string& caller, std::string_view name, OperatorAuditOutcome outcome) const {
    return journal_(OperatorAuditEntry(caller, name, OperatorAuditLane::transfer, outcome, clock_.now()));
}

OperatorTransferReceipt OperatorTransferOperation::transfer(std::string_view name, std::string_view destinationId,
                                                            const std::string& caller) const {
    std::optional<OperatorCredential> credential;
    try {
        credential = OperatorCredentialCatalog::credential(name);
    } catch (const std::exception& error) {
        record(caller, name, OperatorAuditOutcome::unknownCredential);
        throw OperatorTransferError::unknownCredential(OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }
#if defined(VANTLE_TEST_HOOKS)
    addTestDestinations(*credential);
#endif
    return transfer(*credential, destinationId, caller);
}

OperatorTransferReceipt OperatorTransferOperation::transfer(const OperatorCredential& credential, std::string_view destinationId,
                                                            const std::string& caller) const {
    const std::optional<OperatorTransferDestination> destination = credential.destination(destinationId);
    if (!destination) {
        record(caller, credential.name, OperatorAuditOutcome::policyRefused);
        throw OperatorTransferError::undeclaredDestination("The " + credential.name + " credential has no declared transfer destination '" +
                                                           std::string(destinationId) + "'");
    }
    std::optional<SecretBytes> value;
    try {
        value = reader_->readOperatorCredential(OperatorCredentialCatalog::service, credential.account);
    } catch (const std::exception& error) {
        record(caller, credential.name, OperatorAuditOutcome::keychainError);
        throw OperatorTransferError::keychainFailure(OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }
    if (!value || value->empty()) {
        record(caller, credential.name, OperatorAuditOutcome::notStored);
        throw OperatorTransferError::notStored(credential.name);
    }
    std::int64_t bytes = 0;
    try {
        bytes = writer_->write(*value, *destination);
    } catch (const OperatorTransferError&) {
        record(caller, credential.name, OperatorAuditOutcome::destinationError);
        throw;
    } catch (...) {
        record(caller, credential.name, OperatorAuditOutcome::destinationError);
        throw OperatorTransferError::destinationFailure(std::string(notWrittenMessage));
    }
    OperatorTransferReceipt receipt(bytes, std::string(destinationId), credential.name);
    if (!record(caller, credential.name, OperatorAuditOutcome::success))
        receipt.auditNote = OperatorAuditStore::notRecordedNote("transfer");
    return receipt;
}

}  // namespace vantle
