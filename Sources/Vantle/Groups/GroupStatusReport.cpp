/*
 * Builds a group's status receipt in one pass in which each part feeds the next. The local
 * identity selects the root capsule, the capsule names the devices that must prove possession, and
 * the same set of devices measures the recovery proofs. Without a local identity there is no root,
 * the required set stays empty, and neither possession nor recovery can count as ready. The flags
 * gathered on the way finally decide the next action.
 */
#include "Vantle/Groups/GroupStatusReport.h"

#include "Vantle/Groups/GroupCustodyProgress.h"
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"
#include "VantleRelayProtocol/GroupCustodyRelay.h"

#include <algorithm>
#include <exception>
#include <set>

namespace vantle::GroupStatusReport {

namespace {

// Counts only required ids, so proofs from other devices cannot fill a gap: required {a, b} with
// present {b, c} gives 1.
std::int64_t countIn(const std::set<std::string>& required, const std::set<std::string>& present) {
    return static_cast<std::int64_t>(
        std::count_if(required.begin(), required.end(), [&](const std::string& id) { return present.contains(id); }));
}

// Turns the throwing validation into a yes or no, so one bad receipt is skipped instead of ending
// the report.
bool genuine(const GroupCustodyPossessionReceipt& receipt, const SecretGroup& group) {
    try {
        GroupCustodyCrypto::validatePossessionReceipt(receipt, group, receipt.senderDeviceKeyId);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

GroupStatusReceipt build(const SecretGroup& group, const std::optional<LocalDevice>& local, const Stores& stores) {
    GroupStatusReceipt report;
    report.project = group.project;
    report.groupId = group.id;
    report.displayName = group.displayName;
    report.formation = std::string(rawValue(group.formation));

    if (local) {
        report.localDeviceKeyId = local->keyId;
        report.localDeviceProtection = std::string(rawValue(local->protection));
        report.localDeviceCustodyEligible = DeviceIdentityProtections::custodyEligible(local->protection);
        for (const Party& party : group.parties)
            for (const DeviceKeyReference& device : party.devices)
                if (device.id == local->keyId) report.localDeviceRegistered = true;
    }
    report.groupPairingReady = GroupCustodyCrypto::eligibility(group).ready;

    // This machine's root: its newest capsule of this group, the first in store order on a tie.
    std::optional<DeviceCustodyCapsule> root;
    // The elements are taken by mutable reference because the chosen capsule is moved out of the
    // list, which is not read again.
    for (DeviceCustodyCapsule& capsule : stores.custody.capsules()) {
        if (!local || capsule.descriptor.project != group.project || capsule.descriptor.groupId != group.id ||
            capsule.recipientKeyId != local->keyId)
            continue;
        // The strict comparison keeps the first of equal epochs: with 3, 5, 5 the second capsule
        // is kept.
        if (!root || capsule.descriptor.epoch > root->descriptor.epoch) root = std::move(capsule);
    }
    report.localRootCapsulePresent = root.has_value();
    if (root) {
        report.localRootEpoch = root->descriptor.epoch;
        report.localRootKeyId = root->descriptor.rootKeyId;
    }

    for (const CustodyPairingReceipt& receipt : stores.pairing.records<CustodyPairingReceipt>())
        if (receipt.offer.groupId == group.id) ++report.pairingReceiptCount;

    std::set<std::string> required;
    std::set<std::string> proven;
    // Read even when there is no root, so an error of the evidence store surfaces in either case.
    const std::vector<GroupCustodyPossessionReceipt> receipts = stores.evidence.receipts(group.id);
    if (root) {
        // A set, so a device listed under two parties is required once.
        for (const GroupCustodyPartyBinding& binding : root->descriptor.parties)
            required.insert(binding.deviceKeyIds.begin(), binding.deviceKeyIds.end());
        // A receipt must match both the key and the epoch of the current root, so one for epoch 4
        // proves nothing once the root is at 5. These comparisons come first and spare other
        // receipts the validation. Several receipts for one recipient count once.
        for (const GroupCustodyPossessionReceipt& receipt : receipts)
            if (receipt.rootKeyId == root->descriptor.rootKeyId && receipt.epoch == root->descriptor.epoch && genuine(receipt, group))
                proven.insert(receipt.recipientDeviceKeyId);
    }
    report.rootPossessionRequiredDeviceCount = static_cast<std::int64_t>(required.size());
    report.rootPossessionProvenDeviceCount = countIn(required, proven);
    // The emptiness test matters: without a root both counts are 0 and would compare as equal.
    report.rootPossessionReady = !required.empty() && report.rootPossessionProvenDeviceCount == report.rootPossessionRequiredDeviceCount;

    std::optional<GroupCustodyRecoveryBundle> latest;
    // Each bundle of the group is counted, but only the highest version is kept, the first on a
    // tie. Versions 1, 3, 2 give a count of 3 and keep version 3.
    for (GroupCustodyRecoveryBundle& bundle : stores.recovery.records<GroupCustodyRecoveryBundle>(GroupCustodyRecoveryBundle::filePrefix)) {
        if (bundle.manifest.groupId != group.id) continue;
        ++report.recoveryBundleCount;
        if (!latest || bundle.manifest.bundleVersion > latest->manifest.bundleVersion) latest = std::move(bundle);
    }
    std::set<std::string> proofDevices;
    if (latest) {
        report.latestRecoveryBundleId = latest->bundleId;
        // Only proofs of the latest bundle count, so a newer bundle starts again from no proofs.
        for (const GroupCustodyRecoveryProof& proof :
             stores.recovery.records<GroupCustodyRecoveryProof>(GroupCustodyRecoveryProof::filePrefix))
            if (proof.bundleId == latest->bundleId) proofDevices.insert(proof.deviceKeyId);
    }
    report.recoveryProofDeviceCount = countIn(required, proofDevices);
    // Looked up among all proof devices, not just the required ones, so it can be true for a
    // device that the count above leaves out.
    report.localRecoveryProofPresent = local && proofDevices.contains(local->keyId);

    const bool proven_ = latest && !required.empty() && countIn(required, proofDevices) == static_cast<std::int64_t>(required.size());
    report.recoveryReadiness = proven_ ? "proven" : "not-proven";
    report.status = proven_ ? "ready" : "action-required";

    // Filled from the values already reported, so the next action rests on the same facts the
    // reader sees in the receipt.
    GroupCustodyProgressFacts facts;
    facts.identityPresent = local.has_value();
    facts.identityRegistered = report.localDeviceRegistered;
    facts.identityCustodyEligible = report.localDeviceCustodyEligible;
    facts.custodyPairingComplete = report.groupPairingReady;
    facts.rootCapsulePresent = report.localRootCapsulePresent;
    facts.possessionProofsComplete = report.rootPossessionReady;
    facts.recoveryBundlePresent = latest.has_value();
    facts.recoveryBundleProven = proven_;
    report.nextAction = std::string(rawValue(GroupCustodyProgressFacts::resolve(facts)));

    for (const Party& party : group.parties) {
        GroupStatusPartyReceipt row{party.displayName, std::string(rawValue(party.role)), {}};
        for (const DeviceKeyReference& device : party.devices)
            row.devices.push_back({device.id, device.label, device.publicKey.has_value(), device.custodyPairingVerified()});
        report.parties.push_back(std::move(row));
    }
    return report;
}

}  // namespace vantle::GroupStatusReport
