#pragma once

// The value-free result of an enrollment whose words were typed back and matched:
// "vantle.personal-recovery-enrollment-receipt.v2". Its JSON form is one object of exactly these
// keys; a reader needs every key, ignores others and does not compare the label.

#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct PersonalRecoveryEnrollmentReceipt {
    static constexpr std::string_view currentSchemaVersion = "vantle.personal-recovery-enrollment-receipt.v2";

    std::string schemaVersion = std::string(currentSchemaVersion);
    std::string vaultId;
    std::int64_t generation = 0;
    std::string manifestDigest;
    std::int64_t inventoryCount = 0;
    std::int64_t createdAt = 0;
    bool writeDownConfirmed = false;
    std::vector<std::string> replicaDomainIds;
    std::vector<std::string> replicaDomainKinds;
    bool replicationCurrent = false;
    std::string proves;

    static constexpr auto fields() {
        using R = PersonalRecoveryEnrollmentReceipt;
        return std::make_tuple(
            DocumentFields::field("schemaVersion", &R::schemaVersion), DocumentFields::field("vaultId", &R::vaultId),
            DocumentFields::field("generation", &R::generation), DocumentFields::field("manifestDigest", &R::manifestDigest),
            DocumentFields::field("inventoryCount", &R::inventoryCount), DocumentFields::field("createdAt", &R::createdAt),
            DocumentFields::field("writeDownConfirmed", &R::writeDownConfirmed),
            DocumentFields::field("replicaDomainIds", &R::replicaDomainIds),
            DocumentFields::field("replicaDomainKinds", &R::replicaDomainKinds),
            DocumentFields::field("replicationCurrent", &R::replicationCurrent), DocumentFields::field("proves", &R::proves));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static PersonalRecoveryEnrollmentReceipt decode(const nlohmann::json& object) {
        return DocumentFields::decode<PersonalRecoveryEnrollmentReceipt>(object);
    }
    bool operator==(const PersonalRecoveryEnrollmentReceipt& other) const = default;
};

}  // namespace vantle
