#pragma once

// Joining a group, on values only. The owner's computer decides what an invitation means
// (enrollmentPurpose) and admits the answering device (accept); the invitee's computer signs its join
// request (buildJoin) and builds its own copy of the group (inviteeLocalGroup). The custody
// pairing ceremony marks a device as custody-verified (confirmCustodyPairing). Nothing is stored
// or sent here: every operation returns a new group and leaves its input as it was, so a refusal
// changes nothing. Refusals are DeviceProtocolError::invalid with the sentences people see; group
// validation errors and signing errors pass through.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/JoinNonceReveal.h"
#include "VantleDeviceProtocol/JoinRequest.h"
#include "VantleDeviceProtocol/PartyRole.h"
#include "VantleDeviceProtocol/SecretGroup.h"
#include "VantlePlatform/Base/Clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::PairingCeremony {

// joinProject for a name no party carries (compared exactly, case-sensitive), reconnectDevice
// for the one party of that name and role with room for another device. Refuses "The existing
// party name is ambiguous", "The existing party role does not match the enrollment role", "The
// existing party already has the maximum number of devices"; a group that does not validate
// refuses with its own sentence first.
EnrollmentPurpose enrollmentPurpose(std::string_view inviteeDisplayName, PartyRole role, const SecretGroup& group);

// The length of both nonces that feed a join's six words.
inline constexpr std::size_t joinNonceBytes = 32;

// The invitee device's signed answer to a ticket, with a fresh invitee nonce. The ticket is not
// checked again here: its caller checked it when fetching it.
JoinRequest buildJoin(const EnrollmentTicket& ticket, const DeviceIdentity& invitee, std::optional<std::string> deviceLabel);

// The inviting device's side of the six words, once it admitted the join: its signed reveal of
// the pairing nonce to the join's device, and the words its own screen shows.
JoinNonceReveal revealPairingNonce(const JoinRequest& join, ByteView pairingNonce, const DeviceIdentity& creator);
std::vector<std::string> inviterJoinWords(const JoinRequest& join, ByteView pairingNonce, const DevicePublicKey& creator);

// The invitee's side: the words for its own join once the reveal arrived. Refuses, as
// DeviceProtocolError::invalid, in order: a reveal for another ticket, group or device ("The pairing
// nonce that arrived is for another join"), one the ticket's creator did not sign ("The pairing
// nonce that arrived is not signed by the inviting computer"), and a nonce the ticket did not
// commit to (EnrollmentTicket::wrongNonceSentence).
std::vector<std::string> inviteeJoinWords(const EnrollmentTicket& ticket, const JoinRequest& join, const JoinNonceReveal& reveal);

// The owner's group with the request's device added: to its existing row, to the party of the
// same name and role, or as a new party under the formation rules. Checks, in order: the group id
// ("The join request is for a different group"), the signature ("The join request signature did
// not verify"), the role ("An invitee may join only as equal or successor"). A request whose key
// the group already retains returns the group unchanged. A request without a 32-byte invitee nonce
// is refused ("The join request's nonce is invalid"). Whether the request answers a ticket
// this computer issued is for the caller to decide. createdAt and updatedAt are kept; now is the
// addedAt of a new row or party.
SecretGroup accept(const JoinRequest& request, const SecretGroup& group, BridgeDate now = Clock::system().now());

// The invitee's first copy of the group: the creator's party and device, then the invitee's, with
// party ids made here (so they differ from the owner's). Not validated: the registry validates on
// storing.
SecretGroup inviteeLocalGroup(const EnrollmentTicket& ticket, const DeviceIdentity& invitee, std::optional<std::string> deviceLabel,
                              BridgeDate now = Clock::system().now());
// With a copy this computer already holds: that copy must carry the ticket's group id, resolved project
// and group name ("The local group does not match the enrollment ticket"), and the device joins it
// as accept() would admit it.
SecretGroup inviteeLocalGroup(const EnrollmentTicket& ticket, const DeviceIdentity& invitee, std::optional<std::string> deviceLabel,
                              const std::optional<SecretGroup>& existingGroup, BridgeDate now = Clock::system().now());

// The group with the first row of this key's id custody-verified at confirmedAt (overwriting an
// earlier time) and retaining the key. Refuses "The custody device is not a member of this group"
// and "The custody device public key does not match its key ID". updatedAt is kept.
SecretGroup confirmCustodyPairing(const DevicePublicKey& devicePublicKey, const SecretGroup& group, BridgeDate confirmedAt);

}  // namespace vantle::PairingCeremony
