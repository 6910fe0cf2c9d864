#pragma once

// The result of a restore that also moved the vault to a new pair of backup folders and appended
// a generation written by the fresh device identity:
// "vantle.personal-recovery-advanced-restore-receipt.v1".

#include "VantleDocuments/DocumentFields.h"
#include "VantleRecoveryCore/PersonalRecoveryRestoreReceipt.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace vantle {

struct PersonalRecoveryAdvancedRestoreReceipt : PersonalRecoveryRestoreReceiptPart<PersonalRecoveryAdvancedRestoreReceipt> {
    static constexpr std::string_view currentSchemaVersion = "vantle.personal-recovery-advanced-restore-receipt.v1";

    std::int64_t postRestoreGeneration = 0;
    std::string postRestoreManifestDigest;
    bool replicationCurrent = false;

    // The restore's members, then the advance's.
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PersonalRecoveryAdvancedRestoreReceipt;
        return std::tuple_cat(PersonalRecoveryRestoreReceiptPart<R>::fields(),
                              std::make_tuple(field("postRestoreGeneration", &R::postRestoreGeneration),
                                              field("postRestoreManifestDigest", &R::postRestoreManifestDigest),
                                              field("replicationCurrent", &R::replicationCurrent)));
    }
    bool operator==(const PersonalRecoveryAdvancedRestoreReceipt& other) const = default;
};

}  // namespace vantle
