/*
 * Carries what a finished restore-and-advance reports, with one table of names and member pointers
 * that both the JSON encoder and the decoder walk, so the two directions cannot drift apart.
 */
#pragma once

// The result of a restore that also moved the vault to a new pair of backup folders and appended
// a generation written by the fresh device identity:
// "vantle.personal-recovery-advanced-restore-receipt.v1".

#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct PersonalRecoveryAdvancedRestoreReceipt {
    static constexpr std::string_view currentSchemaVersion = "vantle.personal-recovery-advanced-restore-receipt.v1";

    std::string schemaVersion = std::string(currentSchemaVersion);
    std::string vaultId;
    std::vector<std::string> sourceIds;
    std::int64_t sourceCount = 0;
    // Digest of the head the values were restored from; postRestoreManifestDigest belongs to the
    // generation appended after it.
    std::string sourceManifestDigest;
    std::string freshDeviceKeyId;
    std::int64_t postRestoreGeneration = 0;
    std::string postRestoreManifestDigest;
    // The engine sets this after the replication health has named the appended generation and its
    // digest.
    bool replicationCurrent = false;

    // A member added to the struct must be added here too, or it is neither written nor read while
    // the defaulted comparison still counts it.
    static constexpr auto fields() {
        using R = PersonalRecoveryAdvancedRestoreReceipt;
        return std::make_tuple(DocumentFields::field("schemaVersion", &R::schemaVersion), DocumentFields::field("vaultId", &R::vaultId),
                               DocumentFields::field("sourceIds", &R::sourceIds), DocumentFields::field("sourceCount", &R::sourceCount),
                               DocumentFields::field("sourceManifestDigest", &R::sourceManifestDigest),
                               DocumentFields::field("freshDeviceKeyId", &R::freshDeviceKeyId),
                               DocumentFields::field("postRestoreGeneration", &R::postRestoreGeneration),
                               DocumentFields::field("postRestoreManifestDigest", &R::postRestoreManifestDigest),
                               DocumentFields::field("replicationCurrent", &R::replicationCurrent));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static PersonalRecoveryAdvancedRestoreReceipt decode(const nlohmann::json& object) {
        return DocumentFields::decode<PersonalRecoveryAdvancedRestoreReceipt>(object);
    }
    bool operator==(const PersonalRecoveryAdvancedRestoreReceipt& other) const = default;
};

}  // namespace vantle
