#pragma once

// Presence confirmations between devices of a group. A device asks a peer to confirm that its
// person is at it (an AuthRequest); the peer answers yes or no (an AuthResponse). Approving grants
// access to nothing; it only proves presence.
//
// What each signature leaves out: a request's signature covers its id, group, the requester's
// key id and its nonce, not its requesterDisplayName, reason or createdAt; a response's covers
// the request's id, the approved flag and the request's nonce, not its responderDisplayName or
// completedAt. Receivers therefore take names from their own group registry, never from these
// fields, and bind a response to its request through the request's id and nonce.
//
// A signature verifies against the key the document itself carries: callers also check that the
// key belongs to a device they accept.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct AuthRequest {
    static constexpr std::string_view schemaVersionLabel = "quillmark.auth-request.v1";

    std::string id;
    std::string groupId;
    std::string requesterDisplayName;  // unsigned
    DevicePublicKey requesterPublicKey{Bytes{}};
    std::string reason;  // unsigned
    Bytes nonce;
    BridgeDate createdAt{};  // unsigned
    Bytes signature;
    std::string schemaVersion{schemaVersionLabel};

    std::string requesterKeyId() const { return requesterPublicKey.keyID(); }

    // "quillmark.auth-request.v1|" id "|" groupId "|" requesterKeyId "|" then the raw nonce.
    static Bytes signingPayload(std::string_view id, std::string_view groupId, std::string_view requesterKeyId, ByteView nonce);
    // Never throws: an unparsable key or signature is false.
    bool verifySignature() const noexcept;

    // Every member written; dates in the bridge form, bytes in padded standard base64.
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = AuthRequest;
        return std::make_tuple(field("id", &R::id), field("groupId", &R::groupId), field("requesterDisplayName", &R::requesterDisplayName),
                               field("requesterPublicKey", &R::requesterPublicKey), field("reason", &R::reason), field("nonce", &R::nonce),
                               field("createdAt", &R::createdAt, DocumentFields::WrittenFormDate{}), field("signature", &R::signature),
                               field("schemaVersion", &R::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Every member required and non-null; unknown members ignored; schemaVersion taken as it is.
    // Throws DocumentError.
    static AuthRequest decode(const nlohmann::json& object) { return DocumentFields::decode<AuthRequest>(object); }

    friend bool operator==(const AuthRequest&, const AuthRequest&) = default;
};

struct AuthResponse {
    static constexpr std::string_view schemaVersionLabel = "quillmark.auth-response.v1";

    std::string requestId;
    bool approved = false;
    std::string responderDisplayName;  // unsigned
    DevicePublicKey responderPublicKey{Bytes{}};
    Bytes signature;
    BridgeDate completedAt{};  // unsigned
    std::string schemaVersion{schemaVersionLabel};

    std::string responderKeyId() const { return responderPublicKey.keyID(); }

    // "quillmark.auth-response.v1|" requestId "|" "true"/"false" "|" then the request's raw nonce.
    static Bytes signingPayload(std::string_view requestId, bool approved, ByteView nonce);
    // False, without looking at the signature, when requestId is not the request's id; otherwise
    // whether the signature covers the request's id, this flag and the request's nonce.
    bool verify(const AuthRequest& request) const noexcept;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = AuthResponse;
        return std::make_tuple(field("requestId", &R::requestId), field("approved", &R::approved),
                               field("responderDisplayName", &R::responderDisplayName), field("responderPublicKey", &R::responderPublicKey),
                               field("signature", &R::signature), field("completedAt", &R::completedAt, DocumentFields::WrittenFormDate{}),
                               field("schemaVersion", &R::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static AuthResponse decode(const nlohmann::json& object) { return DocumentFields::decode<AuthResponse>(object); }

    friend bool operator==(const AuthResponse&, const AuthResponse&) = default;
};

namespace AuthCeremony {

inline constexpr std::size_t nonceLength = 32;

// 32 bytes of the platform's secure random source: the nonce of every fresh access request,
// presence request, cut and tunnel-key offer. The platform source never hands out a short or
// predictable draw: when the system generator fails it ends the process, so no document is ever
// built on a failed draw.
Bytes randomNonce();

// The id and texts are used exactly as given. A given nonce is taken whatever its length;
// without one a fresh 32-byte nonce is drawn. A signing failure passes through; nothing is built.
AuthRequest buildRequest(std::string_view groupId, const DeviceIdentity& requester, std::string_view requesterDisplayName,
                         std::string_view reason, std::string_view id, std::optional<Bytes> nonce, BridgeDate createdAt);

// Signs the answer; the request is neither verified nor aged here (the answering app verifies it
// before it shows the prompt). A decline is answered the same way with approved false.
AuthResponse respond(const AuthRequest& request, bool approved, const DeviceIdentity& responder, std::string_view responderDisplayName,
                     BridgeDate completedAt);

}  // namespace AuthCeremony

}  // namespace vantle
