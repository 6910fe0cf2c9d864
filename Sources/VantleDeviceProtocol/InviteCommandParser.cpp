/*
 * Turns the words after `invite` into one InviteCommand or throws a refusal. parse takes the name
 * from the first word, hands the rest to CommandWords::readOptions, and checks each option's value
 * as it is read. Rules that involve several options or the name wait until all words are read, so
 * options may come in any order.
 */
#include "VantleDeviceProtocol/InviteCommandParser.h"

#include "VantleDeviceProtocol/CommandWords.h"
#include "VantleDocuments/AgentGrammar.h"

#include <set>

namespace vantle::InviteCommandParser {

const std::string_view usage =
    "Usage:\n"
    "  vantle invite \"<name>\" --group <project> [--role equal|successor] [--profile <capabilities>]\n"
    "                               [--request-access-days <n> [--reason <reason>]]\n"
    "\n"
    "Mints a 6-digit pairing code + enrollment ticket for the named person and\n"
    "posts the ticket to the relay. Read them the code over a call; they enter it\n"
    "at first launch. `--role` defaults to `equal`. `--profile` is a\n"
    "comma-separated list of grant-access, credentials, file-encryption — the\n"
    "surfaces the invitee's machine offers; omit it for grant-access alone.\n"
    "`--request-access-days` makes this computer's Vantle send the signed\n"
    "access request for that many days as soon as it collects their join, so\n"
    "they see Approve right after joining. Nothing is granted until they approve.";

namespace {

using CommandWords::refuse;

// The refusal in parse prints maximumDays but spells the lower bound as a plain 1, so a change
// here must also change that sentence.
constexpr std::int64_t minimumDays = 1;
constexpr std::int64_t maximumDays = 3650;

// Used when a required part is missing; a value that is present but wrong gets a single sentence
// through refuse.
[[noreturn]] void refuseWithUsage(std::string_view firstLine) { CommandWords::refuseWithUsage(firstLine, usage); }

// Unlike the lenient token-list reader of a stored profile, an invite names each capability once
// and nothing else: a typo must not silently give the invitee fewer surfaces.
UseProfile profileFrom(std::string_view value) {
    std::set<UseCapability> named;
    std::size_t pieces = 0;
    std::size_t start = 0;
    // The bound includes size() so that a trailing comma yields one last empty piece, which is
    // skipped. For "a,b" start runs 0, 2, 4 and the loop ends at 4 > 3.
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view piece = value.substr(start, end - start);
        if (!piece.empty()) {
            ++pieces;
            if (auto capability = fromRawValue<UseCapability>(piece)) named.insert(*capability);
        }
        start = end + 1;
    }
    // The set drops repeats and unknown names never enter it, so either makes the counts differ:
    // "credentials,credentials" has 2 pieces but 1 name and is refused.
    if (named.size() != pieces) refuse("--profile must name grant-access, credentials, and/or file-encryption");
    return UseProfile(std::move(named));
}

}  // namespace

InviteCommand parse(const std::vector<std::string>& words) {
    // A first word that is an option means the name was left out; otherwise `--group` itself would
    // become the invitee's name.
    if (words.empty() || words.front().starts_with("--")) refuseWithUsage("invite requires a name");
    InviteCommand command;
    command.inviteeDisplayName = words.front();
    if (words.size() == 1) refuseWithUsage("invite requires --group <project>");

    std::optional<std::string> project;
    std::optional<std::int64_t> days;
    std::optional<std::string> reason;
    CommandWords::readOptions(words, 1, [&](const std::string& option, const std::string& value) {
        if (option == "--group") {
            project = value;
        } else if (option == "--role") {
            // An invitee joins beside the owner or as the successor, never as owner or primary.
            if (value == "equal") {
                command.role = PartyRole::equal;
            } else if (value == "successor") {
                command.role = PartyRole::successor;
            } else {
                refuse("--role must be `equal` or `successor`");
            }
        } else if (option == "--profile") {
            command.profile = profileFrom(value);
        } else if (option == "--request-access-days") {
            auto number = CommandWords::wholeDecimal(value);
            // Both bounds are allowed: 1 and 3650 pass, 0 and 3651 are refused.
            if (!number || *number < minimumDays || *number > maximumDays)
                refuse("--request-access-days must be a whole number from 1 to " + std::to_string(maximumDays));
            days = *number;
        } else if (option == "--reason") {
            if (!AgentGrammar::isDisplayText(value, 200)) refuse("The access-request reason is invalid");
            reason = value;
        } else {
            refuse("Unknown option: " + option);
        }
    });

    if (!project) refuseWithUsage("invite requires --group <project>");
    if (!AgentGrammar::isDisplayText(command.inviteeDisplayName, 100)) refuse("The invitee name is invalid");
    if (!AgentGrammar::isIdentifier(*project, 128)) refuse("The group project id is invalid");
    command.project = *project;
    // Decided only now because --reason may stand before --request-access-days on the command
    // line.
    if (days) {
        command.accessRequest = InviteAccessRequest{*days, reason.value_or(std::string(InviteAccessRequest::defaultReason))};
    } else if (reason) {
        refuse("--reason is the access-request reason; it needs --request-access-days <n>");
    }
    return command;
}

}  // namespace vantle::InviteCommandParser
