// "Confirmed in person" comes from a stored, signed pairing receipt that this device took part
// in, never from the row's own flag.

#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/GroupCustodyFixtures.h"
#include "VantleDeviceProtocol/InPersonConfirmation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::custodyDevices;

// Cut to whole seconds and set ten seconds back, so that a pairing whose last step comes two
// seconds later is still in the past when the tests pass the current time to derive.
BridgeDate start() {
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::seconds(10);
}

// Runs the ceremony in its required order: the offer names the responder's key, the responder
// confirms that offer, and the initiator finalizes with both. The steps are one second apart, at
// start, +1 and +2.
CustodyPairingReceipt receiptOf(const DeviceIdentity& initiator, const DeviceIdentity& responder, const std::string& groupId) {
    const BridgeDate at = start();
    const CustodyPairingOffer offer =
        CustodyPairingCeremony::makeOffer(groupId, initiator, responder.publicKey().keyID(), at, CustodyPairingCeremony::defaultTTL);
    const CustodyPairingResponderConfirmation confirmation =
        CustodyPairingCeremony::confirmAsResponder(offer, responder, groupId, at + std::chrono::seconds(1));
    return CustodyPairingCeremony::finalizeAsInitiator(offer, confirmation, initiator, groupId, at + std::chrono::seconds(2));
}

// Devices A and B of the two parties (both rows claiming the mark), and C a second, unmarked
// device of B's party.
SecretGroup family() {
    SecretGroup group = testing::custodyGroup();
    group.parties[1].devices.push_back(testing::unverifiedRow(custodyDevices().c));
    return group;
}

// Flattens the marks by party, then by device, which for family() gives the order A, B, C used in
// the expected lists.
std::vector<bool> marks(const SecretGroup& group) {
    std::vector<bool> found;
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& row : party.devices) found.push_back(row.custodyPairingVerified());
    return found;
}

TEST(InPersonConfirmation, OnlyAStoredSignedReceiptThisDeviceTookPartInMarksARow) {
    const testing::CustodyDevices& d = custodyDevices();
    const std::string a = d.a.publicKey().keyID();
    const std::string c = d.c.publicKey().keyID();
    const CustodyPairingReceipt genuine = receiptOf(d.a, d.b, "family");
    struct Case {
        const char* name;
        std::vector<CustodyPairingReceipt> receipts;
        // The key id of the device on which the receipts are judged; empty means that it has no
        // device key.
        std::string local;
        // Optional edit of the group before derivation. An empty function leaves the group as
        // family() built it.
        std::function<void(SecretGroup&)> change;
        // Rows are judged one by one: when B's row holds C's key, the genuine receipt still marks
        // A, giving true, false, false.
        std::vector<bool> expected;  // A, B, C
    };
    const std::vector<Case> cases = {
        {"no receipt: the rows' own marks prove nothing", {}, a, {}, {false, false, false}},
        {"the genuine receipt marks both of its devices", {genuine}, a, {}, {true, true, false}},
        {"the responder's copy of the same receipt", {genuine}, d.b.publicKey().keyID(), {}, {true, true, false}},
        {"this device took no part in the pairing", {genuine}, c, {}, {false, false, false}},
        {"no device key here", {genuine}, "", {}, {false, false, false}},
        {"a receipt of another group", {receiptOf(d.a, d.b, "other")}, a, {}, {false, false, false}},
        {"two keys an agent holds paired with each other", {receiptOf(d.b, d.c, "family")}, a, {}, {false, false, false}},
        {"a confirmation whose signature was changed",
         {[&] {
             // Works on a copy, because later rows still need the genuine receipt. Flipping one
             // bit of the last signature byte is enough to make it worthless.
             CustodyPairingReceipt forged = genuine;
             forged.responderConfirmation.signature.back() ^= 1;
             return forged;
         }()},
         a,
         {},
         {false, false, false}},
        {"a row that names B but holds another key",
         {genuine},
         a,
         [&](SecretGroup& g) { g.parties[1].devices[0].publicKey = d.c.publicKey(); },
         {true, false, false}},
    };
    for (const Case& k : cases) {
        // derive changes the groups in place, so each case starts from a new family. In the first
        // case the claimed marks of A and B must be taken away, not merely left unset.
        std::vector<SecretGroup> groups{family()};
        if (k.change) k.change(groups[0]);
        InPersonConfirmation::derive(groups, k.receipts, k.local, std::chrono::system_clock::now());
        EXPECT_EQ(marks(groups[0]), k.expected) << k.name;
    }

    // The mark carries the receipt's time, and a row without a retained key gets the key the
    // receipt's signature was checked against.
    std::vector<SecretGroup> groups{family()};
    // Clears both the key and the time, so the values checked below can only have come from the
    // receipt.
    groups[0].parties[1].devices[0].publicKey.reset();
    groups[0].parties[1].devices[0].custodyVerifiedAt.reset();
    InPersonConfirmation::derive(groups, {genuine}, a, std::chrono::system_clock::now());
    const DeviceKeyReference& b = groups[0].parties[1].devices[0];
    EXPECT_EQ(b.custodyVerifiedAt, genuine.finalizedAt);
    EXPECT_EQ(b.publicKey, d.b.publicKey());
}

}  // namespace
}  // namespace vantle
