#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class RecoveryHelperProcessErrorCase {
    wrongMessage,      // another kind than expected arrived, or this run may not exchange a phrase
    mainRefusedWrite,  // the app answered a write with another result than the expected one
    phraseMismatch,    // the typed confirmation differs from the shown words
};

// What the helper's side of the recovery channel adds to the channel's own errors.
class RecoveryHelperProcessError : public CaseError<RecoveryHelperProcessErrorCase> {
public:
    explicit RecoveryHelperProcessError(Case c);
    bool operator==(const RecoveryHelperProcessError& other) const noexcept { return equals(other); }
};

}  // namespace vantle
