#pragma once

#include "VantleCustodyProtocol/CustodyBootstrap.h"
#include "VantleCustodyProtocol/CustodyEnvelope.h"
#include "VantleCustodyProtocol/CustodyHello.h"
#include "VantleCustodyProtocol/CustodyProcessEndpoint.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Net/SealedPipeSession.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class CustodyProcessRole { main, broker };

constexpr auto enumNames(CustodyProcessRole) {
    return std::to_array<EnumName<CustodyProcessRole>>({
        {CustodyProcessRole::main, "main"},
        {CustodyProcessRole::broker, "broker"},
    });
}

// The authenticated channel of one broker run, for one side. The handshake (constructor) checks
// that bootstrap and hello belong together and to this side's endpoint, agrees a P-256 secret
// and derives one AES-256-GCM key per direction. Each direction counts its own sequence from 0;
// a message is opened only in the expected direction, transaction and sequence. The session does
// not look at an envelope's kind: each receiver requires the kind it expects.
class CustodyProcessSession {
public:
    struct DirectionalKeys {
        AesGcmKey mainToBroker;
        AesGcmKey brokerToMain;
    };
    // The handshake's key derivation: HKDF-SHA256 of the shared secret, salted with the raw
    // SHA-256 of the bootstrap's canonical bytes immediately followed by the hello's, one fixed
    // label per direction, 32 bytes each.
    static DirectionalKeys deriveKeys(const HkdfInputKey& sharedSecret, ByteView bootstrapCanonical, ByteView helloCanonical);

    // Raises wrongBinding, invalidDocument or authenticationFailed (the handshake's order).
    CustodyProcessSession(CustodyProcessRole role, const CustodyProcessEndpoint& localEndpoint, const CustodyBootstrap& bootstrap,
                          const CustodyHello& hello);
    CustodyProcessSession(const CustodyProcessSession&) = delete;
    CustodyProcessSession& operator=(const CustodyProcessSession&) = delete;

    // 1 to 6291456 bytes of plaintext, else oversized. Uses up the next send sequence even when a
    // later step fails.
    CustodyEnvelope seal(ByteView plaintext, CustodyMessageKind kind);
    // Raises wrongBinding, wrongDirection, wrongSequence or authenticationFailed; a failed open
    // changes nothing.
    SecretBytes open(const CustodyEnvelope& envelope);

    CustodyProcessRole role() const noexcept { return role_; }
    const std::string& transactionId() const noexcept { return transactionId_; }
    const std::string& handshakeDigest() const noexcept { return handshakeDigest_; }

private:
    CustodyProcessDirection sendingDirection() const noexcept;

    CustodyProcessRole role_;
    std::string transactionId_;
    std::string handshakeDigest_;
    // Set by the handshake, which throws before it if anything is wrong.
    std::optional<SealedPipeSession> sealed_;
};

}  // namespace vantle
