// The operator receipts and inventory write the bytes they wrote before their fields were declared.

#include "Vantle/Operator/OperatorIngest.h"
#include "Vantle/Operator/OperatorInventory.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantle {
namespace {

using std::chrono::seconds;

const BridgeDate stamp = BridgeDate(seconds(1767225600));  // 2026-01-01T00:00:00Z

std::string encodedText(const BridgeJSONValue& json) {
    const Bytes encoded = BridgeJSON::encode(json);
    return std::string(encoded.begin(), encoded.end());
}

TEST(OperatorDocumentCorpus, ReceiptsAndTheInventoryWriteTheRecordedBytes) {
    testing::expectGoldenBytes(
        "Vantle/Operator/OperatorIngestReceipt-full",
        encodedText(OperatorIngestReceipt(64, "cloud \"token\"", false, "incident-1", true, "The register é failed").toJSON()));
    testing::expectGoldenBytes("Vantle/Operator/OperatorIngestReceipt-bare",
                               encodedText(OperatorIngestReceipt(12, "cloud", true).toJSON()));

    const OperatorAuditEntry read("agent", "cloud", OperatorAuditLane::read, OperatorAuditOutcome::success, stamp);
    OperatorCredentialInventory::Entry full{"cloud-account", stamp,        "browser", {"a", "b \"c\""}, "Cloud é", stamp + seconds(5),
                                            "cloud",         {read, read}, true};
    OperatorCredentialInventory::Entry bare{"mail", std::nullopt, "raw", {}, "Mail", std::nullopt, "mail", {}, false};
    testing::expectGoldenBytes("Vantle/Operator/OperatorCredentialInventory-entry-full", encodedText(full.toJSON()));
    testing::expectGoldenBytes("Vantle/Operator/OperatorCredentialInventory-entry-bare", encodedText(bare.toJSON()));
    testing::expectGoldenBytes("Vantle/Operator/OperatorCredentialInventory",
                               encodedText(OperatorCredentialInventory{{full, bare}, "ok"}.toJSON()));
    testing::expectGoldenBytes("Vantle/Operator/OperatorCredentialInventory-empty", encodedText(OperatorCredentialInventory{}.toJSON()));
}

}  // namespace
}  // namespace vantle
