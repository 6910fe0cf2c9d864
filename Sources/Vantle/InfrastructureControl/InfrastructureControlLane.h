#pragma once

// The app's six infrastructure-control lanes: authorize a signer bundle, initialize the identity,
// print its public root, prove that its key cannot leave the TPM, plan a root recovery, and report
// the identity's state. Each checks its arguments before any other work (a usage error never reads
// stdin, touches the TPM or asks anyone), writes one JSON document and a line feed to stdout, and
// gives 0 after its result, 1 after an error document (the sentence cut to 1000 characters), 64
// after a usage error. Only initialize and authorize ask the device owner; only they write.

#include "Vantle/InfrastructureControl/TPMInfrastructureControlIdentity.h"
#include "VantleInfrastructureProtocol/InfrastructureControlAuthorizationReceiptStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::InfrastructureControlLane {

inline constexpr std::string_view authorizeFlag = "--infrastructure-control-authorize";
inline constexpr std::string_view initializeFlag = "--infrastructure-control-identity-initialize";
inline constexpr std::string_view publicKeyFlag = "--infrastructure-control-identity-public-key";
inline constexpr std::string_view proveFlag = "--infrastructure-control-identity-prove-non-exportable";
inline constexpr std::string_view recoveryPlanFlag = "--infrastructure-control-recovery-plan";
inline constexpr std::string_view statusFlag = "--infrastructure-control-status";

inline constexpr std::string_view authorizeUsage = "Usage: Vantle --infrastructure-control-authorize [--include-public-key]";
inline constexpr std::string_view initializeUsage = "Usage: Vantle --infrastructure-control-identity-initialize";
inline constexpr std::string_view publicKeyUsage = "Usage: Vantle --infrastructure-control-identity-public-key";
inline constexpr std::string_view proveUsage = "Usage: Vantle --infrastructure-control-identity-prove-non-exportable";
inline constexpr std::string_view recoveryPlanUsage =
    "Usage: Vantle --infrastructure-control-recovery-plan --current-pinned-root-key-id <kid>";
inline constexpr std::string_view statusUsage = "Usage: Vantle --infrastructure-control-status";

inline constexpr std::string_view authorizationPrompt = "Authorize infrastructure signer enrollment, revocation, or recovery";
inline constexpr std::size_t maximumRequestBytes = 262144;

// What a lane run works with; the app's own by default (live()), a test's in a test.
struct Context {
    // The identity store; `prompting` is whether this lane asks the device owner (initialize,
    // authorize), so only those lanes make the password dialog.
    std::function<InfrastructureControlTPMIdentityStore(bool prompting)> store;
    // Standard input, in chunks of at most 65536 bytes; an empty chunk ends it. Throws on a read error.
    std::function<Bytes()> readChunk;
    std::function<std::string()> callerName;
    std::function<PeerHealth::BuildKind()> buildKind;
    std::function<std::int64_t()> now;
    InfrastructureControlAuthorizationReceiptStore receipts;

    static Context live();
};

struct Outcome {
    int status = 1;
    Bytes output;  // the document and its line feed
};

// The lane that the first argument names, run in `context`; the arguments hold the flag first.
Outcome perform(const std::vector<std::string>& arguments, const Context& context);

// The LaneTable handler of every flag above: perform() in the live context, the output written to
// stdout.
int run(const std::vector<std::string>& arguments);

}  // namespace vantle::InfrastructureControlLane
