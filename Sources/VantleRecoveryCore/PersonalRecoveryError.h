#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

// The personal recovery engine's own refusals; what() is the fixed sentence the person reads.
class PersonalRecoveryError : public Error {
public:
    enum class Case {
        invalidEntropy,
        phraseAlreadyDisplayed,
        replicationRequired,
        writeDownMismatch,
        writeDownAlreadyConfirmed,
        emptyRestore,
        invalidAssuranceTimestamp,
        invalidPreparedEnrollment,
    };
    explicit PersonalRecoveryError(Case c);
    Case kind() const noexcept { return kind_; }
    bool operator==(const PersonalRecoveryError& other) const noexcept { return kind_ == other.kind_; }

    // The sentence of a case, never empty.
    static const char* sentence(Case c) noexcept;

private:
    Case kind_;
};

}  // namespace vantle
