// The open-only incident plan an agent writes to open several incidents under one approval. The
// reader refuses only with an `invalid` refusal and its sentence; a plan it reads re-encodes to
// bytes that it reads again as an equal plan with the same digest, and its static checks and
// each row's opening event answer without any other failure.

#include "FuzzCheck.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleIncidentProtocol/CredentialIncidentPlan.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

namespace {

template <class Refusal>
void checkPlanRefusal(const Refusal& error) {
    require(error.kind() == Refusal::Case::invalid, "a plan refuses with invalid, never io");
    require(!error.message().empty() && fuzz::says(error.what(), error.message()), "a refusal's what() is its sentence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<CredentialIncidentPlanRequest> plan;
    try {
        plan = CredentialIncidentPlanRequest::parse(ByteView(data, size));
    } catch (const DocumentRuleError& error) {
        checkPlanRefusal(error);
        return 0;
    } catch (const CredentialError& error) {
        checkPlanRefusal(error);
        return 0;
    }
    const Bytes encoded = plan->canonicalData();
    std::optional<CredentialIncidentPlanRequest> again;
    try {
        again = CredentialIncidentPlanRequest::parse(encoded);
    } catch (const Error&) {
        fuzz::fail("an accepted plan re-encodes to bytes that are accepted again");
    }
    require(*again == *plan, "the re-encoded plan reads back equal");
    require(again->digest() == plan->digest() && plan->digest().size() == 71, "both readings have one digest");
    const auto rejections = plan->rejections();
    for (const auto& rejection : rejections) require(!rejection.message.empty(), "every rejection has a sentence");
    if (!rejections.empty()) return 0;
    for (const auto& row : plan->rows) {
        const CredentialIncidentEvent event =
            CredentialIncidentPlanRequest::event(row, "inc-20260101-00000001", plan->requester, BridgeDate{});
        require(event.kind == CredentialIncidentEventKind::opened, "an accepted plan's row opens an incident");
    }
    return 0;
}
