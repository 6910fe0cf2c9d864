/*
 * Builds, encodes, decodes and verifies signed observations, and tracks which ones a requester has
 * accepted. One set of identity fields feeds the observation id, the signed message and the
 * travelling document, so a change to that set changes all three. Building and decoding both end
 * in the same shape check. The ledger decodes a document, compares it with the expected request,
 * checks version, time and signature, and only then consults and updates its own state.
 */
#include "VantleRelayProtocol/AccessObservation.h"

#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Crypto/Base64.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace vantle {

namespace {
namespace observation_rules {

using Case = AccessObservationError::Case;

// Marked noreturn, so callers can go on to use a value right after the check that refuses its
// absence.
[[noreturn]] void refuse(Case c) { throw AccessObservationError(c); }

constexpr std::size_t nonceBytes = 32;
constexpr std::size_t signatureBytes = 64;
constexpr int largestVersionPart = 9999;

// True for empty text; hasPrefixAndHex rules that out by fixing the length first.
bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The length is exact: a device key id is 7 + 32 = 39 characters and a request digest 7 + 64 = 71.
// Uppercase hex is refused, so each value has one spelling and can be compared as plain text.
bool hasPrefixAndHex(std::string_view text, std::string_view prefix, std::size_t digits) {
    return text.size() == prefix.size() + digits && text.starts_with(prefix) && isLowerHex(text.substr(prefix.size()));
}

bool validIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '-';
    });
}

bool validDeviceKeyId(std::string_view text) { return hasPrefixAndHex(text, "devkey_", 32); }
bool validAppInstanceId(std::string_view text) { return hasPrefixAndHex(text, "appinst_", 32); }
bool validRequestDigest(std::string_view text) { return hasPrefixAndHex(text, "sha256:", 64); }

// The 18 keys of the travelling form, in canonical order.
constexpr std::array<std::string_view, 18> documentKeys{
    "appInstanceId",     "appVersion",       "eventType",
    "expiresAt",         "groupId",          "nonce",
    "observationId",     "observedAt",       "observingDeviceKeyId",
    "recipientDeviceId", "requestDigest",    "requestId",
    "requesterDeviceId", "schemaVersion",    "sequence",
    "signature",         "signatureProfile", "signingKeyId",
};

// decodeCanonical confirms that every key is present before it reads members through this.
const StrictJSONValue& member(const StrictJSONObject& object, std::string_view key) { return object.at(key); }

std::string textMember(const StrictJSONObject& object, std::string_view key) {
    const StrictJSONText* text = member(object, key).string();
    if (!text) refuse(Case::invalidDocument);
    return text->str();
}

std::int64_t integerMember(const StrictJSONObject& object, std::string_view key) {
    auto value = member(object, key).integer();
    if (!value) refuse(Case::invalidDocument);
    return *value;
}

// Passes the expected byte count to the decoder; checkShape tests the lengths of the nonce and
// signature itself as well.
Bytes base64Member(const StrictJSONObject& object, std::string_view key, std::size_t count) {
    auto bytes = Base64URL::decode(textMember(object, key), count);
    if (!bytes) refuse(Case::invalidDocument);
    return std::move(*bytes);
}

}  // namespace observation_rules
}  // namespace

using namespace observation_rules;

AccessObservationError::AccessObservationError(Case c) : CaseError(c, std::string(sentence(c))) {}

std::string_view AccessObservationError::sentence(Case c) noexcept {
    switch (c) {
    case Case::invalidDocument: return "The access observation is malformed or uses an unknown profile";
    case Case::scopeMismatch: return "The access observation targets a different request or app instance";
    case Case::wrongDevice: return "The access observation was not signed by the expected recipient device";
    case Case::invalidSignature: return "The access observation signature is invalid";
    case Case::expired: return "The access observation has expired";
    case Case::futureDated: return "The access observation is too far in the future";
    case Case::appVersionDowngrade: return "The access observation came from an unsupported older app";
    case Case::outOfOrder: return "The access observation is replayed or out of order";
    case Case::conflictingDuplicate: return "The access observation ID was reused for different bytes";
    }
    // Reached only for a value outside the enumerators; it gets the invalidDocument sentence.
    return "The access observation is malformed or uses an unknown profile";
}

