// The credential documents write and read the bytes they wrote before their fields were declared,
// and the plan's digest stays over the same canonical bytes.

#include "VantleCredentialProtocol/CredentialPlan.h"
#include "VantleCredentialProtocol/GeneratedSecretDestination.h"
#include "VantleCredentialProtocol/GeneratedSecretOutcome.h"
#include "VantleCredentialProtocol/OperatorAuditStore.h"
#include "VantleCredentialProtocol/SecretGenerationPolicy.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantle {
namespace {

using namespace vantle::testing;

const std::string fingerprint = "sha256:" + std::string(64, 'a');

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
    testing::expectGolden("VantleCredentialProtocol/GeneratedSecretPlacement-full", fullPlacement());
    testing::expectGolden("VantleCredentialProtocol/GeneratedSecretPlacement-bare", barePlacement());

    testing::expectGolden(
        "VantleCredentialProtocol/GeneratedSecretOutcome-full",
        GeneratedSecretOutcome{"machine-credential", 256, "base64url", {fullPlacement(), barePlacement()}, "0123456789ab"});
    testing::expectGolden("VantleCredentialProtocol/GeneratedSecretOutcome-bare",
                          GeneratedSecretOutcome{"hex-key", 128, "hex", {}, std::nullopt});

    testing::expectGolden("VantleCredentialProtocol/GeneratedSecretPlan-full",
                          GeneratedSecretPlan{"machine-credential",
                                              {GeneratedSecretDestination::custody("billing", "API_KEY"),
                                               GeneratedSecretDestination::productionService("web", "TOKEN")},
                                              true});
    testing::expectGolden("VantleCredentialProtocol/GeneratedSecretPlan-bare", GeneratedSecretPlan{});

    testing::expectGolden("VantleCredentialProtocol/SecretGenerationPolicy-full",
                          SecretGenerationPolicy("bcrypt \"safe\"", SecretAlphabet::alphanumeric, 40, 16, 72, "Fits é bcrypt"));
    testing::expectGolden("VantleCredentialProtocol/SecretGenerationPolicy-bare",
                          SecretGenerationPolicy("hex-key", SecretAlphabet::hex, 64, std::nullopt, std::nullopt, ""));
}

TEST(CredentialDocumentCorpus, PlansAndRowResultsWriteTheRecordedBytes) {
    testing::expectGolden("VantleCredentialProtocol/CredentialPlan-full", fullPlan());
    testing::expectGolden("VantleCredentialProtocol/CredentialPlan-bare", CredentialPlan("", "", {}, std::nullopt));
    testing::expectGoldenBytes("VantleCredentialProtocol/CredentialPlan-digest", fullPlan().digest());
    const Bytes canonical = BridgeJSON::canonicalData(fullPlan().toJSON());
    testing::expectGoldenBytes("VantleCredentialProtocol/CredentialPlan-canonical", std::string(canonical.begin(), canonical.end()));

    testing::expectGolden("VantleCredentialProtocol/CredentialPlanRowResult-full",
                          CredentialPlanRowResult{"row-1",
                                                  CredentialOperation::rotate,
                                                  GeneratedSecretPlacement::Outcome::placed,
                                                  {fullPlacement(), barePlacement()},
                                                  "0123456789ab",
                                                  "machine-credential",
                                                  256,
                                                  "Done \"now\""});
    testing::expectGolden("VantleCredentialProtocol/CredentialPlanRowResult-bare", CredentialPlanRowResult{});
}

TEST(CredentialDocumentCorpus, AuditEntriesWriteTheRecordedLines) {
    const OperatorAuditEntry entry("agent \"x\" é", "cloud-token", OperatorAuditLane::read, OperatorAuditOutcome::policyRefused,
                                   goldenDate);
    const Bytes line = BridgeJSON::encode(entry.toJSON());
    const std::string stored =
        testing::expectGoldenBytes("VantleCredentialProtocol/OperatorAuditEntry", std::string(line.begin(), line.end()));
    EXPECT_EQ(OperatorAuditEntry::fromLine(stored), entry);
}

}  // namespace
}  // namespace vantle
