#pragma once

// The documents of the recovery store: a group custody recovery bundle (the founders' recovery
// export and the transaction credential, wrapped under the group custody root, with a manifest
// of what is inside) and a device's proof over a bundle. Their writer lies outside this system;
// here they are only decoded, and their labels and signatures are not checked. Dates are custody
// dates (seconds since 2001-01-01), bytes standard base64.

#include "VantleDeviceProtocol/FounderRecoveryExport.h"
#include "VantleDeviceProtocol/GroupCustodyDate.h"
#include "VantleDeviceProtocol/GroupCustodyPartyBinding.h"
#include "VantleDeviceProtocol/GroupCustodyRootDescriptor.h"
#include "VantleDeviceProtocol/GroupCustodyWrappedSecret.h"
#include "VantlePlatform/Base/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantle {

struct GroupCustodyRecoveryManifest {
    std::string schemaVersion;
    std::string project;
    std::string namespaceName;  // "namespace"
    std::string groupId;
    std::string displayName;
    std::string formation;
    std::vector<GroupCustodyPartyBinding> parties;
    GroupCustodyRootDescriptor rootDescriptor;
    std::int64_t bundleVersion = 0;
    std::string productionContractId;
    std::string productionIntentId;
    std::string innerBundleId;
    std::string innerExportTransactionId;
    std::vector<std::string> keys;
    std::vector<std::string> missingOptionalKeys;
    std::string createdAt;
    static GroupCustodyRecoveryManifest fromJSON(const nlohmann::json& object);
    friend bool operator==(const GroupCustodyRecoveryManifest&, const GroupCustodyRecoveryManifest&) = default;
};

struct GroupCustodyRecoveryBundle {
    static constexpr std::string_view filePrefix = "bundle--";
    std::string schemaVersion;
    std::string bundleId;
    GroupCustodyRecoveryManifest manifest;
    Bytes authenticatedManifest;
    GroupCustodyWrappedSecret wrappedTransactionCredential;
    FounderRecoveryExportEnvelope productionEnvelope;
    // Throws DocumentError.
    static GroupCustodyRecoveryBundle fromJSON(const nlohmann::json& object);
};

struct GroupCustodyRecoveryProof {
    static constexpr std::string_view filePrefix = "proof--";
    std::string schemaVersion;
    std::string proofId;
    std::string bundleId;
    std::string project;
    std::string groupId;
    std::string rootKeyId;
    std::string deviceKeyId;
    std::string contractId;
    std::int64_t keyCount = 0;
    std::map<std::string, std::string> keyIds;
    GroupCustodyDate provenAt;
    Bytes signature;
    // Throws DocumentError.
    static GroupCustodyRecoveryProof fromJSON(const nlohmann::json& object);
    friend bool operator==(const GroupCustodyRecoveryProof&, const GroupCustodyRecoveryProof&) = default;
};

}  // namespace vantle
