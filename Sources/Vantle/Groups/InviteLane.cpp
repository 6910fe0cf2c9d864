/*
 * Issues one invite from the command line, from parsed arguments to a printed receipt. The run
 * function parses and turns exceptions into exit statuses, while invite does the work in a fixed
 * order: look up the group, make the checks that need no dialog, ask the device owner, draw a code
 * and ticket, record them locally, upload, print. The order matters because nothing is recorded or
 * uploaded before the owner agrees, and the local rows exist before the relay can hand the ticket
 * to anyone. The issued-invite row and the optional access-request row share the ticket's id,
 * group and invitee name, which a later join is matched against.
 */
#include "Vantle/Groups/InviteLane.h"

#include "Vantle/Assist/SSHKeys.h"
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/LaneExit.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Relay/RelayBaseURL.h"
#include "Vantle/Relay/RelayHTTP.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDeviceProtocol/InviteCommandParser.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "VantleDeviceProtocol/PairingCeremony.h"
#include "Vantle/Groups/GroupsError.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/VantleHTTP.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace vantle::InviteLane {

namespace {

constexpr std::size_t carriedCharacters = 500;
constexpr int refusedStatus = 2;

int failWith(std::string_view message, int status) {
    return OperatorLaneOutput::fail(OperatorTextCut::prefix(message, carriedCharacters), status);
}

// The purpose picks the opening sentence, and an access request adds a second part. With
// requestedDays 7 the added text says "it sends a 7-day access request"; without a request that
// part is left out.
std::string nextText(EnrollmentPurpose purpose, const std::optional<InviteAccessRequest>& access) {
    std::string text = purpose == EnrollmentPurpose::reconnectDevice
                           ? "Read them this enrollment code over a call. They use Connect This Computer; their existing "
                             "membership and role stay unchanged."
                           : "Send them Vantle, then read them this enrollment code over a call. They use Connect This "
                             "Computer to join the project.";
    if (access) {
        text += " When Vantle on this computer collects their join, it sends a " + std::to_string(access->requestedDays) +
                "-day access request; they see Approve right after joining. Nothing is granted until they approve.";
    }
    return text;
}

// Hand-written: the receipt gathers the group, the command and the ticket, and no profile is written as [].
BridgeJSONValue receipt(const SecretGroup& group, const InviteCommand& command, EnrollmentPurpose purpose, const std::string& code,
                        const EnrollmentTicket& ticket, const std::string& relay) {
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("status", "invited");
    document.set("group", group.displayName);
    document.set("project", group.project);
    document.set("invitee", command.inviteeDisplayName);
    document.set("role", std::string(rawValue(command.role)));
    document.set("purpose", std::string(rawValue(purpose)));
    document.set("profile", command.profile ? command.profile->json() : BridgeJSONValue::array());
    document.set("pairingCode", code);
    document.set("ticketId", ticket.id);
    document.set("expiresAt", ticket.expiresAt);
    // The key is left out when no access was asked for, unlike profile, which is written in either
    // case. A reader of the receipt must treat a missing accessRequest as none.
    if (command.accessRequest) document.set("accessRequest", command.accessRequest->toJSON());
    document.set("relay", relay);
    document.set("next", nextText(purpose, command.accessRequest));
    return document;
}

int invite(const InviteCommand& command) {
    GroupRegistry registry;
    // This copy must stay alive for the whole function: the group reference taken below points
    // into it.
    const std::vector<SecretGroup> groups = registry.groups();
    const auto found =
        std::find_if(groups.begin(), groups.end(), [&](const SecretGroup& group) { return group.project == command.project; });
    if (found == groups.end()) {
        return failWith("No group for project '" + command.project + "'. Create it with `vantle group create`.", LaneExit::failure);
    }
    const SecretGroup& group = *found;
    // Worked out from the group as it stands before the invite. The same value goes into the
    // ticket and the receipt, so the instructions printed for the inviter agree with what the
    // ticket says.
    const EnrollmentPurpose purpose = PairingCeremony::enrollmentPurpose(command.inviteeDisplayName, command.role, group);
    // Checked only when access is requested, and before the password dialog, so the person is not
    // asked to approve an invite that would then stop for want of a key.
    if (command.accessRequest && !SSHKeys::operatorPublicKey()) return failWith(noSSHKeySentence, LaneExit::failure);

    const std::string relay = relayBaseURL();
    if (relay.empty()) return failWith(RelayBaseURL::unavailableSentence(), LaneExit::failure);

    // The person, not a program of theirs, brings a device into the group.
    if (const auto unavailable = LaneDeviceOwner::unavailableReason()) return failWith(*unavailable, LaneExit::failure);
    // A refusal is reported by an exception, so going past this block is the approval. The block
    // has its own catch because the one in run would give status 1 instead of 2. Keep every step
    // that records or uploads below it.
    try {
        LaneDeviceOwner::authenticator()->evaluateDeviceOwner("Invite " + command.inviteeDisplayName + " to join " + group.displayName +
                                                              " on a new device");
    } catch (const std::exception& error) {
        return failWith(error.what(), refusedStatus);
    }

    // Loaded after the approval because the call may create the device identity, and a refused
    // invite should leave nothing new behind.
    const std::shared_ptr<const DeviceIdentity> identity = DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate();
    // One instant in whole seconds, used for the ticket and both local rows, so their times agree:
    // 12:00:00.9 counts as 12:00:00 in each of them.
    const BridgeDate now = std::chrono::time_point_cast<std::chrono::seconds>(Clock::system().now());
    EnrollmentTicket::Details details;
    details.groupId = group.id;
    details.groupDisplayName = group.displayName;
    details.project = group.project;
    details.inviteeDisplayName = command.inviteeDisplayName;
    details.inviteeRole = command.role;
    details.enrollmentPurpose = purpose;
    details.profile = command.profile;
    details.creatorDisplayName = creatorDisplayName(group, identity->publicKey().keyID());
    // The ticket carries only the nonce's commitment; the nonce stays here, in the issued-invite
    // record, until the invitee's join is in.
    const Bytes pairingNonce = AuthCeremony::randomNonce();
    // Only the code changes from draw to draw. Details, nonce and time stay the same, so the nonce
    // recorded below fits whichever ticket is kept.
    const DrawnTicket drawn = ticketWithUnheldId(
        relay, [] { return OneTimeCode::generate(6); },
        [&](const std::string& code) { return EnrollmentTicket::make(code, details, *identity, pairingNonce, now, ticketLifetime); });
    const std::string& code = drawn.code;
    const EnrollmentTicket& ticket = drawn.ticket;

    // Copied from the ticket rather than the command, since claim compares a join with these
    // fields for exact equality. A difference in name or role would make the running app turn the
    // invitee away.
    IssuedInvite issued;
    issued.ticketId = ticket.id;
    issued.groupId = ticket.groupId;
    issued.inviteeDisplayName = ticket.inviteeDisplayName;
    issued.inviteeRole = ticket.inviteeRole;
    issued.expiresAt = ticket.expiresAt;
    issued.pairingNonce = pairingNonce;
    // Must come before the upload. Once the relay has the ticket a join can arrive, and the
    // pending-join poll admits it only if this row is already stored.
    IssuedInviteStore().record(issued, now);

    if (command.accessRequest) {
        InviteAccessPreauthorization row;
        row.ticketId = ticket.id;
        row.groupId = ticket.groupId;
        row.project = group.project;
        row.inviteeDisplayName = ticket.inviteeDisplayName;
        row.accessRequest = *command.accessRequest;
        row.createdAt = now;
        // The same deadline IssuedInvite::acceptsJoinsAt uses, so the request can be bound for as
        // long as the ticket can be answered. A ticket that expires Tuesday 12:00 gives a deadline
        // of Wednesday 12:00.
        row.joinDeadline = ticket.expiresAt + IssuedInvite::joinGrace;
        InviteAccessPreauthorizationStore().add(row, now);
    }
    // Throws unless the relay accepts the ticket, so a receipt with the code is printed only for a
    // ticket that was uploaded.
    upload(relay, ticket);

    std::string text;
    try {
        text = BridgeJSON::encodeString(receipt(group, command, purpose, code, ticket, relay));
    } catch (...) {
        return failWith(encodingFailureMessage, LaneExit::failure);
    }
    // A reader that went away does not change the status: the ticket is on the relay.
    (void)OperatorLaneOutput::emitLine(text);
    return 0;
}

}  // namespace

