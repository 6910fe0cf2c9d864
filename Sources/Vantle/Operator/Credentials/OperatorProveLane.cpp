/*
 * Takes a credential's name from the command line, looks it up in the catalog, reads its value,
 * runs the probe that applies and prints the verdict as JSON with a line feed. Each stage needs
 * the one before it, and a stage that fails ends the lane with its own message and status. The
 * value goes from the read to verdict() and is wiped as soon as that returns a result. The final
 * status comes from the verdict through exitStatus(), so a provider that refuses the credential is
 * still a finished run of the lane.
 */
#include "Vantle/Operator/Credentials/OperatorProveLane.h"

#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "Vantle/Operator/Credentials/RunBlocking.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleOperatorProtocol/OperatorLivenessProbe.h"
#include "VantleOperatorProtocol/ProviderProbeRegistrationStore.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/VantleHTTP.h"

#include <memory>
#include <optional>

namespace vantle::OperatorProveLane {

namespace {

constexpr int proveFailure = 1;
constexpr int proveUsageError = 64;
constexpr std::size_t proveMessageCharacters = 200;
constexpr int proveCallerHops = 4;

// Whether the line was written; the lane's answer never depends on it.
bool proveAudit(const OperatorAuditStore& store, const std::string& caller, std::string_view name, OperatorAuditOutcome outcome) {
    return store.appendIgnoringFailure(OperatorAuditEntry(caller, name, OperatorAuditLane::prove, outcome, Clock::system().now()));
}

// The verdict, found by the probe that applies; without one, a misconfigured verdict that says
// why and sends nothing.
ConnectivityResult verdict(const OperatorCredential& credential, const SecretBytes& value) {
    // The registration store is built inside the callback, so it is opened only when the resolver
    // asks for a registration.
    const OperatorLivenessProbeResolution resolution = OperatorLivenessProbeResolver::resolve(
        credential, [](std::string_view provider) { return ProviderProbeRegistrationStore().registration(provider); });
    // Returned as a result, not thrown: the caller still audits a finished proof and prints a
    // document, with status 4.
    if (!resolution.resolved())
        return ConnectivityResult::make(credential.name, ConnectivityStatus::misconfigured, std::nullopt, Clock::system().now(),
                                        std::nullopt, std::nullopt, resolution.reason);
    const ConnectivityProver prover(std::make_shared<HTTPSessionStatusProbe>(VantleHTTP::session()));
    // Capturing by reference holds because runBlocking joins its thread before it returns, so the
    // prover, value and resolution outlive the work.
    BlockingOutcome<ConnectivityResult> outcome = runBlocking([&] {
        return prover.prove(credential.name, value, resolution.probe, resolution.source->label(), resolution.source->manifestDigest(),
                            Clock::system().now());
    });
    // The work's own error is replaced by a fixed sentence, so no transport text is printed. The
    // throw lands in proveBody's handler and ends as status 1.
    if (!outcome.succeeded()) throw OperatorError::io("The connectivity proof did not complete");
    return std::move(outcome.value());
}

int proveBody(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return OperatorLaneOutput::fail(usage, proveUsageError);
    const std::string& name = arguments[1];
    const OperatorAuditStore audit;
    // Named ahead of the catalog lookup, because the entry for an unknown name needs a caller too.
    const std::string caller = ParentChainCallerNamer(ProcessIdentity::currentProcess(), proveCallerHops).callerName();

    std::optional<OperatorCredential> credential;
    try {
        credential = OperatorCredentialCatalog::credential(name);
    } catch (const std::exception& error) {
        // This entry keeps the name as typed, as no catalog row exists to take it from; the later
        // ones use credential->name.
        proveAudit(audit, caller, name, OperatorAuditOutcome::unknownCredential);
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), proveMessageCharacters), proveUsageError);
    }

    SecretBytes value;
    try {
        value = OperatorCredentialReadOperation(KeychainOperatorCredentialReader::ofRunningApp())
                    .readForValuePrivateMaintenance(credential->name);
    } catch (const OperatorReadError& error) {
        // The read error carries its own audit outcome, so the log can tell one kind of refusal
        // from another while the status is 1 for each.
        proveAudit(audit, caller, credential->name, error.auditOutcome());
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), proveMessageCharacters), proveFailure);
    } catch (...) {
        return OperatorLaneOutput::fail("The operator credential could not be read", proveFailure);
    }

    std::optional<ConnectivityResult> result;
    try {
        result = verdict(*credential, value);
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), proveMessageCharacters), proveFailure);
    }
    // Nothing after the proof needs the value, so it is gone before the audit write and the
    // encoding, either of which may take time or fail.
    value.wipe();
    // A proof was carried out, whatever the provider answered; the receipt says so when the
    // audit could not keep it.
    const bool recorded = proveAudit(audit, caller, credential->name, OperatorAuditOutcome::success);

    Bytes bytes;
    try {
        // The document is encoded in full before anything is written, so a failure here never
        // leaves half a verdict on standard output.
        BridgeJSONValue document = result->toJSON();
        if (!recorded) document.set("auditNote", BridgeJSONValue(OperatorAuditStore::notRecordedNote("proof")));
        bytes = BridgeJSON::encode(document);
    } catch (...) {
        return OperatorLaneOutput::fail("Could not encode the connectivity result", proveFailure);
    }
    bytes.push_back('\n');
    (void)ProtectedPipeWrite::writeResult(bytes, standardOutputDescriptor);
    return exitStatus(result->status);
}

}  // namespace

// Skips 1, which the lane keeps for its own failures, so a script can tell a refused credential
// (2) from a lane that broke (1).
int exitStatus(ConnectivityStatus status) noexcept {
    switch (status) {
    case ConnectivityStatus::reachable: return 0;
    case ConnectivityStatus::unauthorized: return 2;
    case ConnectivityStatus::unreachable: return 3;
    case ConnectivityStatus::misconfigured: return 4;
    case ConnectivityStatus::sourceNotPermitted: return 5;
    }
    // Reached only by a value outside the enumerators, which counts as misconfigured. Without a
    // default label, a compiler can still warn about an enumerator the switch does not name.
    return 4;
}

// Catches what proveBody leaves uncaught, such as an audit store that cannot be opened or a caller
// that cannot be named, and gives status 1.
int run(const std::vector<std::string>& arguments) {
    try {
        return proveBody(arguments);
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), proveMessageCharacters), proveFailure);
    }
}

}  // namespace vantle::OperatorProveLane
