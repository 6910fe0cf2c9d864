// The agent documents write and read the bytes they wrote before their fields were declared.

#include "AgentDocumentFixtures.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;
using Outcome = GeneratedSecretPlacement::Outcome;

// The second string holds double quotes and the last a solidus, so the recorded bytes pin how both
// are written.
const AgentRequestOrigin fullOrigin{"codex", "gpt-5 \"mini\"", "vantle", "session/7"};

// Fills a generation, a credential plan and a project key plan into one request, although kind
// names just one of them. That lets a single golden cover the nested documents together.
AgentSecretRequest fullRequest() {
    AgentSecretRequest request = intakeRequest();
    request.kind = AgentRequestKind::credentialPlan;
    request.expectedKeyId = "0123456789ab";
    request.fields = {"API_TOKEN", "STRIPE_KEY"};
    // Quotes, a solidus and a letter outside ASCII share one string, so a change in escaping or in
    // UTF-8 output shows up in the bytes.
    request.reason = "Rotate the \"billing\" keys / é";
    request.origin = fullOrigin;
    request.generation = GeneratedSecretPlan{std::nullopt, {GeneratedSecretDestination::production("web", "API_TOKEN")}, false};
    request.credentialPlan = CredentialPlan(
        "Rotate tokens", "Claude",
        {CredentialPlanRow{
            "row-1", CredentialOperation::generate, std::nullopt, {GeneratedSecretDestination::production("web", "API_TOKEN")}}},
        std::nullopt);
    request.projectKeyPlan = ProjectKeyPlan(ProjectKeyPlanKind::set, "Store keys", "Claude",
                                            {ProjectKeyPlanRow{"web", "STRIPE_KEY", std::nullopt}}, std::nullopt);
    return request;
}

AgentSecretReceipt fullReceipt() {
    AgentSecretReceipt receipt;
    // The two times differ by thirty seconds, so writing one in place of the other would change
    // the bytes.
    receipt.completedAt = kNow + seconds(30);
    receipt.createdAt = kNow;
    receipt.id = requestId(2);
    // One item has a key id and the other has none, so the golden holds both the present and the
    // absent form of that optional.
    receipt.items = {{"API_TOKEN", "API_TOKEN", "0123456789ab", "production"}, {"B", "B", std::nullopt, "project-keys"}};
    receipt.kind = AgentRequestKind::generatedSecret;
    receipt.message = "Stored \"both\"";
    receipt.project = "web";
    receipt.readBackVerified = true;
    receipt.requester = "Claude";
    receipt.status = AgentRequestTerminalStatus::partial;
    receipt.transactionId = "fedcba987654";
    receipt.origin = fullOrigin;
    // One destination is placed and one has failed, which agrees with the partial status above and
    // records both shapes of a placement.
    receipt.generation =
        GeneratedSecretOutcome{"machine-credential",
                               258,
                               "base64url",
                               {placed(GeneratedSecretDestination::production("web", "API_TOKEN"), "production", "fedcba987654"),
                                failedPlacement(GeneratedSecretDestination::custody("web", "API_TOKEN"), "custody")},
                               std::nullopt};
    CredentialPlanRowResult row;
    row.rowId = "row-1";
    row.op = CredentialOperation::generate;
    row.outcome = Outcome::placed;
    // ROW_KEY differs from the field used in the generation above, which keeps the row's
    // placements apart from the receipt's in the golden.
    row.placements = {placed(GeneratedSecretDestination::production("web", "ROW_KEY"), "production")};
    row.policy = "machine-credential";
    row.entropyBits = 258;
    receipt.planResults = std::vector<CredentialPlanRowResult>{row};
    receipt.projectKeyResults = std::vector<ProjectKeyPlanRowResult>{ProjectKeyPlanRowResult(
        "k1", "web", "KEY_1", std::nullopt, ProjectKeyPlanRowOutcome::stored, "project:web:KEY_1", kFingerprint, std::nullopt)};
    return receipt;
}

// Leaves kind, items, message, origin and the result lists at their defaults, so its golden
// records how an unfilled receipt is written.
AgentSecretReceipt bareReceipt() {
    AgentSecretReceipt receipt;
    receipt.completedAt = kNow + seconds(5);
    receipt.createdAt = kNow;
    receipt.id = requestId(3);
    receipt.project = "web";
    receipt.requester = "Claude";
    receipt.status = AgentRequestTerminalStatus::cancelled;
    return receipt;
}

TEST(AgentDocumentCorpus, RequestsAndReceiptsWriteTheRecordedBytes) {
    expectGolden("VantleAgentProtocol/AgentSecretRequest-full", fullRequest());
    expectGolden("VantleAgentProtocol/AgentSecretRequest-bare", intakeRequest());
    expectGolden("VantleAgentProtocol/AgentSecretReceipt-full", fullReceipt());
    expectGolden("VantleAgentProtocol/AgentSecretReceipt-bare", bareReceipt());
    expectGolden("VantleAgentProtocol/AgentSecretReceiptItem", fullReceipt().items[0]);
    // The encoded() results are compared through the payload helper, apart from the document
    // goldens above, so the text and the encoded form are each pinned.
    expectGoldenPayload("VantleAgentProtocol/AgentSecretRequest-encoded", fullRequest().encoded());
    expectGoldenPayload("VantleAgentProtocol/AgentSecretReceipt-encoded", fullReceipt().encoded());
}

}  // namespace
}  // namespace vantle
