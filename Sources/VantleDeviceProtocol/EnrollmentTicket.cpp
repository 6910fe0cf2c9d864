/*
 * Creates enrollment tickets, checks their fields, and tests a pairing code or a revealed nonce
 * against them. The ticket stores neither secret: its id is a lookup key derived from the code,
 * and the nonce appears only as a SHA-256 commitment. make fills in a ticket without checking it,
 * so validate is a separate step. The authentication words come last, once the creator's nonce has
 * been revealed and matches the commitment.
 */
#include "VantleDeviceProtocol/EnrollmentTicket.h"

#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <algorithm>

namespace vantle {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

EnrollmentTicket EnrollmentTicket::make(std::string_view pairingCode, Details details, const DeviceIdentity& creator, Bytes pairingNonce,
                                        BridgeDate createdAt, std::chrono::duration<double> ttl) {
    EnrollmentTicket ticket;
    // The lookup key depends on createdAt as well as the code, so accepts must derive it from the
    // ticket's stored time, not from the current one.
    ticket.id = OneTimeCode::lookupKey(pairingCode, createdAt);
    ticket.groupId = std::move(details.groupId);
    ticket.groupDisplayName = std::move(details.groupDisplayName);
    ticket.project = std::move(details.project);
    ticket.inviteeDisplayName = std::move(details.inviteeDisplayName);
    ticket.inviteeRole = std::string(rawValue(details.inviteeRole));
    ticket.enrollmentPurpose = details.enrollmentPurpose;
    ticket.profile = std::move(details.profile);
    ticket.creatorDisplayName = std::move(details.creatorDisplayName);
    ticket.creatorPublicKey = creator.publicKey();
    // Only the hash is kept, so the creator has to hold on to the nonce itself to reveal it later.
    ticket.pairingNonceCommitment = commitment(pairingNonce);
    ticket.createdAt = createdAt;
    // A ttl of zero or less still yields a ticket here; validate then refuses it, as expiresAt
    // must be later than createdAt.
    ticket.expiresAt = createdAt + std::chrono::duration_cast<BridgeDate::duration>(ttl);
    return ticket;
}

// Stops at the first rule broken, throwing that rule's sentence. Neither the creator's key nor the
// current time is looked at: a malformed key surfaces when its point is used, and expiry is left
// to isExpired.
void EnrollmentTicket::validate() const {
    if (schemaVersion != schemaVersionLabel) DeviceProtocolError::refuse("Unsupported enrollment ticket schema");
    // Exactly 64 hex digits, in either case, whereas the nonce commitment must be lowercase.
    if (id.size() != 64 || !std::all_of(id.begin(), id.end(), isHexDigit))
        DeviceProtocolError::refuse("The enrollment ticket id is invalid");
    // The project may be absent but not malformed, and the role is kept as text, so it is checked
    // here to be a known raw name.
    if (!AgentGrammar::isIdentifier(groupId, 128) || (project && !AgentGrammar::isIdentifier(*project, 128)) ||
        !AgentGrammar::isDisplayText(groupDisplayName, 100) || !AgentGrammar::isDisplayText(inviteeDisplayName, 100) ||
        !fromRawValue<PartyRole>(inviteeRole)) {
        DeviceProtocolError::refuse("The enrollment ticket metadata is invalid");
    }
    if (!(expiresAt > createdAt)) DeviceProtocolError::refuse("The enrollment ticket expiry is invalid");
    // decision DOC-09: a ticket that carries its nonce in the clear is an older version's.
    if (!Hex::isLowerDigest(pairingNonceCommitment)) DeviceProtocolError::refuse(std::string(olderInviteSentence));
}

// The expiry instant itself counts as expired: a ticket running out at 10:00:00 is refused at
// 10:00:00 and accepted up to just before.
bool EnrollmentTicket::isExpired(BridgeDate now) const noexcept { return now >= expiresAt; }

// Without a project the lowercased group name stands in, so "Alpha Team" gives "alpha team".
std::string EnrollmentTicket::resolvedProject() const {
    if (project) return *project;
    return Unicode::lowercased(groupDisplayName);
}

// Expiry is tested first, so even the right code is turned down once the ticket has run out.
bool EnrollmentTicket::accepts(std::string_view code, BridgeDate now) const {
    if (isExpired(now)) return false;
    return OneTimeCode::matches(OneTimeCode::lookupKey(code, createdAt), id);
}

std::string EnrollmentTicket::commitment(ByteView pairingNonce) {
    const Sha256Digest digest = Sha256::hash(pairingNonce);
    return Hex::encode(ByteView(digest.data(), digest.size()));
}

// Hashes the revealed nonce and compares the hex texts. A stored commitment in uppercase never
// matches, because the computed one is lowercase.
bool EnrollmentTicket::isCommittedNonce(ByteView pairingNonce) const {
    const std::string revealed = commitment(pairingNonce);
    // A ticket that was not validated can hold a commitment of another length, so sizes are
    // compared before the constant-time comparison.
    return revealed.size() == pairingNonceCommitment.size() &&
           constantTimeEquals(
               ByteView(reinterpret_cast<const std::uint8_t*>(revealed.data()), revealed.size()),
               ByteView(reinterpret_cast<const std::uint8_t*>(pairingNonceCommitment.data()), pairingNonceCommitment.size()));
}

std::vector<std::string> EnrollmentTicket::shortAuthenticationString(const DevicePublicKey& invitee, ByteView revealedPairingNonce,
                                                                     ByteView inviteeNonce) const {
    // The words are derived only from the nonce the creator committed to when the ticket was made;
    // one picked afterwards to steer them is refused.
    if (!isCommittedNonce(revealedPairingNonce)) DeviceProtocolError::refuse(std::string(wrongNonceSentence));
    return ShortAuthenticationString::joinWords(creatorPublicKey, invitee, revealedPairingNonce, inviteeNonce);
}

}  // namespace vantle
