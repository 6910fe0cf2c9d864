#pragma once

// Signed access observations: a peer's app tells the device that asked it for assist access that
// it fetched the request ("request-fetched") and that it showed it to its owner
// ("app-presentation-event"). Each observation is bound to the exact bytes of the request (their
// digest), to both devices and to one running app instance, and lives for 600 s. The requester
// feeds what it receives for one request into an AccessObservationLedger, which refuses forged,
// foreign, stale, early, replayed, reused and out-of-order documents.
//
// The document travels as canonical strict JSON with 18 keys. Its signature is P-256 ECDSA over
// SHA-256 in the raw r || s form, over the signing domain followed by the canonical JSON of the
// document without its signature. The observation id is derived from the document without id and
// signature, so a re-signed document keeps its id and the ledger can tell a replay (same bytes)
// from a reuse (same id, other bytes).

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

enum class AccessObservationEvent { requestFetched, appPresentationEvent };

constexpr auto enumNames(AccessObservationEvent) {
    return std::to_array<EnumName<AccessObservationEvent>>({
        {AccessObservationEvent::requestFetched, "request-fetched"},
        {AccessObservationEvent::appPresentationEvent, "app-presentation-event"},
    });
}

// 1 for the fetch, 2 for the presentation: the order in which a ledger accepts them.
constexpr std::int64_t sequenceOf(AccessObservationEvent event) noexcept { return event == AccessObservationEvent::requestFetched ? 1 : 2; }

enum class AccessObservationErrorCase {
    invalidDocument,
    scopeMismatch,
    wrongDevice,
    invalidSignature,
    expired,
    futureDated,
    appVersionDowngrade,
    outOfOrder,
    conflictingDuplicate,
};

class AccessObservationError : public CaseError<AccessObservationErrorCase> {
public:
    explicit AccessObservationError(Case c);
    static std::string_view sentence(Case c) noexcept;
    friend bool operator==(const AccessObservationError& a, const AccessObservationError& b) noexcept { return a.equals(b); }
};

// major.minor.patch: exactly three parts, each digits without a leading zero (except "0" itself),
// each 0 to 9999. Compared part by part.
struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    static std::optional<SemanticVersion> parse(std::string_view text);
    friend auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;
};

class AccessObservation {
public:
    static constexpr std::string_view schemaVersion = "vantle.access-observation.v1";
    static constexpr std::string_view signatureProfile = "P256-SHA256-P1363-v1";
    static constexpr std::int64_t lifetimeSeconds = 600;
    static constexpr std::int64_t maximumFutureSkewSeconds = 60;
    static constexpr std::string_view signingDomain = "vantle.access-observation.v1|signature|";
    // 9999-12-31T23:50:00Z: observedAt stays below it, so expiresAt is a date every reader can show.
    static constexpr std::int64_t observedAtLimit = 253402300200;
    static constexpr std::int64_t maximumDocumentBytes = 65536;
    static constexpr std::int64_t maximumRequestBytes = 262144;

    // Builds and signs an observation of this device (`observingDevice`), which must be the
    // request's recipient: its key id must equal `recipientDeviceId`, else wrongDevice. An
    // observedAt at or past the limit, a nonce other than 32 bytes or any field of the wrong shape
    // is invalidDocument.
    static AccessObservation build(AccessObservationEvent eventType, std::string groupId, std::string requestId, std::string requestDigest,
                                   std::string requesterDeviceId, std::string recipientDeviceId, const DeviceIdentity& observingDevice,
                                   std::string appInstanceId, std::string appVersion, std::int64_t observedAt, ByteView nonce);

    // "sha256:" and the lowercase hex SHA-256 of a request document as received. The bytes must be
    // canonical strict JSON (at most 262144 bytes; StrictJSONError otherwise) of an object
    // (invalidDocument otherwise).
    static std::string requestDigest(ByteView canonicalRequest);

    // A new id for one run of the app: "appinst_" and the 32 lower-case hex digits of a fresh
    // random UUID.
    static std::string newAppInstanceId();

    // Reads the travelling form: canonical strict JSON of at most 65536 bytes (StrictJSONError
    // otherwise), exactly the 18 keys and a document of the right shape (invalidDocument).
    static AccessObservation decodeCanonical(ByteView bytes);

