#pragma once

// "Confirmed in person": a device row whose six words this computer's person compared with the
// other device's person. The mark is derived here from the signed custody pairing receipts this
// computer stored (CustodyPairingStore), never taken from the row's own custodyVerifiedAt: a
// flag in a file proves nothing about who compared what.
//
// A receipt vouches for a row of a group when it passes the receipt check of
// CustodyPairingCeremony::validate for that group with this computer's device as a participant
// (so the offer, both confirmations and the receipt id are checked, each signature against the
// key the document names, and one of the two signatures is this device's own), and the row's
// key id is one of its two participants with the same public key. The row then carries that
// public key and the latest such receipt's finalizedAt; every other row carries no mark.

#include "VantleDeviceProtocol/CustodyPairingDocuments.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vantle::InPersonConfirmation {

// The finalization time of the latest receipt that vouches for the row; nothing when none does.
std::optional<BridgeDate> vouchedAt(const std::vector<CustodyPairingReceipt>& receipts, std::string_view groupId,
                                    const DeviceKeyReference& row, std::string_view localDeviceKeyId, BridgeDate now);

// Every row's mark (and, where a receipt vouches for it, its public key) set from the receipts.
void derive(std::vector<SecretGroup>& groups, const std::vector<CustodyPairingReceipt>& receipts, std::string_view localDeviceKeyId,
            BridgeDate now);

}  // namespace vantle::InPersonConfirmation
