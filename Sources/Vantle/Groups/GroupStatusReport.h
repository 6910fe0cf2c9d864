#pragma once

// The value-free report of where a project's group stands on the way to group custody: its
// membership, this machine's identity and how its key is protected, custody pairing, this
// machine's root capsule and the possession proofs of the root, the recovery bundles and their
// proofs, and the one next step of the custody ladder. It reads local stores only and writes
// nothing.

#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Groups/GroupCustodyStore.h"
#include "Vantle/Groups/GroupLaneReceipts.h"
#include "Vantle/Keychain/DeviceIdentityProtection.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <optional>
#include <string>

namespace vantle::GroupStatusReport {

struct Stores {
    GroupCustodyStore custody;
    CustodyPairingStore pairing;
    GroupCustodyEvidenceStore evidence;
    GroupCustodyRecoveryStore recovery;
};

// This machine's identity as the report needs it; absent when it has none.
struct LocalDevice {
    std::string keyId;
    DeviceIdentityProtection protection = DeviceIdentityProtection::dataProtectionKeychain;
};

// Reads the stores in order (capsules, pairing receipts, possession evidence, bundles, and the
// proofs only when a latest bundle exists); the first store error passes through.
//
// A possession receipt is a peer's signed statement, and the evidence folder lies in the home,
// where any program of the person can drop a file: a receipt counts only when its signature and
// id hold for a custody-verified row of the group (GroupCustodyCrypto::validatePossessionReceipt,
// with the receipt's own sender). One that fails is passed over, so the report stays readable.
GroupStatusReceipt build(const SecretGroup& group, const std::optional<LocalDevice>& local, const Stores& stores);

}  // namespace vantle::GroupStatusReport
