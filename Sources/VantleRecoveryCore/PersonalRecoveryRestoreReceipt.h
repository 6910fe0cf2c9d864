#pragma once

// The value-free result of a restore: "vantle.personal-recovery-restore-receipt.v1". The source
// ids are sorted ascending (byte order), a repeated one listed as often as it occurs.

#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// What every restore receipt says of the restore, under the schema version of the receipt that
// holds it (Receipt::currentSchemaVersion), read in this order.
template <class Receipt>
struct PersonalRecoveryRestoreReceiptPart {
    std::string schemaVersion = std::string(Receipt::currentSchemaVersion);
    std::string vaultId;
    std::vector<std::string> sourceIds;
    std::int64_t sourceCount = 0;
    std::string sourceManifestDigest;
    std::string freshDeviceKeyId;

    static constexpr auto fields() {
        using DocumentFields::field;
        using P = PersonalRecoveryRestoreReceiptPart;
        return DocumentFields::inherited<Receipt>(std::make_tuple(field("schemaVersion", &P::schemaVersion), field("vaultId", &P::vaultId),
                                                                  field("sourceIds", &P::sourceIds), field("sourceCount", &P::sourceCount),
                                                                  field("sourceManifestDigest", &P::sourceManifestDigest),
                                                                  field("freshDeviceKeyId", &P::freshDeviceKeyId)));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(static_cast<const Receipt&>(*this)); }
    static Receipt decode(const nlohmann::json& object) { return DocumentFields::decode<Receipt>(object); }
    bool operator==(const PersonalRecoveryRestoreReceiptPart& other) const = default;
};

struct PersonalRecoveryRestoreReceipt : PersonalRecoveryRestoreReceiptPart<PersonalRecoveryRestoreReceipt> {
    static constexpr std::string_view currentSchemaVersion = "vantle.personal-recovery-restore-receipt.v1";

    bool operator==(const PersonalRecoveryRestoreReceipt& other) const = default;
};

}  // namespace vantle
