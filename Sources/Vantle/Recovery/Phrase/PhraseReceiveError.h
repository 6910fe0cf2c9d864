#pragma once

#include "VantleRecoveryProtocol/RecoveryProductError.h"

namespace vantle {

enum class PhraseReceiveErrorCase { mismatch, terminalUnavailable };

// Why typing an existing Recovery Phrase at the terminal stored nothing.
class PhraseReceiveError : public CaseError<PhraseReceiveErrorCase, RecoveryProductError> {
public:
    explicit PhraseReceiveError(Case c)
        : CaseError(c, c == Case::mismatch ? "The two Recovery Phrase entries did not match"
                                           : "Protected Recovery Phrase entry requires an interactive terminal") {}
};

}  // namespace vantle
