#pragma once

// A two-message challenge and response between two devices. The challenger names a group, a
// bundle and a recovery key; the responder answers with an HMAC keyed from the recovery
// credential and signs its answer with its device key. A verified response shows that the
// answering device is one the challenger expects, that it holds that device's private key, and
// that it knows the credential. The credential never travels: the challenger recomputes the MAC.
// Pure functions: carrying the documents, and keeping the credential, is the caller's business.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantle {

struct VerificationChallenge {
    static constexpr std::string_view schemaVersionLabel = "quillmark.verification-challenge.v1";  // `schemaVersion` (static)

    std::string id;
    std::string groupID;
    std::string bundleID;
    std::string recoveryKeyID;
    Bytes nonce;
    std::string challengerKeyID;
    BridgeDate createdAt{};
    std::string schemaVersion{schemaVersionLabel};

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("id", &VerificationChallenge::id), field("groupID", &VerificationChallenge::groupID),
                               field("bundleID", &VerificationChallenge::bundleID),
                               field("recoveryKeyID", &VerificationChallenge::recoveryKeyID), field("nonce", &VerificationChallenge::nonce),
                               field("challengerKeyID", &VerificationChallenge::challengerKeyID),
                               field("createdAt", &VerificationChallenge::createdAt, DocumentFields::WrittenFormDate{}),
                               field("schemaVersion", &VerificationChallenge::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every member required, unknown ones ignored, nothing checked. Throws DocumentError.
    static VerificationChallenge decode(const nlohmann::json& object) { return DocumentFields::decode<VerificationChallenge>(object); }

    friend bool operator==(const VerificationChallenge&, const VerificationChallenge&) = default;
};

struct VerificationResponse {
    static constexpr std::string_view schemaVersionLabel = "quillmark.verification-response.v1";  // `schemaVersion` (static)

    std::string challengeID;
    DevicePublicKey responderPublicKey{Bytes{}};
    Bytes mac;
    Bytes signature;
    BridgeDate completedAt{};
    std::string schemaVersion{schemaVersionLabel};

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("challengeID", &VerificationResponse::challengeID),
                               field("responderPublicKey", &VerificationResponse::responderPublicKey),
                               field("mac", &VerificationResponse::mac), field("signature", &VerificationResponse::signature),
                               field("completedAt", &VerificationResponse::completedAt, DocumentFields::WrittenFormDate{}),
                               field("schemaVersion", &VerificationResponse::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static VerificationResponse decode(const nlohmann::json& object) { return DocumentFields::decode<VerificationResponse>(object); }

    friend bool operator==(const VerificationResponse&, const VerificationResponse&) = default;
};

// Raw values "verified", "credential-mismatch", "bad-signature", "unknown-device", "malformed".
enum class VerificationOutcome { verified, credentialMismatch, badSignature, unknownDevice, malformed };

constexpr auto enumNames(VerificationOutcome) {
    return std::to_array<EnumName<VerificationOutcome>>({
        {VerificationOutcome::verified, "verified"},
        {VerificationOutcome::credentialMismatch, "credential-mismatch"},
        {VerificationOutcome::badSignature, "bad-signature"},
        {VerificationOutcome::unknownDevice, "unknown-device"},
        {VerificationOutcome::malformed, "malformed"},
    });
}

namespace VerificationCeremony {

// A challenge naming the challenger's key id. Without a nonce, 32 fresh random bytes; a given
// nonce is used as it is, whatever its length. Never fails.
VerificationChallenge makeChallenge(std::string groupID, std::string bundleID, std::string recoveryKeyID, const DeviceIdentity& challenger,
                                    std::string id, std::optional<Bytes> nonce, BridgeDate createdAt);

// The MAC of the challenge and the responder's signature over it. Throws only what the
// platform signer throws.
VerificationResponse respond(const VerificationChallenge& challenge, std::string_view recoveryCredential, const DeviceIdentity& responder,
                             BridgeDate completedAt);

// The first failed check decides: another challenge id or a wrong schema label (malformed), a
// responder outside the expected key ids (unknownDevice), a signature that does not verify over
// the response's own MAC (badSignature), a MAC that differs from the one recomputed with the
// verifier's credential (credentialMismatch, compared in constant time). Never throws. Times
// are not compared and responses are not remembered.
VerificationOutcome verify(const VerificationResponse& response, const VerificationChallenge& challenge,
                           std::string_view recoveryCredential, const std::set<std::string>& expectedResponderKeyIDs);

// HMAC-SHA256 under HKDF-SHA256(credential, empty salt, "quillmark.verification.mac.v1", 32) of
// nonce || groupID || 0x1F || bundleID || 0x1F || recoveryKeyID.
Bytes keyedMAC(const VerificationChallenge& challenge, std::string_view recoveryCredential);
// "quillmark.verification.sign.v1" || 0x1F || challenge id || 0x1F || mac.
Bytes signingPayload(const VerificationChallenge& challenge, ByteView mac);

}  // namespace VerificationCeremony

}  // namespace vantle
