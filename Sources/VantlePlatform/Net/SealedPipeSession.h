#pragma once

// One side of a sealed pipe once its handshake has agreed the keys: every message sealed with
// AES-256-GCM under the key of its direction, with a fresh 12-byte nonce, and numbered by a
// sequence that each direction counts from 0. A message opens only with the very next sequence
// of its direction, so a replayed, reordered or dropped message ends the channel, and one
// reflected back fails for want of the other direction's key. The session owns the keys, the
// nonces and the counters; what the authenticated header holds, how it is written, and every
// check of it that comes first belong to the channel.
//
//   SealedPipeSession session(std::move(sendingKey), std::move(receivingKey), rules);
//   auto sealed = session.seal(plaintext, [&](std::uint64_t sequence, ByteView nonce) { return header(sequence, nonce); });
//   std::optional<SecretBytes> opened = session.open(sequence, nonce, ciphertext, tag, [&] { return header(); });

#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace vantle {

class SealedPipeSession {
public:
    struct Rules {
        // The last sequence this side may seal; the seal after it is refused.
        std::uint64_t lastSendSequence = std::numeric_limits<std::uint64_t>::max();
        // Whether a seal that fails once its sequence was taken still uses that sequence up.
        bool failedSealSpendsSequence = false;
    };

    // A message out of sequence, or a seal past the last sequence. The channel answers it with
    // its own error; nothing has changed.
    class OutOfSequence : public Error {
    public:
        OutOfSequence() : Error("The sealed message is out of sequence") {}
    };

    // One direction's key: HKDF-SHA256 of the agreed secret with the channel's salt and the
    // direction's own label, 32 bytes.
    static AesGcmKey deriveKey(const HkdfInputKey& agreedSecret, ByteView salt, ByteView label) {
        return AesGcmKey(HkdfSha256::deriveKey(agreedSecret, salt, label, AesGcmKey::byteCount));
    }

    SealedPipeSession(AesGcmKey sendingKey, AesGcmKey receivingKey, Rules rules) noexcept
        : sendingKey_(std::move(sendingKey)), receivingKey_(std::move(receivingKey)), rules_(rules) {}
    SealedPipeSession(const SealedPipeSession&) = delete;
    SealedPipeSession& operator=(const SealedPipeSession&) = delete;

    struct Sealed {
        Bytes ciphertext;
        Bytes tag;
    };

    // Under the session's lock: takes the next send sequence (OutOfSequence past the last one),
    // draws a nonce, asks `header(sequence, nonce)` for the bytes the tag covers, and seals.
    // Whatever `header` throws passes on.
    template <class Header>
    Sealed seal(ByteView plaintext, Header&& header) {
        std::lock_guard guard(lock_);
        if (nextSendSequence_ > rules_.lastSendSequence) throw OutOfSequence();
        const std::uint64_t sequence = nextSendSequence_;
        if (rules_.failedSealSpendsSequence) ++nextSendSequence_;
        // The nonce is a member of the authenticated header, so it is drawn before sealing.
        const Bytes nonce = SecureRandom::bytes(AesGcm::nonceByteCount);
        const Bytes additionalData = header(sequence, ByteView(nonce));
        Sealed sealed{Bytes(plaintext.size()), {}};
        const AesGcm::Tag tag = AesGcm::sealIntoWithFixedNonce(sealed.ciphertext.data(), plaintext, sendingKey_, nonce, additionalData);
        sealed.tag.assign(tag.begin(), tag.end());
        if (!rules_.failedSealSpendsSequence) ++nextSendSequence_;
        return sealed;
    }

    // Under the lock: OutOfSequence unless `sequence` is the next one this side expects; then
    // asks `header()` for the bytes the tag covers and opens. Nothing when the tag does not hold.
    // Only a message that opens advances the count: a failure changes nothing. Whatever `header`
    // or the cipher throws passes on.
    template <class Header>
    std::optional<SecretBytes> open(std::int64_t sequence, ByteView nonce, ByteView ciphertext, ByteView tag, Header&& header) {
        std::lock_guard guard(lock_);
        if (sequence < 0 || static_cast<std::uint64_t>(sequence) != nextReceiveSequence_) throw OutOfSequence();
        SecretBytes plaintext(ciphertext.size());
        const Bytes additionalData = header();
        if (!AesGcm::openInto(plaintext.data(), ciphertext, tag, receivingKey_, nonce, additionalData)) return std::nullopt;
        ++nextReceiveSequence_;
        return plaintext;
    }

    // seal for a channel envelope whose other header members are set: writes the envelope's
    // sequence and nonce before its authenticatedData() is taken for the tag, then its ciphertext
    // and tag. Throws as seal does; the envelope is then not to be sent.
    template <class Envelope>
    void sealInto(Envelope& envelope, ByteView plaintext) {
        Sealed sealed = seal(plaintext, [&](std::uint64_t sequence, ByteView nonce) {
            envelope.sequence = static_cast<std::int64_t>(sequence);
            envelope.nonce.assign(nonce.begin(), nonce.end());
            return envelope.authenticatedData();
        });
        envelope.ciphertext = std::move(sealed.ciphertext);
        envelope.tag = std::move(sealed.tag);
    }

    // open for a channel envelope, its authenticatedData() the bytes the tag covers.
    // `onceInSequence` runs after the sequence check and before the cipher, for the channel's own
    // checks whose failure it means to answer as a failed tag; whatever it throws passes on.
    template <class Envelope, class Check>
    std::optional<SecretBytes> openEnvelope(const Envelope& envelope, Check&& onceInSequence) {
        return open(envelope.sequence, envelope.nonce, envelope.ciphertext, envelope.tag, [&] {
            onceInSequence();
            return envelope.authenticatedData();
        });
    }
    template <class Envelope>
    std::optional<SecretBytes> openEnvelope(const Envelope& envelope) {
        return openEnvelope(envelope, [] {});
    }

    const AesGcmKey& sendingKey() const noexcept { return sendingKey_; }
    const AesGcmKey& receivingKey() const noexcept { return receivingKey_; }

private:
    AesGcmKey sendingKey_;
    AesGcmKey receivingKey_;
    Rules rules_;
    std::mutex lock_;
    std::uint64_t nextSendSequence_ = 0;
    std::uint64_t nextReceiveSequence_ = 0;
};

}  // namespace vantle