std::string relayBaseURL() { return RelayBaseURL::current(); }

// Looks through every device of every party for the key id. If Ann holds k1 and Bob holds k2, then
// k2 gives "Bob", an unlisted k9 gives "Ann" as the first party, and a group without parties gives
// "Owner".
std::string creatorDisplayName(const SecretGroup& group, std::string_view localKeyId) {
    for (const Party& party : group.parties)
        for (const DeviceKeyReference& device : party.devices)
            if (device.id == localKeyId) return party.displayName;
    if (!group.parties.empty()) return group.parties.front().displayName;
    return "Owner";
}

DrawnTicket ticketWithUnheldId(std::string_view baseURL, const std::function<std::string()>& drawCode,
                               const std::function<EnrollmentTicket(const std::string& code)>& makeTicket) {
    // Makes at most eight lookups. If the first id answers 200 and the second 404, the second code
    // and ticket are returned together and the first pair is dropped. The code and ticket must
    // stay paired, because the ticket was made from that code.
    for (int draw = 0; draw < codeDraws; ++draw) {
        DrawnTicket drawn;
        drawn.code = drawCode();
        drawn.ticket = makeTicket(drawn.code);
        const HTTPResponse held = VantleHTTP::session().perform(RelayHTTP::enrollmentLookup(baseURL, drawn.ticket.id));
        if (held.status != 200) return drawn;
    }
    throw GroupsError::io("The relay already holds an invite for every code drawn. Try the invite again.");
}

void upload(std::string_view baseURL, const EnrollmentTicket& ticket) {
    const HTTPResponse response = VantleHTTP::session().perform(RelayHTTP::enrollmentUpload(baseURL, ticket));
    // Any other status is a failure, even another success code such as 200.
    if (response.status != 202) {
        throw GroupsError::io("The relay rejected the enrollment ticket (HTTP " + std::to_string(response.status) + ")");
    }
}

int run(const std::vector<std::string>& arguments) {
    InviteCommand command;
    try {
        // The flag itself is skipped, so the list must hold at least one element: begin() + 1 is
        // not valid on an empty one.
        command = InviteCommandParser::parse(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    } catch (const std::exception& error) {
        return failWith(error.what(), LaneExit::usage);
    }
    // Separate from the parsing above so that a grammar error ends with the usage status and
    // anything thrown while inviting ends with the failure status. The last handler covers
    // exceptions that do not derive from std::exception.
    try {
        return invite(command);
    } catch (const std::exception& error) {
        return failWith(error.what(), LaneExit::failure);
    } catch (...) {
        return failWith(describe(std::current_exception()), LaneExit::failure);
    }
}

}  // namespace vantle::InviteLane
