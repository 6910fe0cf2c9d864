/*
 * Holds the result of each group lane as a plain struct that the lane or the status report fills
 * and then encodes. In each struct, fields() ties a JSON key to a member through a member pointer,
 * and toJSON() hands the object to DocumentFields::encode. Nothing is validated on the way, so the
 * code that fills a receipt answers for its consistency. A new member needs its entry in fields()
 * as well as its declaration.
 */
#pragma once

// The result documents of the group lanes, written with the bridge encoder (keys sorted, absent
// optionals left out). None holds a key or a secret: a status report names key ids, how this
// machine's key is protected and counts, never a public key or a time of a device row.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// `--group-create`.
struct GroupReceipt {
    // The create lane never assigns this: a receipt exists only after the insertion succeeded, and
    // failures are written as an error document instead.
    std::string status = "created";
    std::string id;
    std::string project;
    std::string displayName;
    std::string formation;
    std::string owner;
    std::string deviceKeyId;
    // Signed 64-bit, so the lane casts the vector's size; a group fresh from create has one party
    // and gives 1.
    std::int64_t parties = 0;

    // Needs no instance: the tuple holds names and member pointers, which are constants.
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = GroupReceipt;
        return std::make_tuple(field("status", &R::status), field("id", &R::id), field("project", &R::project),
                               field("displayName", &R::displayName), field("formation", &R::formation), field("owner", &R::owner),
                               field("deviceKeyId", &R::deviceKeyId), field("parties", &R::parties));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

struct GroupStatusDeviceReceipt {
    std::string id;
    // Absent when no name is known for the device; a device made by create lacks it when the host
    // gave no name.
    std::optional<std::string> label;
    bool hasRetainedPublicKey = false;
    bool custodyPairingVerified = false;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = GroupStatusDeviceReceipt;
        return std::make_tuple(field("id", &R::id), field("label", &R::label), field("hasRetainedPublicKey", &R::hasRetainedPublicKey),
                               field("custodyPairingVerified", &R::custodyPairingVerified));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

struct GroupStatusPartyReceipt {
    std::string displayName;
    std::string role;
    // Rows are stored by value, so a party receipt does not depend on the registry's vectors once
    // it is built.
    std::vector<GroupStatusDeviceReceipt> devices;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = GroupStatusPartyReceipt;
        // A vector of nested receipts passes OneWayList as a third argument, which plain values
        // and the string lists of the retirement receipt do without.
        return std::make_tuple(field("displayName", &R::displayName), field("role", &R::role),
                               field("devices", &R::devices, DocumentFields::OneWayList<GroupStatusDeviceReceipt>{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// `--group-status`.
struct GroupStatusReceipt {
    // Has no default, unlike the create receipt's status: the report must set it, or an empty
    // string is what the document carries.
    std::string status;
    std::string project;
    std::string groupId;
    std::string displayName;
    std::string formation;
    std::vector<GroupStatusPartyReceipt> parties;
    // Optional because status() may find no identity on this machine and then passes the report no
    // local device.
    std::optional<std::string> localDeviceKeyId;
    std::optional<std::string> localDeviceProtection;
    bool localDeviceCustodyEligible = false;
    bool localDeviceRegistered = false;
    bool groupPairingReady = false;
    std::int64_t pairingReceiptCount = 0;
    bool localRootCapsulePresent = false;
    // Optional instead of defaulting to 0, so that an absent epoch cannot be mistaken for a real
    // epoch 0.
    std::optional<std::int64_t> localRootEpoch;
    std::optional<std::string> localRootKeyId;
    // The two possession counts start at 0 and are therefore equal in an untouched receipt;
    // `rootPossessionReady` is a separate member that starts false, not one worked out from them
    // here.
    std::int64_t rootPossessionRequiredDeviceCount = 0;
    std::int64_t rootPossessionProvenDeviceCount = 0;
    bool rootPossessionReady = false;
    std::int64_t recoveryBundleCount = 0;
    std::optional<std::string> latestRecoveryBundleId;
    std::int64_t recoveryProofDeviceCount = 0;
    bool localRecoveryProofPresent = false;
    std::string recoveryReadiness;
    std::string nextAction;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = GroupStatusReceipt;
        return std::make_tuple(
            field("status", &R::status), field("project", &R::project), field("groupId", &R::groupId),
            field("displayName", &R::displayName), field("formation", &R::formation),
            field("parties", &R::parties, DocumentFields::OneWayList<GroupStatusPartyReceipt>{}),
            field("localDeviceKeyId", &R::localDeviceKeyId), field("localDeviceProtection", &R::localDeviceProtection),
            field("localDeviceCustodyEligible", &R::localDeviceCustodyEligible), field("localDeviceRegistered", &R::localDeviceRegistered),
            field("groupPairingReady", &R::groupPairingReady), field("pairingReceiptCount", &R::pairingReceiptCount),
            field("localRootCapsulePresent", &R::localRootCapsulePresent), field("localRootEpoch", &R::localRootEpoch),
            field("localRootKeyId", &R::localRootKeyId), field("rootPossessionRequiredDeviceCount", &R::rootPossessionRequiredDeviceCount),
            field("rootPossessionProvenDeviceCount", &R::rootPossessionProvenDeviceCount),
            field("rootPossessionReady", &R::rootPossessionReady), field("recoveryBundleCount", &R::recoveryBundleCount),
            field("latestRecoveryBundleId", &R::latestRecoveryBundleId), field("recoveryProofDeviceCount", &R::recoveryProofDeviceCount),
            field("localRecoveryProofPresent", &R::localRecoveryProofPresent), field("recoveryReadiness", &R::recoveryReadiness),
            field("nextAction", &R::nextAction));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

// `--group-retire-device`.
struct GroupRetireDeviceReceipt {
    // retire() sets one of three values: "refused", "would-retire" or "retired". The exit code
    // travels beside the receipt in RetireOutcome and is not part of the document.
    std::string status;
    std::string project;
    std::string groupId;
    // Optional because the plan may have no party to name, while `deviceKeyId` and `groupId` are
    // plain strings in each receipt.
    std::optional<std::string> party;
    std::string deviceKeyId;
    std::optional<std::string> deviceLabel;
    bool hadRetainedPublicKey = false;
    // Taken from the plan, so in a dry run it tells what would remain, not what the registry has
    // changed to.
    std::vector<std::string> remainingDeviceKeyIds;
    // Grows in step with `explanations`: two refusals give two entries in each, with the
    // machine-readable value here and its sentence at the same index there.
    std::vector<std::string> refusals;
    std::vector<std::string> explanations;
    // True whenever --confirm was given, even if the plan was refused; `status` is what tells
    // whether the registry changed.
    bool confirmed = false;
    std::string note;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = GroupRetireDeviceReceipt;
        return std::make_tuple(field("status", &R::status), field("project", &R::project), field("groupId", &R::groupId),
                               field("party", &R::party), field("deviceKeyId", &R::deviceKeyId), field("deviceLabel", &R::deviceLabel),
                               field("hadRetainedPublicKey", &R::hadRetainedPublicKey),
                               field("remainingDeviceKeyIds", &R::remainingDeviceKeyIds), field("refusals", &R::refusals),
                               field("explanations", &R::explanations), field("confirmed", &R::confirmed), field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

}  // namespace vantle
