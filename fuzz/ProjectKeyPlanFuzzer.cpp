// The project key plan an agent hands over for one approval. The reader refuses only with
// an `invalid` refusal and its sentence (the size limit first, with its own); a plan it
// accepts encodes to bytes that it accepts again as an equal plan, encoding is a fixed point, and
// the plan's digest (which the approval binds) can be taken, is the same for both readings and
// names its 64 digits.

#include "AgentBridgeChecks.h"

#include "VantleProjectProtocol/ProjectKeyPlan.h"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<ProjectKeyPlan> plan;
    try {
        plan = ProjectKeyPlan::parse(ByteView(data, size));
    } catch (const DocumentRuleError& error) {
        fuzz::checkRefusal(error);
        require(size <= ProjectKeyPlan::maximumDocumentBytes, "the size is checked first");
        return 0;
    } catch (const ProjectKeyError& error) {
        fuzz::checkRefusal(error);
        if (size > ProjectKeyPlan::maximumDocumentBytes) {
            require(fuzz::says(error.what(), "A project key plan document is at most 256 KiB"), "the size is checked first");
        }
        return 0;
    }
    require(size <= ProjectKeyPlan::maximumDocumentBytes, "no plan over the size limit is read");
    const Bytes encoded = BridgeJSON::encode(plan->toJSON());
    std::optional<ProjectKeyPlan> again;
    try {
        again = ProjectKeyPlan::parse(encoded);
    } catch (const DocumentRuleError&) {
        fuzz::fail("an accepted plan re-encodes to bytes that are accepted again");
    } catch (const ProjectKeyError&) {
        fuzz::fail("an accepted plan re-encodes to bytes that are accepted again");
    }
    require(*again == *plan, "the re-encoded plan reads back equal");
    require(BridgeJSON::encode(again->toJSON()) == encoded, "encoding an accepted plan is a fixed point");
    const std::string digest = plan->digest();
    require(again->digest() == digest, "both readings have one digest");
    require(ProjectKeyPlan::digestStem(digest) == digest.substr(7), "the digest names its 64 digits");
    return 0;
}
