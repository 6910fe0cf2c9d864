#pragma once

// The invite lane of the app executable, one row of the lane table:
//   `Vantle --invite <name> --group <project> [--role equal|successor] [--profile <tokens>]
//        [--request-access-days <n> [--reason <text>]]`
// It looks up the project's group, mints a six-digit code and an enrollment ticket keyed by the
// code's lookup key (a new code while the relay already holds a ticket of that id), records the ticket as issued (the running app admits
// only joins that answer an issued ticket), records the invite's access request when one is asked for, uploads the ticket to the relay
// (POST v1/enroll, 202 only, the relay time limit) and prints one receipt with the code. The code itself leaves this machine only in that
// receipt.
//
// An invite lets a device into the group, whose people may then be asked for secrets: any program
// of the person's user could otherwise bring a device of its own in. So the device owner's
// password, asked in a dialog that names the group and the invitee, comes before anything is
// recorded or sent; refused or cancelled, the lane ends with status 2 and nothing is left.
//
// Statuses: 0 invited, 1 a failure (the error document), 2 the device owner's check refused,
// 64 a grammar error. Error texts are cut to 500 characters.

#include "VantleDeviceProtocol/EnrollmentTicket.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::InviteLane {

inline constexpr std::string_view flag = "--invite";
inline constexpr std::string_view noSSHKeySentence =
    "No SSH public key found, so no access request could be sent. Create one with `ssh-keygen -t ed25519` first.";
inline constexpr std::string_view encodingFailureMessage = "Could not encode the invite receipt";
// How long a ticket (and its code) is good for.
inline constexpr std::chrono::seconds ticketLifetime{86400};

// The lane, given its arguments (the flag first).
int run(const std::vector<std::string>& arguments);

// The relay base URL setting every relay client of the app builds its requests from.
std::string relayBaseURL();

// The inviter's name on the ticket: the party that holds this machine's device key, else the
// group's first party, else "Owner". The invitee stores this name with this machine's key, so it
// must be the name of the party this key belongs to.
std::string creatorDisplayName(const SecretGroup& group, std::string_view localKeyId);

// How many codes the lane draws before it gives up on finding a ticket id the relay does not hold.
inline constexpr int codeDraws = 8;

struct DrawnTicket {
    std::string code;
    EnrollmentTicket ticket;
};

// A code and its ticket whose id the relay does not hold yet. The id is the code's lookup key for
// the day, so two inviters who draw the same code on one day make the same id, and the relay
// keeps one ticket under it: the second upload would replace the first inviter's ticket. Each
// drawn ticket's id is looked up (GET v1/enroll/<id>); an answer of 200 means held, and a new code
// is drawn. Any other answer leaves the ticket to its upload, which reports a relay that does not
// work. Throws GroupsError::io after `codeDraws` held ids, and the session's errors.
DrawnTicket ticketWithUnheldId(std::string_view baseURL, const std::function<std::string()>& drawCode,
                               const std::function<EnrollmentTicket(const std::string& code)>& makeTicket);

// Uploads the ticket; throws GroupsError::io "The relay rejected the enrollment ticket
// (HTTP <status>)" for any answer but 202 and the session's errors as they come.
void upload(std::string_view baseURL, const EnrollmentTicket& ticket);

}  // namespace vantle::InviteLane
