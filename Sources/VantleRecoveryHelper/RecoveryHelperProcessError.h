#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

// What the helper's side of the recovery channel adds to the channel's own errors.
class RecoveryHelperProcessError : public Error {
public:
    enum class Case {
        wrongMessage,      // another kind than expected arrived, or this run may not exchange a phrase
        mainRefusedWrite,  // the app answered a write with another result than the expected one
        phraseMismatch,    // the typed confirmation differs from the shown words
    };
    explicit RecoveryHelperProcessError(Case c);
    Case kind() const noexcept { return kind_; }
    bool operator==(const RecoveryHelperProcessError& other) const noexcept { return kind_ == other.kind_; }

private:
    Case kind_;
};

}  // namespace vantle
