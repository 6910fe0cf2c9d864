// The development-key documents write and read the bytes they wrote before their fields were
// declared, and the plan's digest stays over the same canonical bytes.

#include "VantleProjectProtocol/ProjectKeyBatchIngest.h"
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantleProjectProtocol/ProjectKeyInventory.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantle {
namespace {

using std::chrono::seconds;

const BridgeDate stamp = BridgeDate(seconds(1767225600));  // 2026-01-01T00:00:00Z

std::string bytesOf(const BridgeJSONValue& json) {
    const Bytes encoded = BridgeJSON::encode(json);
    return std::string(encoded.begin(), encoded.end());
}

// The bytes of the document equal the corpus, and the corpus read back writes the same bytes.
template <class Document, class Reader>
void expectGolden(std::string_view name, const Document& document, Reader read) {
    const std::string stored = testing::expectGoldenBytes(name, bytesOf(document.toJSON()));
    if (stored.empty()) return;
    const Document again = read(BridgeJSON::decode(std::string_view(stored)));
    EXPECT_EQ(again, document) << name;
    EXPECT_EQ(bytesOf(again.toJSON()), stored) << name;
}

ProjectKeyPlan fullPlan() {
    return ProjectKeyPlan(ProjectKeyPlanKind::rename, "Rename the \"billing\" key", "Claude / é",
                          {ProjectKeyPlanRow{"billing", "API_KEY", "BILLING_KEY"}, ProjectKeyPlanRow{"web", std::nullopt, std::nullopt}},
                          AgentRequestOrigin{"claude", std::nullopt, "billing", std::nullopt});
}

ProjectKeyEntry entry() { return ProjectKeyEntry("project:billing:API_KEY", "legacy-raw", "API_KEY", stamp, "Ana \"admin\""); }

TEST(ProjectKeyDocumentCorpus, PlansAndRowResultsWriteTheRecordedBytes) {
    const auto readRow = [](const nlohmann::json& json) { return ProjectKeyPlanRow::decode(json); };
    expectGolden("VantleProjectProtocol/ProjectKeyPlanRow-full", ProjectKeyPlanRow{"billing", "API_KEY", "KEY"}, readRow);
    expectGolden("VantleProjectProtocol/ProjectKeyPlanRow-bare", ProjectKeyPlanRow{"billing", std::nullopt, std::nullopt}, readRow);

    const auto readPlan = [](const nlohmann::json& json) { return ProjectKeyPlan::decode(json); };
    expectGolden("VantleProjectProtocol/ProjectKeyPlan-full", fullPlan(), readPlan);
    expectGolden("VantleProjectProtocol/ProjectKeyPlan-bare", ProjectKeyPlan(ProjectKeyPlanKind::authorize, "", "", {}, std::nullopt),
                 readPlan);
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyPlan-digest", fullPlan().digest());
    const Bytes canonical = BridgeJSON::canonicalData(fullPlan().toJSON());
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyPlan-canonical", std::string(canonical.begin(), canonical.end()));

    const auto readResult = [](const nlohmann::json& json) { return ProjectKeyPlanRowResult::decode(json); };
    expectGolden("VantleProjectProtocol/ProjectKeyPlanRowResult-full",
                 ProjectKeyPlanRowResult("row-001", "billing", "API_KEY", "KEY", ProjectKeyPlanRowOutcome::alreadyAuthorized,
                                         "project:billing:KEY", "sha256:" + std::string(64, 'b'), "Renamed \"ok\""),
                 readResult);
    expectGolden("VantleProjectProtocol/ProjectKeyPlanRowResult-bare", ProjectKeyPlanRowResult{}, readResult);
}

TEST(ProjectKeyDocumentCorpus, RegistryRecordsWriteTheRecordedBytes) {
    const auto readEntry = [](const nlohmann::json& json) { return ProjectKeyEntry::decode(json); };
    expectGolden("VantleProjectProtocol/ProjectKeyEntry", entry(), readEntry);

    const auto readRecord = [](const nlohmann::json& json) { return ProjectKeyRecord::decode(json); };
    expectGolden("VantleProjectProtocol/ProjectKeyRecord-full", ProjectKeyRecord("billing", stamp, "Ana", "For \"billing\" é", {entry()}),
                 readRecord);
    expectGolden("VantleProjectProtocol/ProjectKeyRecord-empty", ProjectKeyRecord("web", stamp, "", "", {}), readRecord);
}

TEST(ProjectKeyDocumentCorpus, ReceiptsAndTheInventoryWriteTheRecordedBytes) {
    testing::expectGoldenBytes(
        "VantleProjectProtocol/ProjectKeyIngestReceipt",
        bytesOf(ProjectKeyIngestReceipt{"project:billing:API_KEY", 42, "API_KEY", "billing", false, "stored"}.toJSON()));

    const ProjectKeyBatchIngestRowReceipt stored("row-001", "billing", "API_KEY", 32, true, ProjectKeyBatchIngestRowOutcome::stored,
                                                 std::nullopt);
    const ProjectKeyBatchIngestRowReceipt failed("row-002", "web", "TOKEN", std::nullopt, false,
                                                 ProjectKeyBatchIngestRowOutcome::storedUndeclared, "The registry \"failed\"");
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyBatchIngestRowReceipt-full", bytesOf(failed.toJSON()));
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyBatchIngestRowReceipt-bare", bytesOf(stored.toJSON()));
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyBatchIngestReceipt",
                               bytesOf(ProjectKeyBatchIngestReceipt("sha256:" + std::string(64, 'c'), {stored, failed}).toJSON()));
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyBatchIngestReceipt-empty",
                               bytesOf(ProjectKeyBatchIngestReceipt("sha256:" + std::string(64, 'd'), {}).toJSON()));

    ProjectKeyInventory inventory;
    const OperatorAuditEntry read("agent", "project:billing:API_KEY", OperatorAuditLane::ingest, OperatorAuditOutcome::success, stamp);
    inventory.projects = {
        ProjectKeyInventory::Project{
            stamp,
            "Ana",
            "billing",
            {ProjectKeyInventory::KeyEntry{"project:billing:API_KEY", "legacy-raw", "API_KEY", {read}, stamp, "Ana \"admin\"", true}}},
        ProjectKeyInventory::Project{stamp, "Bo", "web", {}}};
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyInventory", bytesOf(inventory.toJSON()));
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyInventory-empty", bytesOf(ProjectKeyInventory{}.toJSON()));
}

}  // namespace
}  // namespace vantle
