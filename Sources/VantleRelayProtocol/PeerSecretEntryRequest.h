#pragma once

// The signed request with which one device asks the person at a peer's device to type a secret
// for one production field. It travels as a plain tagged relay envelope ("peer-secret-req"); the
// answer comes back sealed to `requesterPublicKey`.
//
// The signature is the requesting device's ECDSA P-256 signature (raw r || s) over
//
//   "vantle.peer-secret-entry-request.v1|" id "|" groupId "|" project "|" fieldId "|" fieldKey "|"
//   expectedKeyId-or-nothing "|" requesterKeyId "|" D(requesterDisplayName) "|" D(requester) "|"
//   D(reason) "|" D(origin line) "|" createdAt-whole-seconds "|"  followed by the 32 nonce bytes,
//
// where D is the lower-case hex SHA-256 of the text: the free texts enter only as digests, so a
// "|" inside one cannot shift the fields. The origin line is harness, model, project and session
// joined by U+001F, an absent member as nothing.
//
// Reading checks nothing: callers run validate() and verifySignature(), and decide themselves
// whether the key belongs to a device they accept.

#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct PeerSecretEntryRequest {
    static constexpr std::string_view schemaVersionLabel = "vantle.peer-secret-entry-request.v1";

    std::string id;
    std::string groupId;
    std::string project;
    std::string fieldId;
    std::string fieldKey;
    std::optional<std::string> expectedKeyId;
    std::string requesterDisplayName;
    DevicePublicKey requesterPublicKey{Bytes{}};
    std::string requester;
    std::string reason;
    std::optional<AgentRequestOrigin> origin;
    Bytes nonce;
    BridgeDate createdAt{};
    Bytes signature;
    std::string schemaVersion{schemaVersionLabel};

    // The key id of the requesting device ("devkey_" form).
    std::string requesterKeyId() const { return requesterPublicKey.keyID(); }
    bool isReplacement() const noexcept { return expectedKeyId.has_value(); }
    // createdAt + 172800 s: the end of the window in which the peer may answer.
    BridgeDate respondBy() const;
    bool isAwaitingResponse(BridgeDate now) const { return now < respondBy(); }

    // The checks in order, the first failure thrown as RelayProtocolError::invalid with its
    // sentence (a bad origin throws its own). Neither the signature nor the time is looked at.
    void validate() const;
    // Whether the carried key accepts the signature over the signing payload; never throws.
    bool verifySignature() const noexcept;
    // The bytes the requesting device signs.
    Bytes signingPayload() const;
    static Bytes signingPayload(std::string_view id, std::string_view groupId, std::string_view project, std::string_view fieldId,
                                std::string_view fieldKey, const std::optional<std::string>& expectedKeyId, std::string_view requesterKeyId,
                                std::string_view requesterDisplayName, std::string_view requester, std::string_view reason,
                                const std::optional<AgentRequestOrigin>& origin, BridgeDate createdAt, ByteView nonce);
    // The lower-case hex SHA-256 of the UTF-8 text.
    static std::string digest(std::string_view text);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PeerSecretEntryRequest;
        return std::make_tuple(field("id", &R::id), field("groupId", &R::groupId), field("project", &R::project),
                               field("fieldId", &R::fieldId), field("fieldKey", &R::fieldKey), field("expectedKeyId", &R::expectedKeyId),
                               field("requesterDisplayName", &R::requesterDisplayName), field("requesterPublicKey", &R::requesterPublicKey),
                               field("requester", &R::requester), field("reason", &R::reason), field("origin", &R::origin),
                               field("nonce", &R::nonce), field("createdAt", &R::createdAt), field("signature", &R::signature),
                               field("schemaVersion", &R::schemaVersion));
    }
    // Keys sorted, createdAt whole-second ISO 8601, nonce and signature padded standard base64,
    // expectedKeyId and origin left out when absent.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    Bytes encode() const { return BridgeJSON::encode(toJSON()); }
    // Every key but expectedKeyId and origin required; unknown keys ignored; nothing validated.
    // Throws DocumentError.
    static PeerSecretEntryRequest decode(const nlohmann::json& object) { return DocumentFields::decode<PeerSecretEntryRequest>(object); }
    friend bool operator==(const PeerSecretEntryRequest&, const PeerSecretEntryRequest&) = default;
};

}  // namespace vantle
