#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class PersonalRecoveryErrorCase {
    invalidEntropy,
    phraseAlreadyDisplayed,
    replicationRequired,
    writeDownMismatch,
    writeDownAlreadyConfirmed,
    emptyRestore,
    invalidAssuranceTimestamp,
    invalidPreparedEnrollment,
};

// The personal recovery engine's own refusals; what() is the fixed sentence the person reads.
class PersonalRecoveryError : public CaseError<PersonalRecoveryErrorCase> {
public:
    explicit PersonalRecoveryError(Case c);
    bool operator==(const PersonalRecoveryError& other) const noexcept { return equals(other); }

    // The sentence of a case, never empty.
    static const char* sentence(Case c) noexcept;
};

}  // namespace vantle
