#pragma once

// The errors of the recovery channel between the app and the recovery helper: the handshake,
// the sealed envelopes, the frames and the payloads. Each case has one fixed sentence.

#include "VantlePlatform/Base/Error.h"

namespace vantle {

class RecoveryProcessChannelError : public Error {
public:
    enum class Case { invalidDocument, wrongBinding, wrongDirection, wrongSequence, oversized, authenticationFailed, truncatedFrame };

    explicit RecoveryProcessChannelError(Case c);
    Case kind() const noexcept { return kind_; }
    bool operator==(const RecoveryProcessChannelError& other) const noexcept { return kind_ == other.kind_; }

private:
    Case kind_;
};

}  // namespace vantle
