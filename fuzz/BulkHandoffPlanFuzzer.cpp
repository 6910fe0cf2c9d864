// The bulk plan an agent writes by hand. The reader refuses only with an `invalid` bulk protocol refusal
// and its sentence; a plan it reads re-encodes to bytes that read back as an equal plan with the
// same digest, and its static checks answer without failing, each finding with a code and a
// sentence, row findings naming their row.

#include "FuzzCheck.h"

#include "VantleBulkProtocol/BulkProtocolError.h"
#include "VantleBulkProtocol/BulkHandoffPlan.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<BulkHandoffPlanRequest> plan;
    try {
        plan = BulkHandoffPlanRequest::parse(ByteView(data, size));
    } catch (const BulkProtocolError& error) {
        require(error.kind() == BulkProtocolError::Case::invalid, "a plan refuses with invalid, never io");
        require(!error.message().empty() && fuzz::says(error.what(), error.message()), "a refusal's what() is its sentence");
        return 0;
    }
    const Bytes encoded = plan->canonicalData();
    std::optional<BulkHandoffPlanRequest> again;
    try {
        again = BulkHandoffPlanRequest::parse(encoded);
    } catch (const Error&) {
        // The canonical form can only outgrow the document limit by its escapes.
        require(encoded.size() > BulkHandoffPlanRequest::maximumDocumentBytes,
                "an accepted plan re-encodes to bytes that are accepted again");
        return 0;
    }
    require(*again == *plan, "the re-encoded plan reads back equal");
    require(again->digest() == plan->digest() && plan->digest().size() == 71, "both readings have one digest");
    for (const BulkHandoffRejection& rejection : plan->staticRejections()) {
        require(!rejection.code.empty() && !rejection.message.empty(), "every rejection has a code and a sentence");
        require(rejection.rowId.has_value() == rejection.project.has_value(), "a row finding names its row and project together");
    }
    return 0;
}
