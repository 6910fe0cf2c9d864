#pragma once

// A signed order to end an assist grant before it expires, sent by the operator's device to every
// device of the grant's group, and the reasons assist is held down on a computer.
//
// The cut's signature covers the constant schema label, groupId, requestId, the issuer's key id,
// the whole seconds of issuedAt and the nonce, appended with no separator. It does not cover the
// document's own schemaVersion field, which the checks compare with the constant instead.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantle {

struct AssistCut {
    static constexpr std::string_view schemaVersionLabel = "quillmark.assist-cut.v1";
    static constexpr std::string_view messageTag = "assist-cut";
    static constexpr double maxAge = 604800;  // seconds
    static constexpr std::int64_t maxAgeSeconds = 604800;
    static constexpr std::int64_t maxFutureSeconds = 3600;

    std::string schemaVersion{schemaVersionLabel};
    std::string groupId;
    std::string requestId;
    DevicePublicKey issuer{Bytes{}};
    BridgeDate issuedAt{};
    Bytes nonce;
    Bytes signature;

    static Bytes signingPayload(std::string_view groupId, std::string_view requestId, std::string_view issuerKeyId, BridgeDate issuedAt,
                                ByteView nonce);
    // The schema label is the constant and the signature verifies against issuer. Never throws.
    bool verifySignature() const noexcept;
    // -3600 s <= now - issuedAt <= 604800 s, both bounds included.
    bool isFresh(BridgeDate now) const noexcept;

    // Every member written and required; unknown members ignored. Throws DocumentError.
    static constexpr auto fields() {
        using DocumentFields::field;
        using C = AssistCut;
        return std::make_tuple(field("schemaVersion", &C::schemaVersion), field("groupId", &C::groupId), field("requestId", &C::requestId),
                               field("issuer", &C::issuer), field("issuedAt", &C::issuedAt, DocumentFields::WrittenFormDate{}),
                               field("nonce", &C::nonce), field("signature", &C::signature));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static AssistCut decode(const nlohmann::json& object) { return DocumentFields::decode<AssistCut>(object); }

    friend bool operator==(const AssistCut&, const AssistCut&) = default;
};

namespace AssistCutCeremony {

// A given nonce of any length is taken as it is; without one, 32 fresh bytes. A signing failure
// passes through and nothing is built.
AssistCut build(std::string_view groupId, std::string_view requestId, const DeviceIdentity& issuer, BridgeDate issuedAt,
                std::optional<Bytes> nonce = std::nullopt);

// Schema label, signature, freshness, then the issuer among the registered device key ids. The
// cut's group and request are the caller's to match against its own grant.
bool isAuthorized(const AssistCut& cut, const std::set<std::string>& registeredDeviceKeyIds, BridgeDate now) noexcept;

}  // namespace AssistCutCeremony

enum class AssistHoldReason { sessionLogUnreadable, grantStoreUnreadable, embeddedServerUnavailable, tunnelKeyUnavailable, other };

constexpr auto enumNames(AssistHoldReason) {
    return std::to_array<EnumName<AssistHoldReason>>({
        {AssistHoldReason::sessionLogUnreadable, "session-log"},
        {AssistHoldReason::grantStoreUnreadable, "grant-store"},
        {AssistHoldReason::embeddedServerUnavailable, "assist-server"},
        {AssistHoldReason::tunnelKeyUnavailable, "tunnel-key"},
        {AssistHoldReason::other, "other"},
    });
}

inline constexpr auto allAssistHoldReasons = allValues<AssistHoldReason>();

// The operator's line; every one begins "assist HELD DOWN — " (an em dash).
std::string_view operatorSummary(AssistHoldReason reason) noexcept;

}  // namespace vantle
