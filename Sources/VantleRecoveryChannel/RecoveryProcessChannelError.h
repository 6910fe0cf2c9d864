#pragma once

// The errors of the recovery channel between the app and the recovery helper: the handshake,
// the sealed envelopes, the frames and the payloads. Each case has one fixed sentence.

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class RecoveryProcessChannelErrorCase {
    invalidDocument,
    wrongBinding,
    wrongDirection,
    wrongSequence,
    oversized,
    authenticationFailed,
    truncatedFrame
};

class RecoveryProcessChannelError : public CaseError<RecoveryProcessChannelErrorCase> {
public:
    explicit RecoveryProcessChannelError(Case c);
    bool operator==(const RecoveryProcessChannelError& other) const noexcept { return equals(other); }
};

}  // namespace vantle
