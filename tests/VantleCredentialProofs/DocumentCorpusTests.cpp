// The credential documents write and read the bytes they wrote before their fields were declared,
// and the plan's digest stays over the same canonical bytes.

#include "VantleCredentialProofs/Plans/CredentialPlan.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretDestination.h"
#include "VantleCredentialProofs/Generation/GeneratedSecretOutcome.h"
#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleCredentialProofs/Generation/SecretGenerationPolicy.h"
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
    testing::expectGolden("VantleCredentialProofs/GeneratedSecretPlacement-full", fullPlacement());
    testing::expectGolden("VantleCredentialProofs/GeneratedSecretPlacement-bare", barePlacement());

    testing::expectGolden(
        "VantleCredentialProofs/GeneratedSecretOutcome-full",
        GeneratedSecretOutcome{"machine-credential", 256, "base64url", {fullPlacement(), barePlacement()}, "0123456789ab"});
    testing::expectGolden("VantleCredentialProofs/GeneratedSecretOutcome-bare",
                          GeneratedSecretOutcome{"hex-key", 128, "hex", {}, std::nullopt});

    testing::expectGolden("VantleCredentialProofs/GeneratedSecretPlan-full",
                          GeneratedSecretPlan{"machine-credential",
                                              {GeneratedSecretDestination::custody("billing", "API_KEY"),
                                               GeneratedSecretDestination::productionService("web", "TOKEN")},
                                              true});
    testing::expectGolden("VantleCredentialProofs/GeneratedSecretPlan-bare", GeneratedSecretPlan{});

    testing::expectGolden("VantleCredentialProofs/SecretGenerationPolicy-full",
                          SecretGenerationPolicy("bcrypt \"safe\"", SecretAlphabet::alphanumeric, 40, 16, 72, "Fits é bcrypt"));
    testing::expectGolden("VantleCredentialProofs/SecretGenerationPolicy-bare",
                          SecretGenerationPolicy("hex-key", SecretAlphabet::hex, 64, std::nullopt, std::nullopt, ""));
}

TEST(CredentialDocumentCorpus, PlansAndRowResultsWriteTheRecordedBytes) {
    testing::expectGolden("VantleCredentialProofs/CredentialPlan-full", fullPlan());
    testing::expectGolden("VantleCredentialProofs/CredentialPlan-bare", CredentialPlan("", "", {}, std::nullopt));
    testing::expectGoldenBytes("VantleCredentialProofs/CredentialPlan-digest", fullPlan().digest());
    const Bytes canonical = BridgeJSON::canonicalData(fullPlan().toJSON());
    testing::expectGoldenBytes("VantleCredentialProofs/CredentialPlan-canonical", std::string(canonical.begin(), canonical.end()));

    testing::expectGolden("VantleCredentialProofs/CredentialPlanRowResult-full",
                          CredentialPlanRowResult{"row-1",
                                                  CredentialOperation::rotate,
                                                  GeneratedSecretPlacement::Outcome::placed,
                                                  {fullPlacement(), barePlacement()},
                                                  "0123456789ab",
                                                  "machine-credential",
                                                  256,
                                                  "Done \"now\""});
    testing::expectGolden("VantleCredentialProofs/CredentialPlanRowResult-bare", CredentialPlanRowResult{});
}

TEST(CredentialDocumentCorpus, AuditEntriesWriteTheRecordedLines) {
    const OperatorAuditEntry entry("agent \"x\" é", "cloud-token", OperatorAuditLane::read, OperatorAuditOutcome::policyRefused,
                                   goldenDate);
    const Bytes line = BridgeJSON::encode(entry.toJSON());
    const std::string stored =
        testing::expectGoldenBytes("VantleCredentialProofs/OperatorAuditEntry", std::string(line.begin(), line.end()));
    EXPECT_EQ(OperatorAuditEntry::fromLine(stored), entry);
}

}  // namespace
}  // namespace vantle
