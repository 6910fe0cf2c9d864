/*
 * Lets a device show that it holds the same recovery credential as the verifying side, without
 * putting the credential in the response. makeChallenge() fixes the ids and nonce, respond()
 * computes keyedMAC() over them and signs the result through signingPayload(), and verify()
 * recomputes the MAC with its own credential. Both sides build their bytes with the same two
 * functions, so a change to either must reach both devices together. Nothing is kept between
 * calls: the caller holds the challenge until the response arrives.
 */
#include "VantleDeviceProtocol/VerificationCeremony.h"

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/Hmac.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

namespace {

// Both labels are part of what the devices must agree on. A different MAC label on one side ends
// in credentialMismatch, a different signing label in badSignature.
constexpr std::string_view macInfo = "quillmark.verification.mac.v1";
constexpr std::string_view signingLabel = "quillmark.verification.sign.v1";
constexpr char separator = 0x1f;
constexpr std::size_t macByteCount = 32;
constexpr std::size_t defaultNonceByteCount = 32;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

namespace VerificationCeremony {

VerificationChallenge makeChallenge(std::string groupID, std::string bundleID, std::string recoveryKeyID, const DeviceIdentity& challenger,
                                    std::string id, std::optional<Bytes> nonce, BridgeDate createdAt) {
    VerificationChallenge challenge;
    challenge.id = std::move(id);
    challenge.groupID = std::move(groupID);
    challenge.bundleID = std::move(bundleID);
    challenge.recoveryKeyID = std::move(recoveryKeyID);
    // A nonce passed in is used as it is, whatever its length; random bytes are drawn only when
    // none is given.
    challenge.nonce = nonce ? std::move(*nonce) : SecureRandom::bytes(defaultNonceByteCount);
    challenge.challengerKeyID = challenger.publicKey().keyID();
    challenge.createdAt = createdAt;
    return challenge;
}

Bytes keyedMAC(const VerificationChallenge& challenge, std::string_view recoveryCredential) {
    // The salt is empty and the label fixed, so one credential gives the same MAC key for each
    // challenge; the nonce in the message is what makes the MACs differ. The credential's bytes
    // are not normalised, so a changed letter case or extra space gives another key.
    const HkdfInputKey credential(SecretBytes(viewOf(recoveryCredential)));
    const HmacKey key(HkdfSha256::deriveKey(credential, ByteView(), viewOf(macInfo), macByteCount));
    std::string fields = challenge.groupID;
    // The separator keeps neighbouring ids apart: without it, "ab" then "c" and "a" then "bc"
    // would give the same message.
    fields.push_back(separator);
    fields.append(challenge.bundleID);
    fields.push_back(separator);
    fields.append(challenge.recoveryKeyID);
    Bytes message;
    message.reserve(challenge.nonce.size() + fields.size());
    message.insert(message.end(), challenge.nonce.begin(), challenge.nonce.end());
    append(message, fields);
    const Sha256Digest mac = HmacSha256::authenticationCode(message, key);
    return Bytes(mac.begin(), mac.end());
}

// The challenge id ties the signature to one challenge. The raw MAC may itself contain the
// separator byte, which does no harm because nothing follows it.
Bytes signingPayload(const VerificationChallenge& challenge, ByteView mac) {
    std::string text(signingLabel);
    text.push_back(separator);
    text.append(challenge.id);
    text.push_back(separator);
    Bytes payload = bytesOf(text);
    payload.insert(payload.end(), mac.begin(), mac.end());
    return payload;
}

VerificationResponse respond(const VerificationChallenge& challenge, std::string_view recoveryCredential, const DeviceIdentity& responder,
                             BridgeDate completedAt) {
    VerificationResponse response;
    // The MAC must be in place before the next line, since the signature covers it.
    response.mac = keyedMAC(challenge, recoveryCredential);
    response.signature = responder.sign(signingPayload(challenge, response.mac));
    response.challengeID = challenge.id;
    response.responderPublicKey = responder.publicKey();
    response.completedAt = completedAt;
    return response;
}

VerificationOutcome verify(const VerificationResponse& response, const VerificationChallenge& challenge,
                           std::string_view recoveryCredential, const std::set<std::string>& expectedResponderKeyIDs) {
    try {
        if (!Unicode::canonicallyEquivalent(response.challengeID, challenge.id)) return VerificationOutcome::malformed;
        if (response.schemaVersion != VerificationResponse::schemaVersionLabel) return VerificationOutcome::malformed;
        if (challenge.schemaVersion != VerificationChallenge::schemaVersionLabel) return VerificationOutcome::malformed;
        // The id is derived from the key that came with the response, so the membership test and
        // the signature check below concern the same key. An empty expected set makes each
        // responder an unknownDevice.
        const std::string responderKeyID = response.responderPublicKey.keyID();
        bool expected = false;
        for (const std::string& keyID : expectedResponderKeyIDs)
            expected = expected || Unicode::canonicallyEquivalent(keyID, responderKeyID);
        if (!expected) return VerificationOutcome::unknownDevice;
        const Bytes expectedMAC = keyedMAC(challenge, recoveryCredential);
        // The payload uses the MAC that was received, not the recomputed one. A known device with
        // a different credential therefore passes here and is reported as credentialMismatch,
        // while badSignature means the signature does not fit what was sent.
        if (!response.responderPublicKey.isValidSignature(response.signature, signingPayload(challenge, response.mac))) {
            return VerificationOutcome::badSignature;
        }
        // Comparing in constant time keeps the duration from showing how many leading bytes
        // matched.
        return constantTimeEquals(response.mac, expectedMAC) ? VerificationOutcome::verified : VerificationOutcome::credentialMismatch;
    } catch (...) {
        // Only a failure of the cryptographic library can land here; it verifies nothing.
        return VerificationOutcome::malformed;
    }
}

}  // namespace VerificationCeremony

}  // namespace vantle
