/*
 * Carries a pairing from the invitation to the stored group. The invitee answers a ticket with
 * buildJoin, the inviting side admits it with accept and then sends revealPairingNonce, and both
 * sides compute the words their people compare. inviteeLocalGroup makes the invitee's own copy of
 * the group, and confirmCustodyPairing marks a device once custody pairing is done. The functions
 * keep no state: those that change a group work on a copy and return it, so a refusal leaves the
 * caller's group as it was.
 */
#include "VantleDeviceProtocol/PairingCeremony.h"

#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Crypto/Uuid.h"

#include <algorithm>

namespace vantle::PairingCeremony {

namespace {

// A party holds at most eight devices; the ninth is refused before a ticket is written.
constexpr std::size_t joinMaximumDevicesPerParty = 8;

// The first row, over the parties in list order and each party's devices in list order, whose
// id is keyID, whatever its party.
DeviceKeyReference* joinFirstDeviceRow(SecretGroup& group, std::string_view keyID) {
    for (Party& party : group.parties) {
        for (DeviceKeyReference& device : party.devices) {
            // The pointer leads into the group's own vectors, so it must not be used after a party
            // or device list has grown.
            if (Unicode::canonicallyEquivalent(device.id, keyID)) return &device;
        }
    }
    return nullptr;
}

DeviceKeyReference joinNewDeviceRow(const JoinRequest& request, std::string keyID, BridgeDate now) {
    // custodyVerifiedAt stays unset, since joining alone confirms nothing in person.
    DeviceKeyReference device;
    device.id = std::move(keyID);
    device.label = request.deviceLabel;
    device.publicKey = request.inviteePublicKey;
    device.addedAt = now;
    return device;
}

// Applies the formation change a new party of this role makes, or refuses it.
void joinApplyFormation(SecretGroup& group, PartyRole role) {
    const auto refuse = [&] {
        DeviceProtocolError::refuse("Cannot add a " + std::string(rawValue(role)) + " party to a " +
                                    std::string(rawValue(group.formation)) + " group");
    };
    switch (group.formation) {
    case Formation::singleParty: {
        // The first invitee decides what a single-party group becomes, and the parties already
        // there are given the matching role: a successor makes them primary, an equal makes them
        // equal.
        const bool successor = role == PartyRole::successor;
        group.formation = successor ? Formation::primarySuccessor : Formation::dualPartyEqual;
        for (Party& party : group.parties) party.role = successor ? PartyRole::primary : PartyRole::equal;
        return;
    }
    case Formation::primarySuccessor:
        // A further successor fits as the group stands, so neither the formation nor a role
        // changes.
        if (role != PartyRole::successor) refuse();
        return;
    // No role can add a party here. Another device of an existing party still can join, because
    // accept handles that case before it asks for a formation change.
    case Formation::dualPartyEqual: refuse(); return;
    }
}

}  // namespace

EnrollmentPurpose enrollmentPurpose(std::string_view inviteeDisplayName, PartyRole role, const SecretGroup& group) {
    group.validate();
    std::vector<const Party*> named;
    for (const Party& party : group.parties) {
        if (Unicode::canonicallyEquivalent(party.displayName, inviteeDisplayName)) named.push_back(&party);
    }
    if (named.size() > 1) DeviceProtocolError::refuse("The existing party name is ambiguous");
    if (named.empty()) return EnrollmentPurpose::joinProject;
    // Parties are matched by name alone here, so a known name with another role is refused. accept
    // matches name and role together and would take the same pair for a new party.
    if (named.front()->role != role) DeviceProtocolError::refuse("The existing party role does not match the enrollment role");
    // A party with seven devices may enroll its eighth; one with eight is refused.
    if (named.front()->devices.size() >= joinMaximumDevicesPerParty) {
        DeviceProtocolError::refuse("The existing party already has the maximum number of devices");
    }
    return EnrollmentPurpose::reconnectDevice;
}

JoinRequest buildJoin(const EnrollmentTicket& ticket, const DeviceIdentity& invitee, std::optional<std::string> deviceLabel) {
    const std::string keyID = invitee.publicKey().keyID();
    JoinRequest request;
    request.ticketId = ticket.id;
    request.groupId = ticket.groupId;
    request.inviteeDisplayName = ticket.inviteeDisplayName;
    request.inviteeRole = ticket.inviteeRole;
    request.inviteePublicKey = invitee.publicKey();
    // Each call draws a new nonce, so two joins for one ticket differ. The invitee must keep the
    // join it sent, because inviteeJoinWords needs that same nonce.
    request.inviteeNonce = SecureRandom::bytes(joinNonceBytes);
    request.deviceLabel = std::move(deviceLabel);
    // Signed last, over the nonce just drawn and the key id that verifySignature will derive again
    // from the public key.
    request.signature =
        invitee.sign(JoinRequest::signingPayload(ticket.id, ticket.groupId, keyID, ticket.inviteeRole, request.inviteeNonce));
    return request;
}

JoinNonceReveal revealPairingNonce(const JoinRequest& join, ByteView pairingNonce, const DeviceIdentity& creator) {
    // Nothing about the join is checked here; call this only after accept has admitted it, since
    // the nonce must stay hidden until the invitee's key and nonce are fixed. The signer must hold
    // the ticket's creator key, or inviteeJoinWords refuses the reveal.
    JoinNonceReveal reveal;
    reveal.ticketId = join.ticketId;
    reveal.groupId = join.groupId;
    reveal.inviteeKeyId = join.inviteePublicKey.keyID();
    reveal.pairingNonce = Bytes(pairingNonce.begin(), pairingNonce.end());
    reveal.signature = creator.sign(JoinNonceReveal::signingPayload(reveal.ticketId, reveal.groupId, reveal.inviteeKeyId, pairingNonce));
    return reveal;
}

std::vector<std::string> inviterJoinWords(const JoinRequest& join, ByteView pairingNonce, const DevicePublicKey& creator) {
    // The words match the invitee's only when both sides use the same two keys and the same two
    // nonces.
    return ShortAuthenticationString::joinWords(creator, join.inviteePublicKey, pairingNonce, join.inviteeNonce);
}

std::vector<std::string> inviteeJoinWords(const EnrollmentTicket& ticket, const JoinRequest& join, const JoinNonceReveal& reveal) {
    // A reveal made for another ticket or device can carry a good signature, so it is first tied
    // to this ticket and this join.
    if (reveal.schemaVersion != JoinNonceReveal::schemaVersionLabel || reveal.ticketId != ticket.id || reveal.ticketId != join.ticketId ||
        reveal.groupId != ticket.groupId || reveal.inviteeKeyId != join.inviteePublicKey.keyID()) {
        DeviceProtocolError::refuse("The pairing nonce that arrived is for another join");
    }
    // The key comes from the ticket the invitee already holds; the reveal carries none of its own.
    if (!ticket.creatorPublicKey.isValidSignature(
            reveal.signature, JoinNonceReveal::signingPayload(reveal.ticketId, reveal.groupId, reveal.inviteeKeyId, reveal.pairingNonce))) {
        DeviceProtocolError::refuse("The pairing nonce that arrived is not signed by the inviting computer");
    }
    // The ticket holds the commitment the nonce must match, so the words are asked of the ticket.
    return ticket.shortAuthenticationString(join.inviteePublicKey, reveal.pairingNonce, join.inviteeNonce);
}

// After the checks on the request, one of three cases applies, tried in this order: the device is
// already listed, its party is already listed, or the party is new. The order matters, because a
// listed device must not be added a second time under a party name.
SecretGroup accept(const JoinRequest& request, const SecretGroup& group, BridgeDate now) {
    if (!Unicode::canonicallyEquivalent(request.groupId, group.id))
        DeviceProtocolError::refuse("The join request is for a different group");
    // Decoding checks no values, so the length is enforced here, before the nonce can feed the
    // words.
    if (request.inviteeNonce.size() != joinNonceBytes) DeviceProtocolError::refuse("The join request's nonce is invalid");
    if (!request.verifySignature()) DeviceProtocolError::refuse("The join request signature did not verify");
    // The signature shows only that the device asked for this role; a signed request for primary
    // or for an unknown role is still refused.
    const std::optional<PartyRole> role = fromRawValue<PartyRole>(request.inviteeRole);
    if (!role || (*role != PartyRole::equal && *role != PartyRole::successor)) {
        DeviceProtocolError::refuse("An invitee may join only as equal or successor");
    }

    SecretGroup joined = group;
    const std::string keyID = request.inviteePublicKey.keyID();
    if (DeviceKeyReference* row = joinFirstDeviceRow(joined, keyID)) {
        if (row->publicKey && *row->publicKey != request.inviteePublicKey) {
            DeviceProtocolError::refuse("The existing device key does not match the join request");
        }
        // The same request arriving again: nothing to add.
        if (row->publicKey) return group;
        // The row was listed by id without a key, and this join supplies it. A label already set
        // is kept, as are the row's addedAt and its party.
        if (!row->label) row->label = request.deviceLabel;
        row->publicKey = request.inviteePublicKey;
        joined.validate();
        return joined;
    }

    std::vector<Party*> matching;
    for (Party& party : joined.parties) {
        if (Unicode::canonicallyEquivalent(party.displayName, request.inviteeDisplayName) && party.role == *role) {
            matching.push_back(&party);
        }
    }
    // With two equal matches there is no telling whose device this is, so none is chosen.
    if (matching.size() > 1) DeviceProtocolError::refuse("The existing party name and role are ambiguous");
    if (matching.size() == 1) {
        matching.front()->devices.push_back(joinNewDeviceRow(request, keyID, now));
        joined.validate();
        return joined;
    }

    Party party;
    party.id = Uuid::random();
    party.displayName = request.inviteeDisplayName;
    party.role = *role;
    party.devices.push_back(joinNewDeviceRow(request, keyID, now));
    party.addedAt = now;
    // Must run before the new party is appended: it rewrites the role of every party in the list,
    // and a joining successor would otherwise become primary.
    joinApplyFormation(joined, *role);
    joined.parties.push_back(std::move(party));
    joined.validate();
    return joined;
}

SecretGroup inviteeLocalGroup(const EnrollmentTicket& ticket, const DeviceIdentity& invitee, std::optional<std::string> deviceLabel,
                              BridgeDate now) {
    // A role text that is not a known PartyRole is read as equal on this path.
    const PartyRole role = fromRawValue<PartyRole>(ticket.inviteeRole).value_or(PartyRole::equal);
    const bool successor = role == PartyRole::successor;

    Party creator;
    // Party ids are drawn separately on each machine, so the same party has different ids here and
    // in the inviter's group. The group id and the device key ids are what both sides share.
    creator.id = Uuid::random();
    creator.displayName = ticket.creatorDisplayName;
    creator.role = successor ? PartyRole::primary : PartyRole::equal;
    DeviceKeyReference creatorDevice;
    creatorDevice.id = ticket.creatorPublicKey.keyID();
    creatorDevice.publicKey = ticket.creatorPublicKey;
    creatorDevice.addedAt = now;
    creator.devices.push_back(std::move(creatorDevice));
    creator.addedAt = now;

    Party inviteeParty;
    inviteeParty.id = Uuid::random();
    inviteeParty.displayName = ticket.inviteeDisplayName;
    inviteeParty.role = role;
    DeviceKeyReference inviteeDevice;
    inviteeDevice.id = invitee.publicKey().keyID();
    inviteeDevice.label = std::move(deviceLabel);
    inviteeDevice.publicKey = invitee.publicKey();
    inviteeDevice.addedAt = now;
    inviteeParty.devices.push_back(std::move(inviteeDevice));
    inviteeParty.addedAt = now;

    SecretGroup group;
    group.id = ticket.groupId;
    group.project = ticket.resolvedProject();
    group.displayName = ticket.groupDisplayName;
    // Formation and roles must mirror what accept gives a single-party group, or the two machines
    // would describe the same pairing differently.
    group.formation = successor ? Formation::primarySuccessor : Formation::dualPartyEqual;
    group.parties.push_back(std::move(creator));
    group.parties.push_back(std::move(inviteeParty));
    group.createdAt = now;
    group.updatedAt = now;
    return group;
}

SecretGroup inviteeLocalGroup(const EnrollmentTicket& ticket, const DeviceIdentity& invitee, std::optional<std::string> deviceLabel,
                              const std::optional<SecretGroup>& existingGroup, BridgeDate now) {
    if (!existingGroup) return inviteeLocalGroup(ticket, invitee, std::move(deviceLabel), now);
    // All three must agree, so a local group that has since been renamed is refused even when its
    // id matches.
    if (!Unicode::canonicallyEquivalent(existingGroup->id, ticket.groupId) ||
        !Unicode::canonicallyEquivalent(existingGroup->project, ticket.resolvedProject()) ||
        !Unicode::canonicallyEquivalent(existingGroup->displayName, ticket.groupDisplayName)) {
        DeviceProtocolError::refuse("The local group does not match the enrollment ticket");
    }
    // The join built here serves only to run accept's rules on the local copy. Its nonce is new,
    // so it must not be used for the words of the join that was sent.
    return accept(buildJoin(ticket, invitee, std::move(deviceLabel)), *existingGroup, now);
}

SecretGroup confirmCustodyPairing(const DevicePublicKey& devicePublicKey, const SecretGroup& group, BridgeDate confirmedAt) {
    SecretGroup confirmed = group;
    DeviceKeyReference* row = joinFirstDeviceRow(confirmed, devicePublicKey.keyID());
    // Confirmation never adds a device; it must have joined before.
    if (!row) DeviceProtocolError::refuse("The custody device is not a member of this group");
    if (row->publicKey && *row->publicKey != devicePublicKey) {
        DeviceProtocolError::refuse("The custody device public key does not match its key ID");
    }
    row->publicKey = devicePublicKey;
    // Replaces an earlier time. InPersonConfirmation::derive sets this field anew from the stored
    // receipts, so the mark survives that step only if a receipt supports it.
    row->custodyVerifiedAt = confirmedAt;
    confirmed.validate();
    return confirmed;
}

}  // namespace vantle::PairingCeremony