// Walks the text from dot to dot: "1.20.3" gives 1, 20 and 3. "1.2" ends with two parts and is
// refused after the loop, while "1.2." is refused for its empty last part.
std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    std::array<int, 3> parts{};
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (index == parts.size() || part.empty() || part.size() > 4) return std::nullopt;
        if (part.size() > 1 && part.front() == '0') return std::nullopt;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        int value = 0;
        // The result needs no check, since the part is known to be one to four digits.
        std::from_chars(part.data(), part.data() + part.size(), value);
        if (value > largestVersionPart) return std::nullopt;
        parts[index++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (index != parts.size()) return std::nullopt;
    return SemanticVersion{parts[0], parts[1], parts[2]};
}

namespace {
namespace observation_rules {

// The 16 identity keys of an observation; the unsigned and full objects add the id and signature.
StrictJSONObject identityObject(const AccessObservation& o) {
    // Leaves out the id and the signature because the id is a hash of this object and the
    // signature covers that id. The nonce goes in as base64url text, and the schema version and
    // signature profile come from constants, not from members.
    StrictJSONObject object;
    object.insert_or_assign("appInstanceId", o.appInstanceId());
    object.insert_or_assign("appVersion", o.appVersion());
    object.insert_or_assign("eventType", rawValue(o.eventType()));
    object.insert_or_assign("expiresAt", o.expiresAt());
    object.insert_or_assign("groupId", o.groupId());
    object.insert_or_assign("nonce", Base64URL::encode(o.nonce()));
    object.insert_or_assign("observedAt", o.observedAt());
    object.insert_or_assign("observingDeviceKeyId", o.observingDeviceKeyId());
    object.insert_or_assign("recipientDeviceId", o.recipientDeviceId());
    object.insert_or_assign("requestDigest", o.requestDigestText());
    object.insert_or_assign("requestId", o.requestId());
    object.insert_or_assign("requesterDeviceId", o.requesterDeviceId());
    object.insert_or_assign("schemaVersion", AccessObservation::schemaVersion);
    object.insert_or_assign("sequence", o.sequence());
    object.insert_or_assign("signatureProfile", AccessObservation::signatureProfile);
    object.insert_or_assign("signingKeyId", o.signingKeyId());
    return object;
}

}  // namespace observation_rules
}  // namespace

// Uses the first 16 of the 32 digest bytes, which gives 32 hex digits and an id of 37 characters
// with its prefix.
std::string AccessObservation::derivedObservationId() const {
    const Sha256Digest digest = Sha256::hash(StrictJSONValue(identityObject(*this)).canonicalData());
    return "aobs_" + Hex::encode(ByteView(digest.data(), 16));
}

Bytes AccessObservation::signedMessage() const {
    StrictJSONObject unsignedObject = identityObject(*this);
    // The signature covers the id too, so observationId_ must be set before this is called.
    unsignedObject.insert_or_assign("observationId", observationId_);
    Bytes message = bytesOf(signingDomain);
    const Bytes canonical = StrictJSONValue(std::move(unsignedObject)).canonicalData();
    message.insert(message.end(), canonical.begin(), canonical.end());
    return message;
}

Bytes AccessObservation::canonicalData() const {
    StrictJSONObject full = identityObject(*this);
    full.insert_or_assign("observationId", observationId_);
    full.insert_or_assign("signature", Base64URL::encode(signature_));
    return StrictJSONValue(std::move(full)).canonicalData();
}

void AccessObservation::checkShape() const {
    // The order matters: observedAt_ is held below its limit before the lifetime is added to it,
    // so the sum cannot overflow. An observedAt of 1000 requires an expiresAt of exactly 1600. The
    // observing device, the signing key and the recipient must all be the same id, and the
    // requester a different one.
    const bool valid = validIdentifier(groupId_) && validIdentifier(requestId_) && validDeviceKeyId(requesterDeviceId_) &&
                       validDeviceKeyId(recipientDeviceId_) && requesterDeviceId_ != recipientDeviceId_ &&
                       observingDeviceKeyId_ == recipientDeviceId_ && signingKeyId_ == observingDeviceKeyId_ &&
                       validAppInstanceId(appInstanceId_) && SemanticVersion::parse(appVersion_) && validRequestDigest(requestDigest_) &&
                       nonce_.size() == nonceBytes && signature_.size() == signatureBytes && sequence_ == sequenceOf(eventType_) &&
                       observedAt_ < observedAtLimit && expiresAt_ == observedAt_ + lifetimeSeconds;
    // Recomputes the id from the fields, so a document whose fields were changed without a new id
    // is refused even before its signature is looked at.
    if (!valid || observationId_ != derivedObservationId()) refuse(Case::invalidDocument);
}

