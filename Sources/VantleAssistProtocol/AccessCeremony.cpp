/*
 * Builds and signs access requests, answers them with signed grants, and verifies both. Signer and
 * verifier rebuild the same bytes through the shared payload functions, so a change in field order
 * or prefix on one side invalidates signatures from the other. Each kind of payload has its own
 * prefix, which keeps a signature made for one from passing as another. A grant is signed over the
 * id and nonce of its request and therefore verifies only against that request.
 */
#include "VantleAssistProtocol/AccessCeremony.h"

#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleAssistProtocol/PeerPayload.h"
#include "VantleAssistProtocol/AssistProtocolError.h"
#include "VantlePlatform/Crypto/Base64.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace vantle {

namespace accessceremony_detail {

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
// Two days, 2 × 86400.
constexpr std::int64_t responseWindowWholeSeconds = 172800;

// date + seconds, or nothing when the clock cannot hold the result.
std::optional<BridgeDate> adding(BridgeDate date, std::int64_t seconds) noexcept {
    std::int64_t nanoseconds = 0;
    std::int64_t sum = 0;
    // Both steps can overflow: 64-bit nanoseconds reach about 292 years, so 106751 days still fit
    // in the product and 106752 do not. The sum can also overflow for a smaller span when the date
    // is already late.
    if (__builtin_mul_overflow(seconds, nanosecondsPerSecond, &nanoseconds)) return std::nullopt;
    if (__builtin_add_overflow(date.time_since_epoch().count(), nanoseconds, &sum)) return std::nullopt;
    return BridgeDate(BridgeDate::duration(sum));
}

// substr clips at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A missing signature counts as a failed one.
bool checks(const DevicePublicKey& key, const std::optional<Bytes>& signature, const Bytes& payload) {
    return signature && key.isValidSignature(*signature, payload);
}

}  // namespace accessceremony_detail
using namespace accessceremony_detail;

// A deadline past the clock's end becomes the latest date it can hold.
BridgeDate AccessRequest::respondBy() const noexcept {
    if (auto end = adding(createdAt, responseWindowWholeSeconds)) return *end;
    return BridgeDate::max();
}

bool AccessRequest::isAwaitingResponse(BridgeDate now) const noexcept {
    // now - createdAt < window, computed without overflow at the clock's edges.
    const auto elapsed = PeerPayload::nanosecondsBetween(createdAt, now);
    // Without a representable span the two dates lie too far apart for the window to matter, and
    // only their order decides: far before creation is still awaiting, far after is not.
    if (!elapsed) return now < createdAt;
    // The end is exclusive: at exactly 172800 seconds after creation the request has lapsed, one
    // nanosecond earlier it has not.
    return *elapsed < responseWindowWholeSeconds * nanosecondsPerSecond;
}

std::string AccessRequest::digest(std::string_view text) { return PeerPayload::digest(text); }

// Covers the ids, the SSH key and the nonce only. The port is bound by rendezvousSigningPayload,
// and the display name, reason, days and creation time by authorizationSigningPayload.
Bytes AccessRequest::signingPayload(std::string_view id, std::string_view groupId, std::string_view requesterKeyId,
                                    std::string_view sshPublicKey, ByteView nonce) {
    return PeerPayload::Separated("quillmark.access-request.v1|")
        .text(id)
        .text(groupId)
        .text(requesterKeyId)
        .text(sshPublicKey)
        .finish(nonce);
}

Bytes AccessRequest::rendezvousSigningPayload(std::string_view id, std::string_view groupId, std::string_view requesterKeyId,
                                              std::int64_t rendezvousPort, ByteView nonce) {
    return PeerPayload::Separated("quillmark.access-request-rendezvous.v1|")
        .text(id)
        .text(groupId)
        .text(requesterKeyId)
        .integer(rendezvousPort)
        .finish(nonce);
}

// The display name, SSH key and reason enter as digests, whereas signingPayload takes the SSH key
// itself. A new request field that the granter relies on has to be added here to be covered by a
// signature.
Bytes AccessRequest::authorizationSigningPayload(std::string_view id, std::string_view groupId, std::string_view requesterKeyId,
                                                 std::string_view requesterDisplayName, std::string_view sshPublicKey,
                                                 std::string_view reason, std::int64_t requestedDays, BridgeDate createdAt,
                                                 ByteView nonce) {
    return PeerPayload::Separated("quillmark.access-request-authorization.v1|")
        .text(id)
        .text(groupId)
        .text(requesterKeyId)
        .text(digest(requesterDisplayName))
        .text(digest(sshPublicKey))
        .text(digest(reason))
        .integer(requestedDays)
        .date(createdAt)
        .finish(nonce);
}

