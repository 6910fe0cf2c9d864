/*
 * Decides which device rows count as confirmed in person by testing stored receipts against them.
 * derive walks the rows of the given groups in place and asks vouchedAt for the newest time at
 * which a receipt vouches for each. vouchedAt does the cheap key comparisons first and the full
 * receipt validation last. Earlier marks are overwritten, so a row that no receipt supports any
 * longer loses its mark.
 */
#include "VantleDeviceProtocol/InPersonConfirmation.h"

#include "VantleDeviceProtocol/CustodyPairingCeremony.h"

namespace vantle::InPersonConfirmation {

namespace {

// The participant key of the receipt that the row names, when it names one.
const DevicePublicKey* participantKey(const CustodyPairingReceipt& receipt, const DeviceKeyReference& row) {
    if (receipt.offer.initiatorKeyId == row.id) return &receipt.offer.initiatorPublicKey;
    if (receipt.responderConfirmation.responderKeyId == row.id) return &receipt.responderConfirmation.responderPublicKey;
    return nullptr;
}

bool receiptHolds(const CustodyPairingReceipt& receipt, std::string_view groupId, std::string_view localDeviceKeyId, BridgeDate now) {
    // An empty id can name no participant, so it fails here whatever validate would make of it.
    if (localDeviceKeyId.empty()) return false;
    try {
        // Any exception rejects this one receipt only; vouchedAt goes on to the next.
        CustodyPairingCeremony::validate(receipt, groupId, localDeviceKeyId, now);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<BridgeDate> vouchedAt(const std::vector<CustodyPairingReceipt>& receipts, std::string_view groupId,
                                    const DeviceKeyReference& row, std::string_view localDeviceKeyId, BridgeDate now) {
    std::optional<BridgeDate> latest;
    for (const CustodyPairingReceipt& receipt : receipts) {
        const DevicePublicKey* key = participantKey(receipt, row);
        // The receipt states key and key id separately, so the id is recomputed from the key
        // before it counts.
        if (key == nullptr || key->keyID() != row.id) continue;
        if (row.publicKey && *row.publicKey != *key) continue;
        if (!receiptHolds(receipt, groupId, localDeviceKeyId, now)) continue;
        // Receipts may come in any order: times 5, 9, 7 give 9.
        if (!latest || *latest < receipt.finalizedAt) latest = receipt.finalizedAt;
    }
    return latest;
}

void derive(std::vector<SecretGroup>& groups, const std::vector<CustodyPairingReceipt>& receipts, std::string_view localDeviceKeyId,
            BridgeDate now) {
    for (SecretGroup& group : groups) {
        for (Party& party : group.parties) {
            for (DeviceKeyReference& row : party.devices) {
                row.custodyVerifiedAt = vouchedAt(receipts, group.id, row, localDeviceKeyId, now);
                if (!row.custodyVerifiedAt || row.publicKey) continue;
                // The key the receipt's signatures were checked against is the row's key.
                for (const CustodyPairingReceipt& receipt : receipts) {
                    if (const DevicePublicKey* key = participantKey(receipt, row);
                        key != nullptr && receipt.finalizedAt == *row.custodyVerifiedAt) {
                        row.publicKey = *key;
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace vantle::InPersonConfirmation
