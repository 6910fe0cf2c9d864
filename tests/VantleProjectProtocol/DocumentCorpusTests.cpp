// The development-key documents write and read the bytes they wrote before their fields were
// declared, and the plan's digest stays over the same canonical bytes.

#include "VantleProjectProtocol/ProjectKeyBatchIngest.h"
#include "VantleProjectProtocol/ProjectKeyIngest.h"
#include "VantleProjectProtocol/ProjectKeyInventory.h"
#include "VantleProjectProtocol/ProjectKeyPlan.h"
#include "VantleProjectProtocol/ProjectKeyStore.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantle {
namespace {

using namespace vantle::testing;

// One plan feeds the document, digest and canonical checks, so those three recordings describe the
// same value. It holds quotes and a non-ASCII letter to exercise escaping, a row with both
// optional fields and a row with neither, and an origin with two of its four parts set. Changing
// it invalidates all three recordings.
ProjectKeyPlan fullPlan() {
    return ProjectKeyPlan(ProjectKeyPlanKind::rename, "Rename the \"billing\" key", "Claude / é",
                          {ProjectKeyPlanRow{"billing", "API_KEY", "BILLING_KEY"}, ProjectKeyPlanRow{"web", std::nullopt, std::nullopt}},
                          AgentRequestOrigin{"claude", std::nullopt, "billing", std::nullopt});
}

// Uses the fixed goldenDate, not the clock, so the written bytes are the same on every run. The
// quotes in the last argument must come out escaped.
ProjectKeyEntry entry() { return ProjectKeyEntry("project:billing:API_KEY", "legacy-raw", "API_KEY", goldenDate, "Ana \"admin\""); }

// Optional fields are checked both set and unset, because writing an absent field as null or
// leaving it out gives different bytes.
TEST(ProjectKeyDocumentCorpus, PlansAndRowResultsWriteTheRecordedBytes) {
    testing::expectGolden("VantleProjectProtocol/ProjectKeyPlanRow-full", ProjectKeyPlanRow{"billing", "API_KEY", "KEY"});
    testing::expectGolden("VantleProjectProtocol/ProjectKeyPlanRow-bare", ProjectKeyPlanRow{"billing", std::nullopt, std::nullopt});

    testing::expectGolden("VantleProjectProtocol/ProjectKeyPlan-full", fullPlan());
    testing::expectGolden("VantleProjectProtocol/ProjectKeyPlan-bare",
                          ProjectKeyPlan(ProjectKeyPlanKind::authorize, "", "", {}, std::nullopt));
    // The digest is recorded beside the canonical bytes: if both checks fail, the canonical form
    // changed; if this one fails alone, the digest's own calculation did.
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyPlan-digest", fullPlan().digest());
    const Bytes canonical = BridgeJSON::canonicalData(fullPlan().toJSON());
    // The canonical bytes are copied one by one into a string, with no conversion, so the
    // comparison sees exactly what canonicalData returned.
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyPlan-canonical", std::string(canonical.begin(), canonical.end()));

    testing::expectGolden("VantleProjectProtocol/ProjectKeyPlanRowResult-full",
                          ProjectKeyPlanRowResult("row-001", "billing", "API_KEY", "KEY", ProjectKeyPlanRowOutcome::alreadyAuthorized,
                                                  "project:billing:KEY", "sha256:" + std::string(64, 'b'), "Renamed \"ok\""));
    // A default-built result pins the defaults of its fields as well as their spelling.
    testing::expectGolden("VantleProjectProtocol/ProjectKeyPlanRowResult-bare", ProjectKeyPlanRowResult{});
}

TEST(ProjectKeyDocumentCorpus, RegistryRecordsWriteTheRecordedBytes) {
    testing::expectGolden("VantleProjectProtocol/ProjectKeyEntry", entry());

    // The entry is nested in the record, so a change to how entries are written shows up here as
    // well as in the check above.
    testing::expectGolden("VantleProjectProtocol/ProjectKeyRecord-full",
                          ProjectKeyRecord("billing", goldenDate, "Ana", "For \"billing\" é", {entry()}));
    testing::expectGolden("VantleProjectProtocol/ProjectKeyRecord-empty", ProjectKeyRecord("web", goldenDate, "", "", {}));
}

// These types are turned into bytes here and the helper gets the finished text, not the value. The
// checks therefore cover what is written, not reading it back.
TEST(ProjectKeyDocumentCorpus, ReceiptsAndTheInventoryWriteTheRecordedBytes) {
    testing::expectGoldenBytes(
        "VantleProjectProtocol/ProjectKeyIngestReceipt",
        bridgeBytes(ProjectKeyIngestReceipt{"project:billing:API_KEY", 42, "API_KEY", "billing", false, "stored"}.toJSON()));

    // The two rows complement each other: the stored one has the number 32 and no message, the
    // failed one has a message and no number. Full and bare in the recording names below refer to
    // the message, so the failed row is the full one.
    const ProjectKeyBatchIngestRowReceipt stored("row-001", "billing", "API_KEY", 32, true, ProjectKeyBatchIngestRowOutcome::stored,
                                                 std::nullopt);
    const ProjectKeyBatchIngestRowReceipt failed("row-002", "web", "TOKEN", std::nullopt, false,
                                                 ProjectKeyBatchIngestRowOutcome::storedUndeclared, "The registry \"failed\"");
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyBatchIngestRowReceipt-full", bridgeBytes(failed.toJSON()));
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyBatchIngestRowReceipt-bare", bridgeBytes(stored.toJSON()));
    // The rows go in as stored, then failed, and the recording fixes that order too.
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyBatchIngestReceipt",
                               bridgeBytes(ProjectKeyBatchIngestReceipt("sha256:" + std::string(64, 'c'), {stored, failed}).toJSON()));
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyBatchIngestReceipt-empty",
                               bridgeBytes(ProjectKeyBatchIngestReceipt("sha256:" + std::string(64, 'd'), {}).toJSON()));

    ProjectKeyInventory inventory;
    const OperatorAuditEntry read("agent", "project:billing:API_KEY", OperatorAuditLane::ingest, OperatorAuditOutcome::success, goldenDate);
    // The aggregates are filled by position, so reordering members of the same type in the struct
    // would compile and silently swap values; the recorded bytes would catch it. The second
    // project has no keys, which pins how an empty list is written.
    inventory.projects = {
        ProjectKeyInventory::Project{
            goldenDate,
            "Ana",
            "billing",
            {ProjectKeyInventory::KeyEntry{
                "project:billing:API_KEY", "legacy-raw", std::nullopt, "API_KEY", {read}, goldenDate, "Ana \"admin\"", true}}},
        ProjectKeyInventory::Project{goldenDate, "Bo", "web", {}}};
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyInventory", bridgeBytes(inventory.toJSON()));
    // An inventory without projects still has to write a complete document.
    testing::expectGoldenBytes("VantleProjectProtocol/ProjectKeyInventory-empty", bridgeBytes(ProjectKeyInventory{}.toJSON()));
}

}  // namespace
}  // namespace vantle
