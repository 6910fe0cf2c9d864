// Whether a peer's secret request comes from a device this computer confirmed in person: only a
// custody-verified row of the request's own group, retaining the very key that signed it, counts.

#include "Vantle/Intake/ActionItems.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantle {
namespace {

// Runs one peer request through ActionItems::peerRequesterConfirmedInPerson against groups that
// differ from a confirmed baseline in at most one respect. Each case starts from the same group
// and device row, its change function alters them, and the result is compared with the expected
// flag. The request is shared by the cases and stays as built, so a different answer comes from
// the group alone.
const BridgeDate verifiedAt = BridgeDate{std::chrono::seconds(1'800'000'000)};

TEST(PeerRequesterConfirmation, OnlyAVerifiedRowOfTheRequestsGroupWithItsOwnKeyCounts) {
    const DeviceIdentity asker;
    const DeviceIdentity other;
    PeerSecretEntryRequest request;
    request.groupId = "grp-1";
    request.requesterPublicKey = asker.publicKey();

    struct Case {
        const char* situation;
        std::function<void(SecretGroup&, DeviceKeyReference&)> change;
        bool confirmed;
    } cases[] = {
        {"a custody-verified row with the signing key", [](SecretGroup&, DeviceKeyReference&) {}, true},
        {"joined by invite, never paired", [](SecretGroup&, DeviceKeyReference& row) { row.custodyVerifiedAt.reset(); }, false},
        {"no key retained", [](SecretGroup&, DeviceKeyReference& row) { row.publicKey.reset(); }, false},
        {"another group", [](SecretGroup& group, DeviceKeyReference&) { group.id = "grp-2"; }, false},
        {"the row is another device's",
         [&](SecretGroup&, DeviceKeyReference& row) {
             // Id and key are replaced together, so the row stays consistent in itself and still
             // carries its custody date; it just belongs to a device that did not sign the
             // request.
             row.id = other.publicKey().keyID();
             row.publicKey = other.publicKey();
         },
         false},
    };
    for (const Case& c : cases) {
        SecretGroup group;
        group.id = "grp-1";
        DeviceKeyReference row;
        row.id = asker.publicKey().keyID();
        row.publicKey = asker.publicKey();
        row.custodyVerifiedAt = verifiedAt;
        // Has to run before the row goes into the party: push_back copies it, so a later change
        // would not reach the group being tested.
        c.change(group, row);
        Party party;
        party.devices.push_back(row);
        group.parties.push_back(party);
        EXPECT_EQ(ActionItems::peerRequesterConfirmedInPerson(group, request), c.confirmed) << c.situation;
    }
}

}  // namespace
}  // namespace vantle
