#pragma once

// The fixed exchange each purpose runs over the recovery channel, one side's view of it. Both
// sides ask it before they send and after they receive; a message it does not expect at that
// point ends the transaction with RecoveryProcessChannelError(invalidDocument).
//
//   create-phrase, record-phrase: M->H phraseRequest; H->M phraseRoot; M->H completion
//     "phrase-stored" (or "write-refused", which ends the run); H->M completion
//     "phrase-created" or "phrase-recorded" (its purpose's own).
//   enroll-personal: M->H inventory; H->M completion "enrolled".
//   restore-personal: H->M capsule; M->H completion "restored" (or "write-refused", which ends
//     the run); H->M completion "restored".
//   any purpose: H->M completion "cancelled" before the end, but never once the main side has
//     written a restore; the helper then closes its pipe.

#include "VantleRecoveryChannel/RecoveryIsolationPurpose.h"
#include "VantleRecoveryChannel/RecoveryProcessEnvelope.h"
#include "VantleRecoveryChannel/RecoveryProcessHandshake.h"
#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"

#include <cstddef>
#include <optional>

namespace vantle {

class RecoveryProcessConversation {
public:
    RecoveryProcessConversation(RecoveryProcessRole role, RecoveryIsolationPurpose purpose) noexcept : role_(role), purpose_(purpose) {}

    // Before this side seals a message: invalidDocument unless it is the next one this side sends.
    // A completion names its result.
    void sending(RecoveryProcessMessageKind kind, std::optional<RecoveryProcessCompletionResult> result = std::nullopt);
    // Before a received envelope is opened: invalidDocument unless the peer may send this kind now.
    void expecting(RecoveryProcessMessageKind kind) const;
    // After a received payload was decoded: invalidDocument unless it is the peer's next message.
    void received(RecoveryProcessMessageKind kind, std::optional<RecoveryProcessCompletionResult> result = std::nullopt);

    // Whether the exchange has ended (its last message, a refused write or a cancellation).
    bool finished() const noexcept { return finished_; }

private:
    struct Step {
        RecoveryProcessRole from;
        RecoveryProcessMessageKind kind;
        std::optional<RecoveryProcessCompletionResult> result;
        // The other result this step allows, which ends the run ("write-refused").
        std::optional<RecoveryProcessCompletionResult> endingResult;
    };
    std::optional<Step> step(std::size_t index) const noexcept;
    bool mayCancel() const noexcept;
    void advance(RecoveryProcessRole from, RecoveryProcessMessageKind kind, std::optional<RecoveryProcessCompletionResult> result);

    RecoveryProcessRole role_;
    RecoveryIsolationPurpose purpose_;
    std::size_t next_ = 0;
    bool finished_ = false;
    bool restoreWritten_ = false;
};

}  // namespace vantle
