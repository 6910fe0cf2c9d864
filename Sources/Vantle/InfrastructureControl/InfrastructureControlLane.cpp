/*
 * Carries out the infrastructure-control commands: the first argument picks the lane, and the
 * outcome is an exit status with the bytes to print. The lanes reach stdin, the identity store,
 * the caller's name and the clock through Context, and live() supplies the process's real ones.
 * Only authorizing and initializing ask for a store that can prompt the device owner; the others
 * open it without an authenticator. Refusals inside a lane are exceptions, which perform() turns
 * into an encoded error.
 */
#include "Vantle/InfrastructureControl/InfrastructureControlLane.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Presence/PeerHealthCollector.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizer.h"
#include "VantleInfrastructureProtocol/InfrastructureControlError.h"
#include "VantleInfrastructureProtocol/InfrastructureControlRecoveryGate.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/TPM/TPMSigningKey.h"

#include <cerrno>
#include <memory>

namespace vantle::InfrastructureControlLane {

namespace {

constexpr std::size_t chunkBytes = 65536;

// Encodes before the Outcome exists, so an encoding error reaches perform() as an exception
// instead of leaving half a document.
Outcome result(const BridgeJSONValue& document) {
    Bytes bytes = BridgeJSON::encode(document);
    bytes.push_back('\n');
    return {LaneExit::success, std::move(bytes)};
}

Outcome failure(std::string_view message, int status) { return {status, OperatorLaneOutput::encodedError(message)}; }

// Cuts the message with a limit of 1000, so a long error text cannot make the output arbitrarily
// large.
Outcome failure(const std::exception& error) { return failure(OperatorTextCut::prefix(error.what(), 1000), LaneExit::failure); }

Bytes readRequest(const Context& context) {
    Bytes request;
    for (;;) {
        const Bytes chunk = context.readChunk();
        if (chunk.empty()) break;
        // Checked before the chunk is appended, so the buffer does not grow past the limit however
        // much arrives. A request of exactly maximumRequestBytes is still accepted.
        if (request.size() + chunk.size() > maximumRequestBytes)
            InfrastructureControlError::refuse("The infrastructure authorization document is oversized");
        request.insert(request.end(), chunk.begin(), chunk.end());
    }
    if (request.empty()) InfrastructureControlError::refuse("No infrastructure authorization document arrived on stdin");
    return request;
}

Outcome authorize(bool includePublicKey, const Context& context) {
    // Read and size-checked before the store is opened, so an empty or oversized request is
    // refused without prompting anyone.
    const Bytes request = readRequest(context);
    std::string caller = context.callerName();
    // The caller's name goes to the authorizer, so one that fails the display-text check with
    // limit 128 is replaced by a fixed name instead of failing the request.
    if (!AgentGrammar::isDisplayText(caller, 128)) caller = "vantle";
    const InfrastructureControlTPMIdentityStore store = context.store(true);
    InfrastructureControlAuthorizer authorizer;
    authorizer.identity = store.loadIdentity(std::string(authorizationPrompt));
    authorizer.mode = InfrastructureControlAuthorizerMode::production;
    authorizer.now = context.now;
    authorizer.caller = caller;
    const InfrastructureControlAuthorizationResult signedResult = authorizer.authorize(request, includePublicKey);
    // Stored before it is shown: a signature whose receipt could not be kept is discarded.
    context.receipts.append(signedResult.receipt);
    return result(signedResult.toJSON());
}

// Passes no prompt text and uses a store without an authenticator, as prove() and recoveryPlan()
// do.
Outcome publicRoot(const Context& context) { return result(context.store(false).loadIdentity(std::nullopt)->publicRoot().toJSON()); }

Outcome prove(const Context& context) { return result(context.store(false).loadIdentity(std::nullopt)->proveNonExportable().toJSON()); }

Outcome recoveryPlan(const std::string& pinned, const Context& context) {
    const InfrastructureControlPublicRoot root = context.store(false).loadIdentity(std::nullopt)->publicRoot();
    return result(InfrastructureControlRecoveryGate::plan(pinned, root).toJSON());
}

}  // namespace

// Malformed arguments return the usage status before any store is opened, while an exception from
// a lane returns the failure status. The empty check must come first, because front() on an empty
// vector is undefined.
Outcome perform(const std::vector<std::string>& arguments, const Context& context) {
    if (arguments.empty()) return failure("Unknown infrastructure-control lane", LaneExit::usage);
    const std::string& flag = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    try {
        if (flag == authorizeFlag) {
            // The flag alone or followed by --include-public-key is accepted; another word or a
            // second option gives the usage text. After this check, a rest of size 1 can only mean
            // that the key is wanted.
            if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--include-public-key")) return failure(authorizeUsage, LaneExit::usage);
            return authorize(rest.size() == 1, context);
        }
        if (flag == initializeFlag) {
            if (!rest.empty()) return failure(initializeUsage, LaneExit::usage);
            return result(context.store(true).initialize(context.buildKind()).toJSON());
        }
        if (flag == publicKeyFlag) {
            if (!rest.empty()) return failure(publicKeyUsage, LaneExit::usage);
            return publicRoot(context);
        }
        if (flag == proveFlag) {
            if (!rest.empty()) return failure(proveUsage, LaneExit::usage);
            return prove(context);
        }
        if (flag == recoveryPlanFlag) {
            // The size is tested first, so rest[0] and rest[1] exist when they are read.
            if (rest.size() != 2 || rest[0] != "--current-pinned-root-key-id") return failure(recoveryPlanUsage, LaneExit::usage);
            return recoveryPlan(rest[1], context);
        }
        if (flag == statusFlag) {
            if (!rest.empty()) return failure(statusUsage, LaneExit::usage);
            return result(context.store(false).status().toJSON());
        }
    } catch (const std::exception& error) {
        return failure(error);
    }
    // Reached when the first argument matched none of the flags above.
    return failure("Unknown infrastructure-control lane", LaneExit::usage);
}

Context Context::live() {
    Context context;
    context.store = [](bool prompting) {
        std::shared_ptr<DeviceAuthenticationEvaluating> authenticator;
        if (prompting) {
            // Checked when the store is opened, so an unavailable device owner stops the lane
            // before an identity is loaded or created.
            if (const std::optional<std::string> unavailable = LaneDeviceOwner::unavailableReason())
                throw InfrastructureControlError::io(*unavailable);
            authenticator = LaneDeviceOwner::authenticator();
        }
        return InfrastructureControlTPMIdentityStore(TPM::tctiConfiguration(), nullptr, std::move(authenticator));
    };
    context.readChunk = [] {
        Bytes chunk(chunkBytes);
        for (;;) {
            const ssize_t got = Descriptors::readSome(standardInputDescriptor, chunk.data(), chunk.size());
            // A read interrupted by a signal is retried; treating it as an error would abort a
            // valid request.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw SystemError(errno, "read", "standard input");
            // Shrinks the buffer to what arrived. At end of input that is 0 bytes, and the empty
            // chunk is what ends the loop in readRequest().
            chunk.resize(static_cast<std::size_t>(got));
            return chunk;
        }
    };
    context.callerName = [] { return ParentChainCallerNamer::ofThisProcess(); };
    context.buildKind = [] { return PeerHealthCollector::detectedBuildKind(); };
    context.now = [] { return InfrastructureControlAuthorizer::currentTime(); };
    return context;
}

int run(const std::vector<std::string>& arguments) {
    const Outcome outcome = perform(arguments, Context::live());
    (void)ProtectedPipeWrite::writeResult(outcome.output, 1);
    return outcome.status;
}

}  // namespace vantle::InfrastructureControlLane