AccessObservation AccessObservation::build(AccessObservationEvent eventType, std::string groupId, std::string requestId,
                                           std::string requestDigest, std::string requesterDeviceId, std::string recipientDeviceId,
                                           const DeviceIdentity& observingDevice, std::string appInstanceId, std::string appVersion,
                                           std::int64_t observedAt, ByteView nonce) {
    // Tested here, ahead of checkShape, because the expiry is computed from observedAt below.
    if (observedAt >= observedAtLimit || nonce.size() != nonceBytes) refuse(Case::invalidDocument);
    const std::string keyId = observingDevice.publicKey().keyID();
    if (keyId != recipientDeviceId) refuse(Case::wrongDevice);
    AccessObservation o;
    o.appInstanceId_ = std::move(appInstanceId);
    o.appVersion_ = std::move(appVersion);
    o.eventType_ = eventType;
    o.expiresAt_ = observedAt + lifetimeSeconds;
    o.groupId_ = std::move(groupId);
    o.nonce_.assign(nonce.begin(), nonce.end());
    o.observedAt_ = observedAt;
    o.observingDeviceKeyId_ = keyId;
    o.recipientDeviceId_ = std::move(recipientDeviceId);
    o.requestDigest_ = std::move(requestDigest);
    o.requestId_ = std::move(requestId);
    o.requesterDeviceId_ = std::move(requesterDeviceId);
    o.sequence_ = sequenceOf(eventType);
    o.signingKeyId_ = keyId;
    // The id comes first, then the signature over it, then the shape check, which needs both.
    // Badly shaped caller fields are therefore found only after signing, but no object is returned
    // for them.
    o.observationId_ = o.derivedObservationId();
    o.signature_ = observingDevice.sign(o.signedMessage());
    o.checkShape();
    return o;
}

std::string AccessObservation::newAppInstanceId() { return "appinst_" + Uuid::randomDigits(); }

std::string AccessObservation::requestDigest(ByteView canonicalRequest) {
    // Parsed only to prove that the bytes are canonical and hold an object; the digest is taken
    // over the received bytes themselves.
    const StrictJSONValue value = StrictJSONValue::parseCanonical(canonicalRequest, maximumRequestBytes);
    if (!value.object()) refuse(Case::invalidDocument);
    const Sha256Digest digest = Sha256::hash(canonicalRequest);
    return "sha256:" + Hex::encode(ByteView(digest.data(), digest.size()));
}

AccessObservation AccessObservation::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = StrictJSONValue::parseCanonical(bytes, maximumDocumentBytes);
    const StrictJSONObject* object = value.object();
    // Exactly 18 members, together with the presence of each of the 18 different keys below,
    // leaves no room for an unknown key.
    if (!object || object->size() != documentKeys.size()) refuse(Case::invalidDocument);
    for (std::string_view key : documentKeys) {
        if (!object->contains(key)) refuse(Case::invalidDocument);
    }
    // These two values are not kept in the object. Later encodings write the constants, so any
    // other value has to be refused here.
    if (textMember(*object, "schemaVersion") != schemaVersion || textMember(*object, "signatureProfile") != signatureProfile) {
        refuse(Case::invalidDocument);
    }
    const auto event = fromRawValue<AccessObservationEvent>(textMember(*object, "eventType"));
    if (!event) refuse(Case::invalidDocument);
    AccessObservation o;
    o.eventType_ = *event;
    o.expiresAt_ = integerMember(*object, "expiresAt");
    o.observedAt_ = integerMember(*object, "observedAt");
    o.sequence_ = integerMember(*object, "sequence");
    o.appInstanceId_ = textMember(*object, "appInstanceId");
    o.appVersion_ = textMember(*object, "appVersion");
    o.groupId_ = textMember(*object, "groupId");
    o.observationId_ = textMember(*object, "observationId");
    o.observingDeviceKeyId_ = textMember(*object, "observingDeviceKeyId");
    o.recipientDeviceId_ = textMember(*object, "recipientDeviceId");
    o.requestDigest_ = textMember(*object, "requestDigest");
    o.requestId_ = textMember(*object, "requestId");
    o.requesterDeviceId_ = textMember(*object, "requesterDeviceId");
    o.signingKeyId_ = textMember(*object, "signingKeyId");
    o.nonce_ = base64Member(*object, "nonce", nonceBytes);
    o.signature_ = base64Member(*object, "signature", signatureBytes);
    // Ties the sequence, expiry and id as sent to the other fields. The signature is tested only
    // for its length here; verifies does the cryptographic check.
    o.checkShape();
    return o;
}

bool AccessObservation::verifies(const DevicePublicKey& key) const noexcept {
    try {
        // Compares the key id first, so a key of another device is turned down without a signature
        // check. The message is rebuilt from the members, not taken from received bytes.
        return key.keyID() == observingDeviceKeyId_ && signature_.size() == signatureBytes &&
               key.isValidSignature(signature_, signedMessage());
    } catch (...) {
        return false;
    }
}