    // The canonical JSON of the full document, the form that travels.
    Bytes canonicalData() const;
    // Whether `key` is the observing device's and verifies the signature. Never throws.
    bool verifies(const DevicePublicKey& key) const noexcept;

    const std::string& appInstanceId() const noexcept { return appInstanceId_; }
    const std::string& appVersion() const noexcept { return appVersion_; }
    AccessObservationEvent eventType() const noexcept { return eventType_; }
    std::int64_t expiresAt() const noexcept { return expiresAt_; }
    const std::string& groupId() const noexcept { return groupId_; }
    const Bytes& nonce() const noexcept { return nonce_; }
    const std::string& observationId() const noexcept { return observationId_; }
    std::int64_t observedAt() const noexcept { return observedAt_; }
    const std::string& observingDeviceKeyId() const noexcept { return observingDeviceKeyId_; }
    const std::string& recipientDeviceId() const noexcept { return recipientDeviceId_; }
    const std::string& requestDigestText() const noexcept { return requestDigest_; }
    const std::string& requestId() const noexcept { return requestId_; }
    const std::string& requesterDeviceId() const noexcept { return requesterDeviceId_; }
    std::int64_t sequence() const noexcept { return sequence_; }
    const Bytes& signature() const noexcept { return signature_; }
    const std::string& signingKeyId() const noexcept { return signingKeyId_; }

    friend bool operator==(const AccessObservation&, const AccessObservation&) = default;

private:
    AccessObservation() = default;
    // The id derived from the document's identity fields ("aobs_" + 32 hex digits).
    std::string derivedObservationId() const;
    // The signing domain followed by the canonical document without its signature.
    Bytes signedMessage() const;
    // Throws invalidDocument at the first shape rule the document breaks.
    void checkShape() const;

    std::string appInstanceId_;
    std::string appVersion_;
    AccessObservationEvent eventType_ = AccessObservationEvent::requestFetched;
    std::int64_t expiresAt_ = 0;
    std::string groupId_;
    Bytes nonce_;
    std::string observationId_;
    std::int64_t observedAt_ = 0;
    std::string observingDeviceKeyId_;
    std::string recipientDeviceId_;
    std::string requestDigest_;
    std::string requestId_;
    std::string requesterDeviceId_;
    std::int64_t sequence_ = 0;
    Bytes signature_;
    std::string signingKeyId_;
};

struct AccessObservationResult {
    enum class Case { accepted, duplicate };
    Case kind;
    AccessObservationEvent event;
    friend bool operator==(const AccessObservationResult&, const AccessObservationResult&) = default;
};

// The requester's guard for the observations of one request: the fetch must come first, then the
// presentation from the same app instance; byte-identical replays are reported as duplicates. A
// refused document leaves the ledger as it was. A value: callers that share one serialise consume.
class AccessObservationLedger {
public:
    // Throws invalidDocument for an expected value of the wrong shape, an observing key whose id
    // is not the recipient's, or a minimum version that does not read.
    AccessObservationLedger(std::string expectedGroupId, std::string expectedRequestId, std::string expectedRequestDigest,
                            std::string expectedRequesterDeviceId, std::string expectedRecipientDeviceId,
                            DevicePublicKey observingPublicKey, std::string_view minimumAppVersion);

    // Checks one received document against the ledger at `now` (Unix seconds) and records it.
    AccessObservationResult consume(ByteView document, std::int64_t now);

    std::int64_t highestAcceptedSequence() const noexcept { return highestAcceptedSequence_; }
    const std::optional<std::string>& pinnedAppInstanceId() const noexcept { return pinnedAppInstanceId_; }

private:
    std::int64_t highestAcceptedSequence_ = 0;
    std::optional<std::string> pinnedAppInstanceId_;
    std::string expectedGroupId_;
    std::string expectedRequestId_;
    std::string expectedRequestDigest_;
    std::string expectedRequesterDeviceId_;
    std::string expectedRecipientDeviceId_;
    DevicePublicKey observingPublicKey_;
    SemanticVersion minimumAppVersion_;
    std::map<std::string, Bytes> acceptedDocuments_;
};

}  // namespace vantle