bool AccessRequest::verifySignature() const noexcept {
    try {
        const std::string keyId = requesterKeyId();
        if (!requesterPublicKey.isValidSignature(signature, signingPayload(id, groupId, keyId, sshPublicKey, nonce))) return false;
        // Port and rendezvous signature come together or not at all; either one alone fails.
        if (!rendezvousPort) {
            if (rendezvousSignature) return false;
        } else if (!checks(requesterPublicKey, rendezvousSignature, rendezvousSigningPayload(id, groupId, keyId, *rendezvousPort, nonce))) {
            return false;
        }
        // The authorization signature may be absent only when the id lacks the prefix. The id is
        // covered by the signature checked first, so dropping the prefix from a signed request
        // does not avoid this check.
        if (!authorizationSignature && !startsWith(id, authorizationIDPrefix)) return true;
        return checks(
            requesterPublicKey, authorizationSignature,
            authorizationSigningPayload(id, groupId, keyId, requesterDisplayName, sshPublicKey, reason, requestedDays, createdAt, nonce));
    } catch (...) {
        // Building a payload can throw, and an exception leaving a noexcept function would end the
        // process, so it counts as not verified.
        return false;
    }
}

// The expiry is exclusive, and the signature is not looked at: verify has to be called separately.
bool AccessGrant::isActive(BridgeDate now) const noexcept { return approved && now < expiresAt; }

Bytes AccessGrant::signingPayload(PayloadForm form, std::string_view requestId, bool approved, BridgeDate expiresAt,
                                  const std::optional<std::string>& sshHost, std::optional<std::int64_t> sshPort,
                                  const std::optional<std::string>& sshUser, const std::optional<std::string>& tunnelPublicKey,
                                  const std::optional<std::string>& localUser, const std::optional<std::string>& hostPublicKey,
                                  ByteView nonce) {
    PeerPayload::Separated payload("quillmark.access-grant.v1|");
    payload.text(requestId)
        .flag(approved)
        .date(expiresAt)
        .optionalText(sshHost)
        .optionalInteger(sshPort)
        .optionalText(sshUser)
        .optionalText(tunnelPublicKey);
    // The forms nest: oldest has neither of the last two fields, withoutHostKey adds localUser,
    // and current adds hostPublicKey as well. Even an absent optional field is passed to the
    // payload in the forms that include it.
    if (form != PayloadForm::oldest) payload.optionalText(localUser);
    if (form == PayloadForm::current) payload.optionalText(hostPublicKey);
    return payload.finish(nonce);
}

// Proves that the holder of granterPublicKey signed this answer to this request. Whether that key
// may grant anything is left to the caller, and a verified grant can still be a denial or expired.
bool AccessGrant::verify(const AccessRequest& request) const noexcept {
    if (requestId != request.id) return false;
    try {
        const auto signs = [&](PayloadForm form) {
            return granterPublicKey.isValidSignature(signature,
                                                     signingPayload(form, request.id, approved, expiresAt, sshHost, sshPort, sshUser,
                                                                    tunnelPublicKey, localUser, hostPublicKey, request.nonce));
        };
        if (signs(PayloadForm::current)) return true;
        // A shorter form is tried only when the fields it omits are absent, otherwise an unsigned
        // value would be accepted. A grant with localUser but no host key may pass as current or
        // withoutHostKey, never as oldest.
        if (hostPublicKey) return false;
        if (signs(PayloadForm::withoutHostKey)) return true;
        if (localUser) return false;
        return signs(PayloadForm::oldest);
    } catch (...) {
        return false;
    }
}

