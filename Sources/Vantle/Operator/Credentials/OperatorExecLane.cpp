/*
 * Turns the lane's arguments into one exec operation and its outcome into a process status. run
 * parses the words, then builds a journal over the audit store, a Keychain reader for the running
 * app's backend and a spawner on this process's own output descriptors, and hands them to result.
 * There an exception becomes an error document on standard error and a status from statusFor,
 * while a finished command's status passes through untouched. The journal also notes whether each
 * entry was written, which decides if a note follows the command's output.
 */
#include "Vantle/Operator/Credentials/OperatorExecLane.h"

#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"

#include <algorithm>
#include <exception>

namespace vantle::OperatorExecLane {

namespace {

// The write's outcome is dropped: with standard error closed or broken, the caller still gets the
// status that tells what happened.
int failOn(int descriptor, std::string_view message, int status) noexcept {
    (void)ProtectedPipeWrite::writeResult(OperatorLaneOutput::encodedError(message), descriptor);
    return status;
}

struct UnrecordedNote {
    std::string auditNote;

    static constexpr auto fields() { return std::make_tuple(DocumentFields::field("auditNote", &UnrecordedNote::auditNote)); }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// {"auditNote":"The operator audit could not record this run"} and a line feed.
void noteUnrecorded(int descriptor) noexcept {
    // The command has already ended by now, so a failure to build or write the note is swallowed
    // and leaves its exit status as it was.
    try {
        Bytes line = BridgeJSON::encode(UnrecordedNote{OperatorAuditStore::notRecordedNote("run")}.toJSON());
        line.push_back('\n');
        (void)ProtectedPipeWrite::writeResult(line, descriptor);
    } catch (...) {
    }
}

}  // namespace

std::optional<Request> parse(const std::vector<std::string>& rest) {
    const auto separator = std::find(rest.begin(), rest.end(), "--");
    // The end check comes first, so an empty list returns before front() is touched. For {"x",
    // "--", "cat", "--", "f"} the first separator is at index 1 and the command is {"cat", "--",
    // "f"}; {"x", "y", "--", "cat"} has it at index 2 and is refused.
    if (separator == rest.end() || separator - rest.begin() != 1) return std::nullopt;
    if (rest.front().empty() || separator + 1 == rest.end()) return std::nullopt;
    return Request{rest.front(), std::vector<std::string>(separator + 1, rest.end())};
}

int statusFor(const std::exception& error) {
    const auto* refusal = dynamic_cast<const OperatorExecError*>(&error);
    if (refusal == nullptr) return LaneExit::failure;
    switch (refusal->kind()) {
    case OperatorExecError::Case::unsafeCommand:
    case OperatorExecError::Case::unresolvableCommand:
    case OperatorExecError::Case::noCommand: return LaneExit::usage;
    default: return LaneExit::failure;
    }
}

int result(const Request& request, const OperatorExecOperation& operation, const std::string& caller, int errorDescriptor) {
    try {
        return operation.exec(request.name, request.command, caller);
    } catch (const std::exception& error) {
        return failOn(errorDescriptor, OperatorTextCut::prefix(error.what(), maximumErrorCharacters), statusFor(error));
    } catch (...) {
        return failOn(errorDescriptor, "The command could not receive the credential", LaneExit::failure);
    }
}

int run(const std::vector<std::string>& arguments) {
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    const auto request = parse(rest);
    if (!request) return failOn(standardErrorDescriptor, usage, LaneExit::usage);

    const std::string caller = ParentChainCallerNamer::ofThisProcess();
    // The operation hands this lane one entry, or two when a failure follows the delivery;
    // whether every one was written is kept here.
    bool recorded = true;
    // The lambda holds recorded by reference, so recorded must outlive the operation. Once one
    // entry fails, a later success cannot set it back to true.
    const OperatorAuditJournal journal = [store = OperatorAuditStore(), &recorded](const OperatorAuditEntry& entry) {
        const bool written = store.appendIgnoringFailure(entry);
        recorded = recorded && written;
        return written;
    };
    const OperatorExecOperation operation(
        OperatorCredentialReadOperation(std::make_shared<KeychainOperatorCredentialReader>(OperatorCredentialKeychain::current())),
        std::make_shared<DefaultOperatorExecSpawner>(standardOutputDescriptor, standardErrorDescriptor), journal);
    const int status = result(*request, operation, caller, standardErrorDescriptor);
    // The command's standard output is its own; the note follows whatever the command wrote on
    // standard error, once it has ended.
    if (!recorded) noteUnrecorded(standardErrorDescriptor);
    return status;
}

}  // namespace vantle::OperatorExecLane
