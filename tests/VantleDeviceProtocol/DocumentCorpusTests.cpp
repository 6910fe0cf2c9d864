// The device documents write and read the bytes they wrote before their fields were declared.

#include "VantleDeviceProtocol/DeviceKeyReference.h"
#include "VantleDeviceProtocol/Party.h"
#include "support/GoldenCorpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantle {
namespace {

using std::chrono::seconds;

const BridgeDate added = BridgeDate(seconds(1767225600));  // 2026-01-01T00:00:00Z

DeviceKeyReference fullDevice() {
    Bytes point(65, 0x42);
    point[0] = 0x04;
    DevicePublicKey key(point);
    return DeviceKeyReference{.id = key.keyID(), .label = "Ana's \"laptop\" / é", .publicKey = key,
                              .custodyVerifiedAt = added + seconds(90), .addedAt = added};
}

TEST(DeviceDocumentCorpus, PartiesAndDevicesWriteTheRecordedBytes) {
    testing::expectGoldenDocument("VantleDeviceProtocol/DeviceKeyReference-full", fullDevice());
    testing::expectGoldenDocument("VantleDeviceProtocol/DeviceKeyReference-bare", DeviceKeyReference{.id = "device-1", .addedAt = added});
    testing::expectGoldenDocument("VantleDeviceProtocol/Party",
                                  Party{.id = "party-a", .displayName = "Ana", .role = PartyRole::successor,
                                        .devices = {fullDevice(), DeviceKeyReference{.id = "device-2", .addedAt = added}}, .addedAt = added});
    testing::expectGoldenDocument("VantleDeviceProtocol/Party-empty", Party{.id = "party-b", .displayName = "Bo", .addedAt = added});
}

}  // namespace
}  // namespace vantle
