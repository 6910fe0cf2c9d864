// The operator receipts and inventory write the bytes they wrote before their fields were declared.

#include "Vantle/Operator/Credentials/OperatorIngest.h"
#include "Vantle/Operator/Credentials/OperatorInventory.h"
#include "Vantle/Operator/Transfer/OperatorTransfer.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantle {
namespace {

using namespace vantle::testing;
using std::chrono::seconds;

// Most documents are written once with their optional fields filled and once without, so the
// recorded bytes fix both how such a field is written and what stands there when it has no value.
TEST(OperatorDocumentCorpus, ReceiptsAndTheInventoryWriteTheRecordedBytes) {
    // The quotes and the é bring JSON escaping and text outside ASCII into the recorded bytes.
    testing::expectGoldenBytes(
        "Vantle/Operator/OperatorIngestReceipt-full",
        bridgeBytes(OperatorIngestReceipt(64, "cloud \"token\"", false, "incident-1", true, "The register é failed").toJSON()));
    testing::expectGoldenBytes("Vantle/Operator/OperatorIngestReceipt-bare",
                               bridgeBytes(OperatorIngestReceipt(12, "cloud", true).toJSON()));
    testing::expectGoldenBytes("Vantle/Operator/OperatorTransferReceipt",
                               bridgeBytes(OperatorTransferReceipt(41, "state-store", "tollhouse-state-key").toJSON()));

    const OperatorAuditEntry read("agent", "cloud", OperatorAuditLane::read, OperatorAuditOutcome::success, goldenDate);
    // The values go to the fields by position, so a field added or moved in the entry shifts what
    // each value means here. The same audit entry is used twice to give the list of reads more
    // than one element.
    OperatorCredentialInventory::Entry full{
        "cloud-account", goldenDate,   "browser", {"a", "b \"c\""}, "Cloud é", std::nullopt, goldenDate + seconds(5),
        "cloud",         {read, read}, true};
    OperatorCredentialInventory::Entry bare{"mail", std::nullopt, "raw", {}, "Mail", std::nullopt, std::nullopt, "mail", {}, false};
    testing::expectGoldenBytes("Vantle/Operator/OperatorCredentialInventory-entry-full", bridgeBytes(full.toJSON()));
    testing::expectGoldenBytes("Vantle/Operator/OperatorCredentialInventory-entry-bare", bridgeBytes(bare.toJSON()));
    // The order of the two entries is part of the recorded bytes.
    testing::expectGoldenBytes("Vantle/Operator/OperatorCredentialInventory",
                               bridgeBytes(OperatorCredentialInventory{std::nullopt, {full, bare}, "ok"}.toJSON()));
    // A default inventory fixes how a document without any credentials is written.
    testing::expectGoldenBytes("Vantle/Operator/OperatorCredentialInventory-empty", bridgeBytes(OperatorCredentialInventory{}.toJSON()));
}

}  // namespace
}  // namespace vantle
