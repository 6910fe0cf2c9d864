#pragma once

// Assist access between devices of a group: a signed request for time-boxed SSH access to a
// peer's computer, and the peer's signed grant or refusal.
//
// What each signature covers (and so what a receiver may trust):
// - the main signature: id, groupId, the requester's key id, sshPublicKey and the nonce;
// - the rendezvous signature (exactly when a port is carried): id, groupId, key id, the port;
// - the authorization signature: id, groupId, key id, the SHA-256 digests of
//   requesterDisplayName, sshPublicKey and reason, requestedDays and createdAt.
//   Requests whose id has the "access-v2-" prefix must carry it.
// - a grant's signature: requestId, approved, expiresAt and the six connection fields, bound to
//   the request's nonce. It leaves out granterDisplayName and completedAt, so receivers take the
//   granter's name from their own group registry.
// Every signature verifies against the key the document carries; callers check that the key is
// the device they asked (or the device that asked them).

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct AccessRequest {
    static constexpr std::string_view schemaVersionLabel = "quillmark.access-request.v1";
    static constexpr std::string_view authorizationIDPrefix = "access-v2-";
    static constexpr double responseWindowSeconds = 172800;
    static constexpr std::int64_t relayTTLSeconds = 172800;

    std::string id;
    std::string groupId;
    std::string requesterDisplayName;
    DevicePublicKey requesterPublicKey{Bytes{}};
    std::string sshPublicKey;
    std::string reason;
    std::int64_t requestedDays = 0;
    Bytes nonce;
    BridgeDate createdAt{};
    std::optional<Bytes> authorizationSignature;
    std::optional<std::int64_t> rendezvousPort;
    std::optional<Bytes> rendezvousSignature;
    Bytes signature;
    std::string schemaVersion{schemaVersionLabel};

    std::string requesterKeyId() const { return requesterPublicKey.keyID(); }
    // createdAt + 48 hours (saturating at the clock's end).
    BridgeDate respondBy() const noexcept;
    // now strictly before respondBy.
    bool isAwaitingResponse(BridgeDate now) const noexcept;

    static Bytes signingPayload(std::string_view id, std::string_view groupId, std::string_view requesterKeyId,
                                std::string_view sshPublicKey, ByteView nonce);
    static Bytes rendezvousSigningPayload(std::string_view id, std::string_view groupId, std::string_view requesterKeyId,
                                          std::int64_t rendezvousPort, ByteView nonce);
    static Bytes authorizationSigningPayload(std::string_view id, std::string_view groupId, std::string_view requesterKeyId,
                                             std::string_view requesterDisplayName, std::string_view sshPublicKey, std::string_view reason,
                                             std::int64_t requestedDays, BridgeDate createdAt, ByteView nonce);
    // The lowercase hex SHA-256 of a text, as the authorization payload carries it.
    static std::string digest(std::string_view text);

    // Main signature, then the rendezvous pair, then the authorization signature (required for
    // an "access-v2-" id, checked when present otherwise). Never throws.
    bool verifySignature() const noexcept;

    // Absent optionals left out; dates in the bridge form; bytes in padded standard base64.
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = AccessRequest;
        return std::make_tuple(field("id", &R::id), field("groupId", &R::groupId), field("requesterDisplayName", &R::requesterDisplayName),
                               field("requesterPublicKey", &R::requesterPublicKey), field("sshPublicKey", &R::sshPublicKey),
                               field("reason", &R::reason), field("requestedDays", &R::requestedDays), field("nonce", &R::nonce),
                               field("createdAt", &R::createdAt, DocumentFields::WrittenFormDate{}),
                               field("authorizationSignature", &R::authorizationSignature), field("rendezvousPort", &R::rendezvousPort),
                               field("rendezvousSignature", &R::rendezvousSignature), field("signature", &R::signature),
                               field("schemaVersion", &R::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // Null reads as absent for optionals; a missing or null required member, a wrong type or a
    // date or byte text not in its coded form throws DocumentError. Unknown members
    // ignored; schemaVersion taken as it is.
    static AccessRequest decode(const nlohmann::json& object) { return DocumentFields::decode<AccessRequest>(object); }

    friend bool operator==(const AccessRequest&, const AccessRequest&) = default;
};

struct AccessGrant {
    static constexpr std::string_view schemaVersionLabel = "quillmark.access-grant.v1";

    std::string requestId;
    bool approved = false;
    std::string granterDisplayName;  // unsigned
    DevicePublicKey granterPublicKey{Bytes{}};
    BridgeDate expiresAt{};
    std::optional<std::string> sshHost;
    std::optional<std::int64_t> sshPort;
    std::optional<std::string> sshUser;
    std::optional<std::string> tunnelPublicKey;
    std::optional<std::string> localUser;
    std::optional<std::string> hostPublicKey;
    Bytes signature;
    BridgeDate completedAt{};  // unsigned
    std::string schemaVersion{schemaVersionLabel};

    std::string granterKeyId() const { return granterPublicKey.keyID(); }
    // approved and now strictly before expiresAt.
    bool isActive(BridgeDate now) const noexcept;

    // The three forms a grant's signature may cover. New grants are signed in the current form;
    // the two older forms are only accepted by verification.
    enum class PayloadForm { current, withoutHostKey, oldest };
    static Bytes signingPayload(PayloadForm form, std::string_view requestId, bool approved, BridgeDate expiresAt,
                                const std::optional<std::string>& sshHost, std::optional<std::int64_t> sshPort,
                                const std::optional<std::string>& sshUser, const std::optional<std::string>& tunnelPublicKey,
                                const std::optional<std::string>& localUser, const std::optional<std::string>& hostPublicKey,
                                ByteView nonce);

    // False without a signature check when requestId is not the request's id. Then the current
    // form; the form without host key only when hostPublicKey is absent; the oldest form only when
    // localUser is absent too. Looks at neither approved nor the dates. Never throws.
    bool verify(const AccessRequest& request) const noexcept;

    static constexpr auto fields() {
        using DocumentFields::field;
        using G = AccessGrant;
        return std::make_tuple(field("requestId", &G::requestId), field("approved", &G::approved),
                               field("granterDisplayName", &G::granterDisplayName), field("granterPublicKey", &G::granterPublicKey),
                               field("expiresAt", &G::expiresAt, DocumentFields::WrittenFormDate{}), field("sshHost", &G::sshHost),
                               field("sshPort", &G::sshPort), field("sshUser", &G::sshUser), field("tunnelPublicKey", &G::tunnelPublicKey),
                               field("localUser", &G::localUser), field("hostPublicKey", &G::hostPublicKey),
                               field("signature", &G::signature), field("completedAt", &G::completedAt, DocumentFields::WrittenFormDate{}),
                               field("schemaVersion", &G::schemaVersion));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static AccessGrant decode(const nlohmann::json& object) { return DocumentFields::decode<AccessGrant>(object); }

    friend bool operator==(const AccessGrant&, const AccessGrant&) = default;
};

// The connection details an approving device hands out.
struct AccessGrantConnection {
    std::optional<std::string> sshHost;
    std::optional<std::int64_t> sshPort;
    std::optional<std::string> sshUser;
    std::optional<std::string> tunnelPublicKey;
    std::optional<std::string> localUser;
    std::optional<std::string> hostPublicKey;
};

namespace AccessCeremony {

inline constexpr std::int64_t maxRepresentableDays = 3650;
inline constexpr std::string_view expiredRequestMessage = "This access request has expired. Ask the requester to send a new one.";
// A peer's request may carry any number of days; one whose grant would end beyond what a date
// can hold is refused rather than wrapped round into a short or past expiry.
inline constexpr std::string_view unrepresentableDaysMessage =
    "This access request asks for more days than a grant can hold. Ask the requester to send a new one.";

// Days clamped to 1...3650; the id given the "access-v2-" prefix unless it has it; a given
// nonce taken as it is, else 32 fresh bytes. Signs the authorization payload, the rendezvous
// payload when a port is given, and the main payload. Nothing else is checked. A signing failure
// passes through.
AccessRequest buildRequest(std::string_view groupId, const DeviceIdentity& requester, std::string_view requesterDisplayName,
                           std::string_view sshPublicKey, std::string_view reason, std::int64_t requestedDays, std::string_view id,
                           std::optional<Bytes> nonce, BridgeDate createdAt, std::optional<std::int64_t> rendezvousPort);

// Answers within the 48-hour window (AssistProtocolError::invalid(expiredRequestMessage) from
// createdAt + 172800 s on). An approval expires at the given expiresAt, else now + the request's
// own requestedDays × 86400 s (AssistProtocolError::invalid(unrepresentableDaysMessage) when that
// cannot be represented); a refusal expires now and carries no connection details whatever was
// passed. completedAt is now. The request's signatures are not checked here.
AccessGrant grant(const AccessRequest& request, bool approved, const DeviceIdentity& granter, std::string_view granterDisplayName,
                  AccessGrantConnection connection, std::optional<BridgeDate> expiresAt, BridgeDate now);

}  // namespace AccessCeremony

}  // namespace vantle
