#pragma once

// The ladder a group climbs before a project's protected data may move under group custody.
// Each step needs the one before it, so eight yes-or-no facts give one next step: that of the
// first fact that is false. A later fact never lets an unfinished earlier step be skipped.

#include "VantleDocuments/EnumNames.h"

#include <array>

namespace vantle {

enum class GroupCustodyNextAction {
    establishProtectedDeviceIdentity,
    resolveRegisteredDeviceIdentityMismatch,
    migrateDeviceIdentityToKeychain,
    completeInPlaceTwoSidedCustodyUpgrade,
    createOrReceiveGroupRootCapsule,
    collectSignedRootPossessionProofs,
    createCurrentGcrWrappedRecoveryBundle,
    storeAndIndependentlyProveCurrentRecoveryBundle,
    readyForProtectedDataMigration,
};

constexpr auto enumNames(GroupCustodyNextAction) {
    using enum GroupCustodyNextAction;
    return std::to_array<EnumName<GroupCustodyNextAction>>({
        {establishProtectedDeviceIdentity, "establish-protected-device-identity"},
        {resolveRegisteredDeviceIdentityMismatch, "resolve-registered-device-identity-mismatch"},
        {migrateDeviceIdentityToKeychain, "migrate-device-identity-to-keychain"},
        {completeInPlaceTwoSidedCustodyUpgrade, "complete-in-place-two-sided-custody-upgrade"},
        {createOrReceiveGroupRootCapsule, "create-or-receive-group-root-capsule"},
        {collectSignedRootPossessionProofs, "collect-signed-root-possession-proofs"},
        {createCurrentGcrWrappedRecoveryBundle, "create-current-gcr-wrapped-recovery-bundle"},
        {storeAndIndependentlyProveCurrentRecoveryBundle, "store-and-independently-prove-current-recovery-bundle"},
        {readyForProtectedDataMigration, "ready-for-protected-data-migration"},
    });
}

struct GroupCustodyProgressFacts {
    bool identityPresent = false;           // this machine has a device identity
    bool identityRegistered = false;        // and it is a device of a party of the group
    bool identityCustodyEligible = false;   // its protection allows custody
    bool custodyPairingComplete = false;    // every party has a custody-verified device
    bool rootCapsulePresent = false;        // a root capsule of the group for this device is stored
    bool possessionProofsComplete = false;  // every device of the root proved possession
    bool recoveryBundlePresent = false;     // a current recovery bundle exists
    bool recoveryBundleProven = false;      // and every device of the root proved it

    // The step of the first false fact, in the order above; ready when all hold.
    static constexpr GroupCustodyNextAction resolve(const GroupCustodyProgressFacts& facts) noexcept {
        using enum GroupCustodyNextAction;
        const std::array<bool, 8> ladder{facts.identityPresent,        facts.identityRegistered,  facts.identityCustodyEligible,
                                         facts.custodyPairingComplete, facts.rootCapsulePresent,  facts.possessionProofsComplete,
                                         facts.recoveryBundlePresent,  facts.recoveryBundleProven};
        for (std::size_t step = 0; step < ladder.size(); ++step)
            if (!ladder[step]) return static_cast<GroupCustodyNextAction>(step);
        return readyForProtectedDataMigration;
    }
};

}  // namespace vantle
