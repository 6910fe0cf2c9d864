// The credential plan an agent hands over for one approval. The reader refuses only with an
// `invalid` refusal and its sentence (its own or a nested document's); a plan it accepts
// encodes to bytes that it accepts again as an equal plan, encoding is a fixed point, and the
// plan's digest (which the approval binds) can be taken and is the same for both readings.

#include "AgentBridgeChecks.h"

#include "VantleCredentialProofs/Plans/CredentialPlan.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<CredentialPlan> plan;
    try {
        plan = CredentialPlan::parse(ByteView(data, size));
    } catch (const DocumentRuleError& error) {
        fuzz::checkRefusal(error);
        return 0;
    } catch (const CredentialError& error) {
        fuzz::checkRefusal(error);
        return 0;
    }
    const Bytes encoded = BridgeJSON::encode(plan->toJSON());
    std::optional<CredentialPlan> again;
    try {
        again = CredentialPlan::parse(encoded);
    } catch (const DocumentRuleError&) {
        fuzz::fail("an accepted plan re-encodes to bytes that are accepted again");
    } catch (const CredentialError&) {
        fuzz::fail("an accepted plan re-encodes to bytes that are accepted again");
    }
    require(*again == *plan, "the re-encoded plan reads back equal");
    require(BridgeJSON::encode(again->toJSON()) == encoded, "encoding an accepted plan is a fixed point");
    const std::string digest = plan->digest();
    require(digest.size() == 64 && again->digest() == digest, "both readings have one 64-digit digest");
    return 0;
}
