/*
 * Holds the result of a restore assessment and maps it to and from JSON. fields() is the one list
 * of names and members that both toJSON() and decode() go through, so the two directions stay in
 * step.
 */
#pragma once

// The proof, made without writing anything, that a phrase opens a vault and that a restore from
// it would hand over records: "vantle.personal-recovery-restore-assurance.v1".

#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

struct PersonalRecoveryRestoreAssurance {
    static constexpr std::string_view currentSchemaVersion = "vantle.personal-recovery-restore-assurance.v1";
    // 9999-12-31T23:59:59Z, the latest assessment time a document may carry.
    static constexpr std::int64_t latestAssuredAt = 253402300799;

    std::string schemaVersion = std::string(currentSchemaVersion);
    std::string vaultId;
    std::int64_t generation = 0;
    std::string manifestDigest;
    std::string algorithmProfile;
    std::int64_t sourceCount = 0;
    // Seconds since 1970 in UTC, the scale of latestAssuredAt; the struct itself does not check
    // the range.
    std::int64_t assuredAt = 0;
    // This flag and the next start false, so a value nobody has filled in claims no proof.
    bool restoreAssurance = false;
    bool freshDeviceIdentityCreated = false;

    // A member added above must be listed here too, or operator== compares it while toJSON() and
    // decode() leave it out. Changing a quoted name changes the document's format.
    static constexpr auto fields() {
        using R = PersonalRecoveryRestoreAssurance;
        return std::make_tuple(
            DocumentFields::field("schemaVersion", &R::schemaVersion), DocumentFields::field("vaultId", &R::vaultId),
            DocumentFields::field("generation", &R::generation), DocumentFields::field("manifestDigest", &R::manifestDigest),
            DocumentFields::field("algorithmProfile", &R::algorithmProfile), DocumentFields::field("sourceCount", &R::sourceCount),
            DocumentFields::field("assuredAt", &R::assuredAt), DocumentFields::field("restoreAssurance", &R::restoreAssurance),
            DocumentFields::field("freshDeviceIdentityCreated", &R::freshDeviceIdentityCreated));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static PersonalRecoveryRestoreAssurance decode(const nlohmann::json& object) {
        return DocumentFields::decode<PersonalRecoveryRestoreAssurance>(object);
    }
    bool operator==(const PersonalRecoveryRestoreAssurance& other) const = default;
};

}  // namespace vantle
