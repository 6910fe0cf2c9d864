// The incident ceremony an agent writes to record several register facts under one approval,
// and the values envelope read beside it. The readers refuse only with an `invalid` refusal and
// its sentence; a ceremony that is read re-encodes to bytes that read back equal with the same
// digest; one its checks accept resolves against an empty register only to unknown-incident
// records, and the prompt of what resolves is made or refused with a sentence.

#include "FuzzCheck.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyPrompt.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyResolution.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

namespace {

template <class Refusal>
void checkCeremonyRefusal(const Refusal& error) {
    require(error.kind() == Refusal::Case::invalid, "a ceremony refuses with invalid, never io");
    require(!error.message().empty() && fuzz::says(error.what(), error.message()), "a refusal's what() is its sentence");
}

void readAsEnvelope(ByteView bytes) {
    try {
        const auto values = CredentialIncidentCeremonyValues::parse(bytes, {"row-001", "row-002"});
        require(values.size() == 2, "an accepted envelope holds exactly the superseded rows");
        for (const auto& [id, value] : values) require(value.size() > 0, "no accepted value is empty");
    } catch (const CredentialError& error) {
        checkCeremonyRefusal(error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAsEnvelope(ByteView(data, size));
    std::optional<CredentialIncidentCeremonyRequest> ceremony;
    try {
        ceremony = CredentialIncidentCeremonyRequest::parse(ByteView(data, size));
    } catch (const DocumentRuleError& error) {
        checkCeremonyRefusal(error);
        return 0;
    } catch (const CredentialError& error) {
        checkCeremonyRefusal(error);
        return 0;
    }
    std::optional<CredentialIncidentCeremonyRequest> again;
    try {
        again = CredentialIncidentCeremonyRequest::parse(ceremony->canonicalData());
    } catch (const Error&) {
        fuzz::fail("an accepted ceremony re-encodes to bytes that are accepted again");
    }
    require(*again == *ceremony, "the re-encoded ceremony reads back equal");
    require(again->digest() == ceremony->digest() && ceremony->digest().size() == 71, "both readings have one digest");
    if (!ceremony->rejections().empty()) return 0;
    std::vector<ResolvedIncidentCeremonyRow> rows;
    try {
        rows = ceremony->resolve([](const std::string&) { return std::optional<CredentialIncident>(); });
    } catch (const CredentialIncidentCeremonyResolutionError& error) {
        require(!error.rejections().empty(), "a resolution refusal names its rows");
        for (const auto& rejection : error.rejections()) require(rejection.code == "unknown-incident", "only unknown targets refuse");
        return 0;
    }
    require(rows.size() == ceremony->rows.size(), "an accepted ceremony resolves every row");
    try {
        const auto prompt = CredentialIncidentCeremonyPrompt::make(rows, ceremony->reason);
        require(prompt.lines.size() == rows.size(), "one line per row");
    } catch (const CredentialError& error) {
        checkCeremonyRefusal(error);
    }
    return 0;
}
