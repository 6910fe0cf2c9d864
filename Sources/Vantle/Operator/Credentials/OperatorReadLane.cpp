/*
 * Gives one operator credential back as its bytes and a line feed, or an error with a status.
 * result() fixes the order: refuse a terminal, read, audit, build the answer. run() collects what
 * result() needs, writes the answer to standard output and then scrubs it. As the terminal check
 * comes first, a refused read never fetches the value.
 */
#include "VantleOperatorProtocol/CredentialPipelineAdvice.h"
#include "Vantle/Operator/Credentials/OperatorReadLane.h"

#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"

#include <chrono>

namespace vantle::OperatorReadLane {

namespace {

void audit(const OperatorAuditStore& store, const std::string& caller, std::string_view name, OperatorAuditOutcome outcome) {
    store.appendIgnoringFailure(OperatorAuditEntry(caller, name, OperatorAuditLane::read, outcome, Clock::system().now()));
}

}  // namespace

// readCommand lands between backticks with the pipe added after it, so pass the bare command
// without a pipe of its own.
std::string terminalRefusalFor(std::string_view readCommand) {
    return std::string(terminalWarning) + "Pipe it into the program that needs it instead: `" + std::string(readCommand) +
           " | <program>`. Never pipe a credential into an interpreter that reads its program from stdin (`python3 -`, "
           "`node -`, `bash -s`) \u2014 the credential becomes the program, and the interpreter's error output will print it.";
}

std::optional<std::string> terminalRefusal(bool isTerminal) {
    if (!isTerminal) return std::nullopt;
    return std::string(terminalWarning) + std::string(CredentialPipelineAdvice::neverPipeIntoAnInterpreter);
}

ResidentReadResult result(std::string_view name, const std::string& caller, bool standardOutputIsTerminal,
                          const OperatorCredentialReadOperation& operation, const OperatorAuditStore& auditStore) {
    if (auto refusal = terminalRefusal(standardOutputIsTerminal)) {
        audit(auditStore, caller, name, OperatorAuditOutcome::policyRefused);
        // The same status as a wrong argument count: the person has to change the command, not the
        // credential.
        return ResidentReadResult::error(*refusal, 64);
    }
    try {
        SecretBytes value = operation.read(name);
        audit(auditStore, caller, name, OperatorAuditOutcome::success);
        ResidentReadResult answer;
        answer.exitCode = 0;
        // Room for the value and its line feed is taken at once, 41 bytes for a 40-byte value. If
        // push_back had to grow the buffer, the old block would be freed with the credential still
        // in it.
        answer.standardOutput.reserve(value.size() + 1);
        answer.standardOutput.assign(value.data(), value.data() + value.size());
        answer.standardOutput.push_back('\n');
        return answer;
    } catch (const OperatorReadError& error) {
        audit(auditStore, caller, name, error.auditOutcome());
        return ResidentReadResult::error(OperatorTextCut::prefix(error.what(), maximumErrorCharacters), 1);
    } catch (...) {
        // An unforeseen error gets a fixed sentence, since its own text is not known to be free of
        // the value.
        return ResidentReadResult::error("Could not write the operator credential to stdout", 1);
    }
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return OperatorLaneOutput::fail(usageMessage, 64);
    const std::string caller = ParentChainCallerNamer::ofThisProcess();
    // Measured once, so result() and the plain copy below decide from the same answer.
    const bool terminal = Descriptors::isTerminal(standardOutputDescriptor);
    const OperatorCredentialReadOperation operation(
        std::make_shared<KeychainOperatorCredentialReader>(OperatorCredentialKeychain::current()));
    const OperatorAuditStore auditStore;
    ResidentReadResult answer = result(arguments[1], caller, terminal, operation, auditStore);
    (void)ProtectedPipeWrite::writeResult(answer.standardOutput, standardOutputDescriptor);
    // The error in the answer has already been written; this adds a readable copy for the person
    // at the terminal.
    if (auto refusal = terminalRefusal(terminal)) OperatorLaneOutput::writePlainCopyAtTerminal(*refusal);
    // Must follow the write, which still needs the bytes.
    answer.scrub();
    return answer.exitCode;
}

}  // namespace vantle::OperatorReadLane
