/*
 * Turns a lane's flag into the two failure sentences printed when its app run cannot start, and
 * packs both with the lane's words into an AppLane. A lookup matches the flag against a constant
 * table, the subject is written into the copied text, and runAppLane later prints one sentence or
 * the other as plain command errors. The table is the only state and does not change during a run,
 * so calls need no order between them. A flag without a row stops with an exception before
 * anything is launched.
 */
#include "VantleAgent/AppLaneSentences.h"

#include "VantleRelayProtocol/PeerSecretEntryLaneFlags.h"

#include <array>
#include <stdexcept>

namespace vantle::VantleAgentCommand {

namespace {

// Rows with the same flag share their sentences ("--phrase-create" for a personal and a project
// phrase alike). The Linux words stand where a person would read the machine's name.
constexpr std::array sentenceRows = {
    AppLaneSentences{"--phrase-status", "Vantle is not installed; cannot inspect Recovery Phrase roots",
                     "Could not launch Vantle for Recovery Phrase status"},
    AppLaneSentences{"--phrase-create", "Vantle is not installed; cannot create the Recovery Phrase",
                     "Could not launch Vantle for Recovery Phrase creation"},
    AppLaneSentences{"--phrase-receive", "Vantle is not installed; cannot receive the Recovery Phrase",
                     "Could not launch Vantle for protected Recovery Phrase entry"},
    AppLaneSentences{"--phrase-receipt", "Vantle is not installed; cannot report Recovery Phrase receipts",
                     "Could not launch Vantle for the Recovery Phrase receipt"},
    AppLaneSentences{"--phrase-encrypt", "Vantle is not installed; cannot encrypt the folder",
                     "Could not launch Vantle for folder encryption"},
    AppLaneSentences{"--phrase-decrypt", "Vantle is not installed; cannot decrypt the folder",
                     "Could not launch Vantle for folder decryption"},
    AppLaneSentences{"--derive", "Vantle is not installed; cannot derive a purpose key", "Could not launch Vantle for key derivation"},
    AppLaneSentences{"--recovery-status", "Vantle is not installed; cannot report recovery status",
                     "Could not launch Vantle for recovery status"},
    AppLaneSentences{"--recovery-restore-plan", "Vantle is not installed; cannot read the recovery restore plan",
                     "Could not launch Vantle for the recovery restore plan"},
    AppLaneSentences{"--recovery-restore", "Vantle is not installed; cannot restore from personal recovery",
                     "Could not launch Vantle for personal recovery restore"},
    AppLaneSentences{"--recovery-rehearse", "Vantle is not installed; cannot rehearse recovery",
                     "Could not launch Vantle for the recovery rehearsal"},
    AppLaneSentences{PeerSecretEntryLaneFlags::request, "Vantle is not installed; cannot send the peer secret request",
                     "Could not launch Vantle to send the peer secret request"},
    AppLaneSentences{PeerSecretEntryLaneFlags::status, "Vantle is not installed; cannot report peer secret requests",
                     "Could not launch Vantle to report peer secret requests"},
    AppLaneSentences{"--operator-exec", "Vantle is not installed; cannot deliver the {} operator credential",
                     "Could not launch Vantle for the operator exec"},
    AppLaneSentences{"--operator-prove", "Vantle is not installed; cannot prove the {} operator credential",
                     "Could not launch Vantle for the connectivity proof"},
    AppLaneSentences{"--operator-list", "Vantle is not installed; cannot list operator credentials",
                     "Could not launch Vantle for the operator inventory"},
    AppLaneSentences{"--operator-ingest", "Vantle is not installed; cannot ingest the {} operator credential",
                     "Could not launch Vantle for the operator ingest"},
    AppLaneSentences{"--operator-browser-capture", "Vantle is not installed; cannot capture a browser secret into {}",
                     "Could not launch Vantle for the operator browser capture"},
    AppLaneSentences{"--operator-transfer", "Vantle is not installed; cannot transfer the {} operator credential",
                     "Could not launch Vantle for the operator transfer"},
    AppLaneSentences{"--operator-sign-release", "Vantle is not installed; cannot sign the release manifest",
                     "Could not launch Vantle for release-manifest signing"},
    AppLaneSentences{"--project-keys-ingest", "Vantle is not installed; cannot ingest the {} project key",
                     "Could not launch Vantle for the project key ingest"},
    AppLaneSentences{"--project-keys-ingest-plan", "Vantle is not installed; cannot ingest the project key plan",
                     "Could not launch Vantle for the project key ingest plan"},
    AppLaneSentences{"--project-keys-read", "Vantle is not installed; cannot read the {} project key",
                     "Could not launch Vantle for the project key read"},
    AppLaneSentences{"--project-key-browser-envelope", "Vantle is not installed; cannot deliver the {} project key to the browser",
                     "Could not launch Vantle for the browser credential envelope"},
    AppLaneSentences{"--project-key-browser-capture", "Vantle is not installed; cannot capture a browser secret into {}",
                     "Could not launch Vantle for the browser secret capture"},
    AppLaneSentences{"--browser-secret-capture-issuer", "Vantle is not installed; cannot read its public browser capture issuer",
                     "Could not launch Vantle for the browser capture issuer"},
    AppLaneSentences{"--browser-credential-trust", "Vantle is not installed; cannot trust a browser credential connector",
                     "Could not launch Vantle to trust the browser credential connector"},
    AppLaneSentences{"--browser-credential-revoke", "Vantle is not installed; cannot revoke the browser credential connector",
                     "Could not launch Vantle to revoke the browser credential connector"},
    AppLaneSentences{"--group-create", "Vantle is not installed; cannot create the group", "Could not launch Vantle to create the group"},
    AppLaneSentences{"--group-list", "Vantle is not installed; cannot list groups", "Could not launch Vantle to list groups"},
    AppLaneSentences{"--group-status", "Vantle is not installed; cannot inspect group custody",
                     "Could not launch Vantle to inspect group custody"},
    AppLaneSentences{"--group-pair", "Vantle is not installed; cannot start custody pairing",
                     "Could not launch Vantle for custody pairing"},
    AppLaneSentences{"--group-retire-device", "Vantle is not installed; cannot retire the device",
                     "Could not launch Vantle to retire the device"},
    AppLaneSentences{"--invite", "Vantle is not installed; cannot create the invite", "Could not launch Vantle to create the invite"},
    AppLaneSentences{"--request-auth", "Vantle is not installed; cannot send the request", "Could not launch Vantle to send the request"},
    AppLaneSentences{"--request-access", "Vantle is not installed; cannot send the access request",
                     "Could not launch Vantle to send the access request"},
    AppLaneSentences{"--presence-list", "Vantle is not installed; cannot list presence", "Could not launch Vantle to list presence"},
    AppLaneSentences{"--peer-status", "Vantle is not installed; cannot report peer status", "Could not launch Vantle for peer status"},
    AppLaneSentences{"--peer-continuity", "Vantle is not installed; cannot report local device continuity",
                     "Could not launch Vantle for local device continuity"},
    AppLaneSentences{"--fleet-status", "Vantle is not installed; cannot report fleet convergence",
                     "Could not launch Vantle for fleet status"},
    AppLaneSentences{"--assist-status", "Vantle is not installed; cannot report assist status",
                     "Could not launch Vantle for assist status"},
    AppLaneSentences{"--assist-revoke-all", "Vantle is not installed; nothing to revoke", "Could not launch Vantle to revoke assist"},
    AppLaneSentences{"--assist-cut", "Vantle is not installed; cannot cut the grant", "Could not launch Vantle to cut the grant"},
    AppLaneSentences{"--assist-sweep", "Vantle is not installed; cannot sweep assist keys", "Could not launch Vantle to sweep assist keys"},
    AppLaneSentences{"--assist-reprovision", "Vantle is not installed; cannot reprovision assist keys",
                     "Could not launch Vantle to reprovision assist keys"},
    AppLaneSentences{"--assist-key", "Vantle is not installed; this computer has no tunnel key yet",
                     "Could not launch Vantle to print this computer's tunnel key"},
    AppLaneSentences{"--infrastructure-control-authorize", "Vantle is not installed; cannot authorize an infrastructure signer",
                     "Could not launch Vantle for infrastructure-control authorization"},
    AppLaneSentences{"--infrastructure-control-recovery-plan", "Vantle is not installed; cannot plan infrastructure-control recovery",
                     "Could not launch Vantle for infrastructure-control recovery planning"},
    AppLaneSentences{"--infrastructure-control-identity-initialize",
                     "Vantle is not installed; cannot initialize the infrastructure-control identity",
                     "Could not launch Vantle for infrastructure-control identity initialization"},
    AppLaneSentences{"--infrastructure-control-identity-public-key",
                     "Vantle is not installed; cannot read the infrastructure-control public root",
                     "Could not launch Vantle for the infrastructure-control public root"},
    AppLaneSentences{"--infrastructure-control-identity-prove-non-exportable",
                     "Vantle is not installed; cannot prove infrastructure-control non-exportability",
                     "Could not launch Vantle for infrastructure-control non-exportability proof"},
    AppLaneSentences{"--infrastructure-control-status", "Vantle is not installed; cannot inspect the infrastructure-control identity",
                     "Could not launch Vantle for infrastructure-control status"},
};

// Works on a copy, because the rows are constants shared by every call. With the subject "deploy",
// "cannot ingest the {} project key" becomes "cannot ingest the deploy project key".
std::string sentenceWithSubject(std::string_view sentence, std::string_view subject) {
    std::string text(sentence);
    // Many rows have no marker; find then gives npos and the sentence goes back unchanged, with
    // the subject ignored. Only the first marker is replaced, so a row that named its subject
    // twice would keep the second marker in the printed text. The inserted subject is not searched
    // again, so a subject that itself contains the marker appears as it was given. An empty
    // subject removes the marker but keeps the spaces on both sides of it.
    if (const auto at = text.find(AppLaneSentences::subjectMarker); at != std::string::npos)
        text.replace(at, AppLaneSentences::subjectMarker.size(), subject);
    return text;
}

}  // namespace

// The span views the constant array itself, which lives as long as the program, so a caller may
// keep the span or references to its rows without copying. The rows come in the order they are
// written above.
std::span<const AppLaneSentences> AppLaneSentences::table() { return sentenceRows; }

// Compares the whole flag, case included, so "--recovery-restore" and "--recovery-restore-plan"
// find their own rows although one begins with the other. The result refers into the constant
// table, not to the argument, so it stays valid after the flag's own text is gone.
const AppLaneSentences& AppLaneSentences::forFlag(std::string_view flag) {
    // The search runs from the top and the first equal flag wins. A second row with the same flag
    // would therefore never be returned from here, which is why commands that share a flag also
    // have to share its sentences.
    for (const AppLaneSentences& row : sentenceRows)
        if (row.flag == flag) return row;
    // The return type is a reference, so there is no empty row to hand back for an unknown flag.
    // It is a logic_error because a flag missing from the table is a mistake in the program, not a
    // state of the computer it runs on: a new lane built through this lookup needs its row first.
    // The flag is copied into a string to be joined to the message.
    throw std::logic_error("No lane sentences for " + std::string(flag));
}

// Expects the flag as the first word, with the lane's own words after it. The subject only fills
// the sentences and is not added to the arguments, so a lane that needs it must also have it among
// its words. Just the arguments and the two messages are set here; the other settings runAppLane
// reads, such as stdinData, asksDeviceOwner and throughUserManager, keep the values AppLane starts
// with until a caller changes them.
AppLane AppLaneSentences::lane(std::vector<std::string> arguments, std::string_view subject) {
    // Has to come before front(), which is undefined on an empty vector.
    if (arguments.empty()) throw std::logic_error("A lane needs its flag");
    // The row is looked up while the arguments still hold the flag, since the next steps move them
    // away. The reference points into the table, so the move does not disturb it.
    const AppLaneSentences& row = forFlag(arguments.front());
    AppLane result;
    // The words are handed over without copying, flag still first, because runAppLane passes the
    // list on as the app's arguments. Nothing below may read the parameter again. A subject that
    // views one of these words stays readable, as moving a vector hands over its storage and
    // leaves the strings where they are.
    result.arguments = std::move(arguments);
    // runAppLane uses this one when it finds the app neither as a system bundle nor under the
    // account's home, and passes it on together with any misplaced copies it found.
    result.notInstalledMessage = sentenceWithSubject(row.notInstalled, subject);
    // Printed when the process could not be launched, or when the user manager refuses the run for
    // a reason other than being unavailable. No launch sentence in the table has a marker at
    // present, so these pass through unchanged; using the same step lets a row name its subject
    // here too.
    result.launchFailureMessage = sentenceWithSubject(row.launchFailure, subject);
    return result;
}

}  // namespace vantle::VantleAgentCommand
