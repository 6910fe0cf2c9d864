#pragma once

// The result documents of the group lanes, written with the bridge encoder (keys sorted, absent
// optionals left out). None holds a key or a secret: a status report names key ids, how this
// machine's key is protected and counts, never a public key or a time of a device row.

#include "VantleDocuments/BridgeJSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// `--group-create`.
struct GroupReceipt {
    std::string status = "created";
    std::string id;
    std::string project;
    std::string displayName;
    std::string formation;
    std::string owner;
    std::string deviceKeyId;
    std::int64_t parties = 0;
    BridgeJSONValue toJSON() const;
};

struct GroupStatusDeviceReceipt {
    std::string id;
    std::optional<std::string> label;
    bool hasRetainedPublicKey = false;
    bool custodyPairingVerified = false;
    BridgeJSONValue toJSON() const;
};

struct GroupStatusPartyReceipt {
    std::string displayName;
    std::string role;
    std::vector<GroupStatusDeviceReceipt> devices;
    BridgeJSONValue toJSON() const;
};

// `--group-status`.
struct GroupStatusReceipt {
    std::string status;
    std::string project;
    std::string groupId;
    std::string displayName;
    std::string formation;
    std::vector<GroupStatusPartyReceipt> parties;
    std::optional<std::string> localDeviceKeyId;
    std::optional<std::string> localDeviceProtection;
    bool localDeviceCustodyEligible = false;
    bool localDeviceRegistered = false;
    bool groupPairingReady = false;
    std::int64_t pairingReceiptCount = 0;
    bool localRootCapsulePresent = false;
    std::optional<std::int64_t> localRootEpoch;
    std::optional<std::string> localRootKeyId;
    std::int64_t rootPossessionRequiredDeviceCount = 0;
    std::int64_t rootPossessionProvenDeviceCount = 0;
    bool rootPossessionReady = false;
    std::int64_t recoveryBundleCount = 0;
    std::optional<std::string> latestRecoveryBundleId;
    std::int64_t recoveryProofDeviceCount = 0;
    bool localRecoveryProofPresent = false;
    std::string recoveryReadiness;
    std::string nextAction;
    BridgeJSONValue toJSON() const;
};

// `--group-retire-device`.
struct GroupRetireDeviceReceipt {
    std::string status;
    std::string project;
    std::string groupId;
    std::optional<std::string> party;
    std::string deviceKeyId;
    std::optional<std::string> deviceLabel;
    bool hadRetainedPublicKey = false;
    std::vector<std::string> remainingDeviceKeyIds;
    std::vector<std::string> refusals;
    std::vector<std::string> explanations;
    bool confirmed = false;
    std::string note;
    BridgeJSONValue toJSON() const;
};

}  // namespace vantle
