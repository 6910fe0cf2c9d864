#pragma once

#include "VantleRecoveryProtocol/RecoveryProductError.h"

namespace vantle {

// Why typing an existing Recovery Phrase at the terminal stored nothing.
class PhraseReceiveError : public RecoveryProductError {
public:
    enum class Case { mismatch, terminalUnavailable };
    explicit PhraseReceiveError(Case c)
        : RecoveryProductError(c == Case::mismatch ? "The two Recovery Phrase entries did not match"
                                                   : "Protected Recovery Phrase entry requires an interactive terminal"),
          kind_(c) {}
    Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

}  // namespace vantle