namespace AccessCeremony {

// The payloads are built from the request's own fields, so each field must have its final value
// before the signing starts; changing one afterwards breaks verifySignature.
AccessRequest buildRequest(std::string_view groupId, const DeviceIdentity& requester, std::string_view requesterDisplayName,
                           std::string_view sshPublicKey, std::string_view reason, std::int64_t requestedDays, std::string_view id,
                           std::optional<Bytes> nonce, BridgeDate createdAt, std::optional<std::int64_t> rendezvousPort) {
    AccessRequest request;
    // 0 or a negative count becomes 1 day.
    request.requestedDays = std::clamp<std::int64_t>(requestedDays, 1, maxRepresentableDays);
    // The prefix is added once and not doubled. It makes verifySignature insist on the
    // authorization signature made below.
    request.id = startsWith(id, AccessRequest::authorizationIDPrefix) ? std::string(id)
                                                                      : std::string(AccessRequest::authorizationIDPrefix) + std::string(id);
    request.nonce = nonce ? std::move(*nonce) : AuthCeremony::randomNonce();
    request.requesterPublicKey = requester.publicKey();
    request.groupId = std::string(groupId);
    request.requesterDisplayName = std::string(requesterDisplayName);
    request.sshPublicKey = std::string(sshPublicKey);
    request.reason = std::string(reason);
    request.createdAt = createdAt;
    request.rendezvousPort = rendezvousPort;

    const std::string keyId = request.requesterKeyId();
    request.authorizationSignature = requester.sign(
        AccessRequest::authorizationSigningPayload(request.id, request.groupId, keyId, request.requesterDisplayName, request.sshPublicKey,
                                                   request.reason, request.requestedDays, request.createdAt, request.nonce));
    if (rendezvousPort) {
        request.rendezvousSignature =
            requester.sign(AccessRequest::rendezvousSigningPayload(request.id, request.groupId, keyId, *rendezvousPort, request.nonce));
    }
    request.signature =
        requester.sign(AccessRequest::signingPayload(request.id, request.groupId, keyId, request.sshPublicKey, request.nonce));
    return request;
}

// Checks the response window but not the request's signatures, so verifySignature belongs before
// this call. The code relies on refuse not returning, since the overflow checks are followed
// directly by use of the result.
AccessGrant grant(const AccessRequest& request, bool approved, const DeviceIdentity& granter, std::string_view granterDisplayName,
                  AccessGrantConnection connection, std::optional<BridgeDate> expiresAt, BridgeDate now) {
    if (!request.isAwaitingResponse(now)) AssistProtocolError::refuse(std::string(expiredRequestMessage));

    AccessGrant grant;
    if (approved) {
        // A given expiry is taken as it is; otherwise the requested days count from now, not from
        // the request's creation: 3 days end 259200 seconds after now.
        if (expiresAt) {
            grant.expiresAt = *expiresAt;
        } else {
            std::int64_t seconds = 0;
            // The clamp in buildRequest does not cover requests filled in some other way, so the
            // count may be too large here. This catches overflow in seconds, and adding catches it
            // in nanoseconds.
            if (__builtin_mul_overflow(request.requestedDays, secondsPerDay, &seconds)) {
                AssistProtocolError::refuse(std::string(unrepresentableDaysMessage));
            }
            const auto end = adding(now, seconds);
            if (!end) AssistProtocolError::refuse(std::string(unrepresentableDaysMessage));
            grant.expiresAt = *end;
        }
        grant.sshHost = std::move(connection.sshHost);
        grant.sshPort = connection.sshPort;
        grant.sshUser = std::move(connection.sshUser);
        grant.tunnelPublicKey = std::move(connection.tunnelPublicKey);
        grant.localUser = std::move(connection.localUser);
        grant.hostPublicKey = std::move(connection.hostPublicKey);
    } else {
        // A denial expires at once and leaves the connection fields unset, so the details passed
        // in are not disclosed.
        grant.expiresAt = now;
    }
    // Signed after the branches above have settled expiry and connection, in the form that verify
    // tries first.
    grant.signature = granter.sign(AccessGrant::signingPayload(AccessGrant::PayloadForm::current, request.id, approved, grant.expiresAt,
                                                               grant.sshHost, grant.sshPort, grant.sshUser, grant.tunnelPublicKey,
                                                               grant.localUser, grant.hostPublicKey, request.nonce));
    grant.requestId = request.id;
    grant.approved = approved;
    grant.granterDisplayName = std::string(granterDisplayName);
    grant.granterPublicKey = granter.publicKey();
    grant.completedAt = now;
    return grant;
}

}  // namespace AccessCeremony

}  // namespace vantle