AccessObservationLedger::AccessObservationLedger(std::string expectedGroupId, std::string expectedRequestId,
                                                 std::string expectedRequestDigest, std::string expectedRequesterDeviceId,
                                                 std::string expectedRecipientDeviceId, DevicePublicKey observingPublicKey,
                                                 std::string_view minimumAppVersion)
    : expectedGroupId_(std::move(expectedGroupId)), expectedRequestId_(std::move(expectedRequestId)),
      expectedRequestDigest_(std::move(expectedRequestDigest)), expectedRequesterDeviceId_(std::move(expectedRequesterDeviceId)),
      expectedRecipientDeviceId_(std::move(expectedRecipientDeviceId)), observingPublicKey_(std::move(observingPublicKey)) {
    const auto minimum = SemanticVersion::parse(minimumAppVersion);
    // The observing key has to belong to the expected recipient, so consume can verify every
    // document against this one key.
    if (!validIdentifier(expectedGroupId_) || !validIdentifier(expectedRequestId_) || !validRequestDigest(expectedRequestDigest_) ||
        !validDeviceKeyId(expectedRequesterDeviceId_) || !validDeviceKeyId(expectedRecipientDeviceId_) ||
        observingPublicKey_.keyID() != expectedRecipientDeviceId_ || !minimum) {
        refuse(Case::invalidDocument);
    }
    minimumAppVersion_ = *minimum;
}

// All refusals come before the first change to a member, which is what keeps a refused document
// from altering the ledger.
AccessObservationResult AccessObservationLedger::consume(ByteView document, std::int64_t now) {
    const AccessObservation o = AccessObservation::decodeCanonical(document);
    if (o.groupId() != expectedGroupId_ || o.requestId() != expectedRequestId_ || o.requestDigestText() != expectedRequestDigest_ ||
        o.requesterDeviceId() != expectedRequesterDeviceId_ || o.recipientDeviceId() != expectedRecipientDeviceId_) {
        refuse(Case::scopeMismatch);
    }
    // The parse cannot come back empty, because decoding has already run checkShape on this
    // version.
    if (*SemanticVersion::parse(o.appVersion()) < minimumAppVersion_) refuse(Case::appVersionDowngrade);
    // Wide arithmetic: observedAt has no lower bound, so observedAt - 60 could wrap in 64 bits.
    if (static_cast<__int128>(now) < static_cast<__int128>(o.observedAt()) - AccessObservation::maximumFutureSkewSeconds) {
        refuse(Case::futureDated);
    }
    // The expiry second itself is too late: with an expiresAt of 1600, 1599 passes and 1600 does
    // not. As this precedes the duplicate lookup, a replay after expiry is reported as expired,
    // not as a duplicate.
    if (now >= o.expiresAt()) refuse(Case::expired);
    // Comes before the ledger's records are consulted, so an unsigned or forged document cannot
    // learn or affect what was accepted.
    if (!o.verifies(observingPublicKey_)) refuse(Case::invalidSignature);
    // Looked up before the sequence check, since a replay of an accepted document would otherwise
    // fail there as out of order.
    if (auto found = acceptedDocuments_.find(o.observationId()); found != acceptedDocuments_.end()) {
        if (std::equal(found->second.begin(), found->second.end(), document.begin(), document.end())) {
            return {AccessObservationResult::Case::duplicate, o.eventType()};
        }
        refuse(Case::conflictingDuplicate);
    }
    if (pinnedAppInstanceId_ && *pinnedAppInstanceId_ != o.appInstanceId()) refuse(Case::scopeMismatch);
    // Starts at 0, so only sequence 1 is accepted first and then 2. After that it would need a 3,
    // which no event has, so only duplicates still succeed. A second fetch with a fresh nonce has
    // a new id and is refused here.
    if (o.sequence() != highestAcceptedSequence_ + 1) refuse(Case::outOfOrder);
    // Set by the accepted fetch; the presentation must then name the same app instance.
    if (!pinnedAppInstanceId_) pinnedAppInstanceId_ = o.appInstanceId();
    highestAcceptedSequence_ = o.sequence();
    // Keeps the full bytes because the duplicate test compares them whole. The sequence rule
    // limits the map to two entries.
    acceptedDocuments_.insert_or_assign(o.observationId(), Bytes(document.begin(), document.end()));
    return {AccessObservationResult::Case::accepted, o.eventType()};
}

}  // namespace vantle
