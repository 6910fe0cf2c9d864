// The credential documents write and read the bytes they wrote before their fields were declared,
// and the plan's digest stays over the same canonical bytes.

#include "VantleCredentialProtocol/CredentialPlan.h"
#include "VantleCredentialProtocol/GeneratedSecretDestination.h"
#include "VantleCredentialProtocol/GeneratedSecretOutcome.h"
#include "VantleCredentialProtocol/OperatorAuditStore.h"
#include "VantleCredentialProtocol/SecretGenerationPolicy.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantle {
namespace {

using std::chrono::seconds;

const BridgeDate stamp = BridgeDate(seconds(1767225600));  // 2026-01-01T00:00:00Z
const std::string fingerprint = "sha256:" + std::string(64, 'a');

// The bytes of the document equal the corpus, and the corpus read back writes the same bytes.
template <class Document, class Reader>
void expectGolden(std::string_view name, const Document& document, Reader read) {
    const Bytes encoded = BridgeJSON::encode(document.toJSON());
    const std::string stored = testing::expectGoldenBytes(name, std::string(encoded.begin(), encoded.end()));
    if (stored.empty()) return;
    const Document again = read(BridgeJSON::decode(std::string_view(stored)));
    EXPECT_EQ(again, document) << name;
    const Bytes rewritten = BridgeJSON::encode(again.toJSON());
    EXPECT_EQ(std::string(rewritten.begin(), rewritten.end()), stored) << name;
}

GeneratedSecretPlacement fullPlacement() {
    return GeneratedSecretPlacement{GeneratedSecretDestination::custody("billing", "API_KEY"),
                                    GeneratedSecretPlacement::Outcome::placed,
                                    fingerprint,
                                    "read-back",
                                    "key-1",
                                    "billing \"ns\" é",
                                    "tx-1",
                                    "Placed / checked"};
}

GeneratedSecretPlacement barePlacement() {
    return GeneratedSecretPlacement{GeneratedSecretDestination::productionServiceOnHost("host", "web", "TOKEN"),
                                    GeneratedSecretPlacement::Outcome::skipped,
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt,
                                    "ns",
                                    std::nullopt,
                                    std::nullopt};
}

CredentialPlan fullPlan() {
    CredentialPlanRow generate{
        "row-1",
        CredentialOperation::generate,
        "machine-credential",
        {GeneratedSecretDestination::custody("billing", "API_KEY"), GeneratedSecretDestination::production("billing", "API_KEY")}};
    CredentialPlanRow retire{
        "row-2", CredentialOperation::retire, std::nullopt, {GeneratedSecretDestination::operatorCredential("cloudflare-api-token")}};
    return CredentialPlan("Rotate the \"billing\" keys", "Claude / é", {generate, retire},
                          AgentRequestOrigin{"claude", "opus-4", "billing", "session-1"});
}

TEST(CredentialDocumentCorpus, DestinationsPoliciesAndOutcomesWriteTheRecordedBytes) {
    const auto readPlacement = [](const nlohmann::json& json) { return GeneratedSecretPlacement::decode(json); };
    expectGolden("VantleCredentialProtocol/GeneratedSecretPlacement-full", fullPlacement(), readPlacement);
    expectGolden("VantleCredentialProtocol/GeneratedSecretPlacement-bare", barePlacement(), readPlacement);

    const auto readOutcome = [](const nlohmann::json& json) { return GeneratedSecretOutcome::decode(json); };
    expectGolden("VantleCredentialProtocol/GeneratedSecretOutcome-full",
                 GeneratedSecretOutcome{"machine-credential", 256, "base64url", {fullPlacement(), barePlacement()}, "0123456789ab"},
                 readOutcome);
    expectGolden("VantleCredentialProtocol/GeneratedSecretOutcome-bare", GeneratedSecretOutcome{"hex-key", 128, "hex", {}, std::nullopt},
                 readOutcome);

    const auto readPlan = [](const nlohmann::json& json) { return GeneratedSecretPlan::decode(json); };
    expectGolden("VantleCredentialProtocol/GeneratedSecretPlan-full",
                 GeneratedSecretPlan{"machine-credential",
                                     {GeneratedSecretDestination::custody("billing", "API_KEY"),
                                      GeneratedSecretDestination::productionService("web", "TOKEN")},
                                     true},
                 readPlan);
    expectGolden("VantleCredentialProtocol/GeneratedSecretPlan-bare", GeneratedSecretPlan{}, readPlan);

    const auto readPolicy = [](const nlohmann::json& json) { return SecretGenerationPolicy::decode(json); };
    expectGolden("VantleCredentialProtocol/SecretGenerationPolicy-full",
                 SecretGenerationPolicy("bcrypt \"safe\"", SecretAlphabet::alphanumeric, 40, 16, 72, "Fits é bcrypt"), readPolicy);
    expectGolden("VantleCredentialProtocol/SecretGenerationPolicy-bare",
                 SecretGenerationPolicy("hex-key", SecretAlphabet::hex, 64, std::nullopt, std::nullopt, ""), readPolicy);
}

TEST(CredentialDocumentCorpus, PlansAndRowResultsWriteTheRecordedBytes) {
    const auto readPlan = [](const nlohmann::json& json) { return CredentialPlan::decode(json); };
    expectGolden("VantleCredentialProtocol/CredentialPlan-full", fullPlan(), readPlan);
    expectGolden("VantleCredentialProtocol/CredentialPlan-bare", CredentialPlan("", "", {}, std::nullopt), readPlan);
    testing::expectGoldenBytes("VantleCredentialProtocol/CredentialPlan-digest", fullPlan().digest());
    const Bytes canonical = BridgeJSON::canonicalData(fullPlan().toJSON());
    testing::expectGoldenBytes("VantleCredentialProtocol/CredentialPlan-canonical", std::string(canonical.begin(), canonical.end()));

    const auto readResult = [](const nlohmann::json& json) { return CredentialPlanRowResult::decode(json); };
    expectGolden("VantleCredentialProtocol/CredentialPlanRowResult-full",
                 CredentialPlanRowResult{"row-1",
                                         CredentialOperation::rotate,
                                         GeneratedSecretPlacement::Outcome::placed,
                                         {fullPlacement(), barePlacement()},
                                         "0123456789ab",
                                         "machine-credential",
                                         256,
                                         "Done \"now\""},
                 readResult);
    expectGolden("VantleCredentialProtocol/CredentialPlanRowResult-bare", CredentialPlanRowResult{}, readResult);
}

TEST(CredentialDocumentCorpus, AuditEntriesWriteTheRecordedLines) {
    const OperatorAuditEntry entry("agent \"x\" é", "cloud-token", OperatorAuditLane::read, OperatorAuditOutcome::policyRefused, stamp);
    const Bytes line = BridgeJSON::encode(entry.toJSON());
    const std::string stored =
        testing::expectGoldenBytes("VantleCredentialProtocol/OperatorAuditEntry", std::string(line.begin(), line.end()));
    EXPECT_EQ(OperatorAuditEntry::fromLine(stored), entry);
}

}  // namespace
}  // namespace vantle
