// Probe plans and their candidates envelope, which agents write. The plan reader refuses only
// with an `invalid` sentence or a typed-decoding refusal; an accepted plan's canonical bytes read
// back as an equal plan with the same digest, its rejections and row ids are computed without
// failing, and its row ids are what the envelope reader is checked against. The envelope reader
// refuses only with an `invalid` sentence that never quotes a value.

#include "AgentBridgeChecks.h"

#include "VantleCredentialProofs/Plans/CredentialProbePlan.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace vantle;
using vantle::fuzz::require;

namespace {

void checkEnvelope(ByteView bytes, const std::vector<std::string>& rowIds) {
    const SecretBytes envelope(bytes);
    try {
        const auto candidates = CredentialProbePlanCandidates::parse(envelope, rowIds);
        for (const auto& id : rowIds) require(candidates.contains(id), "an accepted envelope has a value for every row");
        require(candidates.size() <= rowIds.size(), "an accepted envelope names no other row");
        for (const auto& [id, value] : candidates) require(value.size() > 0, "no accepted value is empty");
    } catch (const CredentialError& error) {
        fuzz::checkRefusal(error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    checkEnvelope(bytes, {"row-001", "row-002"});

    std::optional<CredentialProbePlanRequest> plan;
    try {
        plan = CredentialProbePlanRequest::parse(bytes);
    } catch (const DocumentRuleError& error) {
        fuzz::checkRefusal(error);
        return 0;
    } catch (const CredentialError& error) {
        fuzz::checkRefusal(error);
        return 0;
    } catch (const DocumentError& error) {
        fuzz::checkRefusal(error);
        return 0;
    }
    const Bytes canonical = plan->canonicalData();
    std::optional<CredentialProbePlanRequest> again;
    try {
        again = CredentialProbePlanRequest::parse(canonical);
    } catch (const std::exception&) {
        fuzz::fail("an accepted plan's canonical bytes are accepted again");
    }
    require(*again == *plan, "the canonical bytes read back as an equal plan");
    require(again->digest() == plan->digest() && plan->digest().size() == 7 + 64, "both readings have one sha256 digest");
    (void)plan->rejections();
    std::vector<std::string> rowIds;
    for (const auto& row : plan->rows()) rowIds.push_back(row.first);
    require(rowIds.size() == plan->rowsRaw.size(), "every row has an id");
    checkEnvelope(bytes, rowIds);
    return 0;
}
