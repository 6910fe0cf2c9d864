#pragma once

// The authenticated channel of one recovery run, for one side. The constructor checks that the
// hello answers the bootstrap and belongs to this side's endpoint, agrees a P-256 secret and
// derives one AES-256-GCM key per direction, bound to the hello's digest (and through it to the
// transaction, the purpose, both keys and both nonces). Each direction counts its sequence from 0
// to 1000000; an envelope opens only in the expected direction, transaction, purpose, handshake
// and sequence. A failed seal or open leaves the counters as they were; the callers end the
// transaction on any failure. The keys never leave the session and are wiped with it.

#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Net/SealedPipeSession.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryChannel/RecoveryProcessEnvelope.h"
#include "VantleRecoveryChannel/RecoveryProcessHandshake.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantle {

class RecoveryProcessSession {
public:
    // Throws RecoveryProcessChannelError: wrongBinding (a hello not bound to the bootstrap, or an
    // endpoint that is not this role's), invalidDocument (a peer key that does not import).
    RecoveryProcessSession(RecoveryProcessRole role, const RecoveryProcessEndpoint& localEndpoint,
                           const RecoveryProcessBootstrap& bootstrap, const RecoveryProcessHello& hello);
    RecoveryProcessSession(const RecoveryProcessSession&) = delete;
    RecoveryProcessSession& operator=(const RecoveryProcessSession&) = delete;

    // oversized for more than 8388608 bytes (before the lock), wrongSequence once 1000001
    // envelopes were sealed in this direction.
    RecoveryProcessEnvelope seal(ByteView plaintext, RecoveryProcessMessageKind kind);
    // invalidDocument (shape), wrongBinding, wrongDirection (a side's own envelope reflected back
    // included), wrongSequence (replay, gap, reordering), authenticationFailed, in that order.
    // The plaintext wipes itself; the caller reads the kind from the envelope.
    SecretBytes open(const RecoveryProcessEnvelope& envelope);

    RecoveryProcessRole role() const noexcept { return role_; }
    const RecoveryProcessBootstrap& bootstrap() const noexcept { return bootstrap_; }
    const RecoveryProcessHello& hello() const noexcept { return hello_; }
    const std::string& handshakeDigest() const noexcept { return handshakeDigest_; }

    // For tests of the derivation: the raw key of a direction.
    const SecretBytes& keyOf(RecoveryProcessDirection direction) const noexcept;

private:
    RecoveryProcessRole role_;
    RecoveryProcessBootstrap bootstrap_;
    RecoveryProcessHello hello_;
    std::string handshakeDigest_;
    // Set by the handshake, which throws before it if anything is wrong.
    std::optional<SealedPipeSession> sealed_;
};

}  // namespace vantle
