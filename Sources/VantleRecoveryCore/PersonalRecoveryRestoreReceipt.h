/*
 * Carries what a restore brought back, by id and digest, and maps it to and from JSON through the
 * single list in fields().
 */
#pragma once

// The value-free result of a restore: "vantle.personal-recovery-restore-receipt.v1". The source
// ids are sorted ascending (byte order), a repeated one listed as often as it occurs.

#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct PersonalRecoveryRestoreReceipt {
    static constexpr std::string_view currentSchemaVersion = "vantle.personal-recovery-restore-receipt.v1";

    std::string schemaVersion = std::string(currentSchemaVersion);
    std::string vaultId;
    // With repeats kept, two records of source "a" and one of "b" read as "a", "a", "b".
    std::vector<std::string> sourceIds;
    std::int64_t sourceCount = 0;
    std::string sourceManifestDigest;
    std::string freshDeviceKeyId;

    // The list holds pointers to members, not values, so it serves every receipt for both writing
    // and reading. A member missing from it would be lost on the way through JSON.
    static constexpr auto fields() {
        using R = PersonalRecoveryRestoreReceipt;
        return std::make_tuple(DocumentFields::field("schemaVersion", &R::schemaVersion), DocumentFields::field("vaultId", &R::vaultId),
                               DocumentFields::field("sourceIds", &R::sourceIds), DocumentFields::field("sourceCount", &R::sourceCount),
                               DocumentFields::field("sourceManifestDigest", &R::sourceManifestDigest),
                               DocumentFields::field("freshDeviceKeyId", &R::freshDeviceKeyId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static PersonalRecoveryRestoreReceipt decode(const nlohmann::json& object) {
        return DocumentFields::decode<PersonalRecoveryRestoreReceipt>(object);
    }
    // The ids are compared in order, so receipts with the same ids in a different order are not
    // equal.
    bool operator==(const PersonalRecoveryRestoreReceipt& other) const = default;
};

}  // namespace vantle
