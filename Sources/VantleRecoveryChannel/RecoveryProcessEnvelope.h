#pragma once

// One sealed message of the recovery channel: a payload document encrypted and authenticated
// with AES-256-GCM under the key of its direction (RecoveryProcessSession.h). The authenticated
// data is the canonical form of the eight header members, so kind, sequence, direction,
// transaction, purpose and handshake are all covered by the tag.

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleRecoveryChannel/RecoveryIsolationPurpose.h"
#include "VantleRecoveryChannel/RecoveryProcessHandshake.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

enum class RecoveryProcessMessageKind { inventory, capsule, phraseRequest, phraseRoot, completion };

constexpr auto enumNames(RecoveryProcessMessageKind) {
    return std::to_array<EnumName<RecoveryProcessMessageKind>>({
        {RecoveryProcessMessageKind::inventory, "inventory"},
        {RecoveryProcessMessageKind::capsule, "capsule"},
        {RecoveryProcessMessageKind::phraseRequest, "phrase-request"},
        {RecoveryProcessMessageKind::phraseRoot, "phrase-root"},
        {RecoveryProcessMessageKind::completion, "completion"},
    });
}

struct RecoveryProcessEnvelope {
    static constexpr std::string_view schema = "vantle.recovery-process-envelope.v1";
    static constexpr std::size_t maximumPlaintextBytes = 8388608;
    static constexpr std::int64_t maximumCanonicalBytes = 12582912;
    static constexpr std::int64_t maximumSequence = 1000000;

    std::string transactionId;
    RecoveryIsolationPurpose purpose = RecoveryIsolationPurpose::createPhrase;
    std::string handshakeDigest;
    RecoveryProcessDirection direction = RecoveryProcessDirection::mainToHelper;
    std::int64_t sequence = 0;
    RecoveryProcessMessageKind kind = RecoveryProcessMessageKind::completion;
    Bytes nonce;
    Bytes ciphertext;
    Bytes tag;

    // A "txn_" transaction id, a "sha256:" digest text, a sequence in 0...1000000, a 12-byte
    // nonce, at most 8388608 bytes of ciphertext and a 16-byte tag.
    static bool valid(const RecoveryProcessEnvelope& envelope);

    // The canonical bytes of the eight header members, the additional data of the seal.
    Bytes authenticatedData() const;
    // Throws RecoveryProcessChannelError(invalidDocument) for an envelope that is not valid.
    Bytes canonicalData() const;
    // Parser and canonical-form errors (RecoveryContractError) for a document over 12582912
    // bytes, not JSON or not canonical; RecoveryProcessChannelError(invalidDocument) for any
    // fault of its members (an empty ciphertext text included).
    static RecoveryProcessEnvelope decodeCanonical(ByteView bytes);

    bool operator==(const RecoveryProcessEnvelope&) const = default;
};

}  // namespace vantle
