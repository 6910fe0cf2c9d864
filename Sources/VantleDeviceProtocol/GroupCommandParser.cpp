/*
 * Turns the words of a `group` command line into one typed command. parse picks a handler by the
 * first word; the handler gathers option values through CommandWords::readOptions, checks them and
 * returns the matching GroupCommand case. Each refusal throws, so a command is returned only after
 * its checks have passed. When create is given no project, it derives one with defaultProjectID
 * and puts it through the same check as a given id. Nothing is kept between calls.
 */
#include "VantleDeviceProtocol/GroupCommandParser.h"

#include "VantleDeviceProtocol/CommandWords.h"
#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <optional>

namespace vantle::GroupCommandParser {

const std::string_view usage =
    "Usage:\n"
    "  vantle group create <name> [--project <id>] [--as <owner-display-name>]\n"
    "  vantle group list\n"
    "  vantle group status --project <id>\n"
    "  vantle group pair --project <id> [--timeout <seconds>]\n"
    "  vantle group retire-device --project <id> --device <devkey_…> [--confirm]\n"
    "\n"
    "Creates a single-party group (owner = you, this device). Invite others later\n"
    "with the pairing flow. `--project` defaults to the lower-cased name.\n"
    "Status is value-free and separates membership, device readiness, custody\n"
    "pairing, and local root-capsule possession.\n"
    "`group pair` opens a focused on-screen ceremony for the two-sided device\n"
    "confirmation (and waits until it completes or times out).\n"
    "`group retire-device` removes one stale device row from a party on this\n"
    "computer's registry. It refuses the local device, a party's only device, and any\n"
    "device that holds a live assist grant or a pending request; without\n"
    "`--confirm` it reports the plan and changes nothing.";

namespace {

using Words = std::vector<std::string>;
using CommandWords::refuse;

// Stands in when `--as` is absent, and passes through the same display-text check as a given
// owner.
constexpr std::string_view defaultOwner = "Ferrow";
// Seconds: 15 minutes by default, and between half a minute and one day. The refusal in pair()
// spells out both bounds as text, so a changed bound needs a changed sentence. Pair::timeout has
// its own initialiser of 900, but pair() passes a value each time.
constexpr double defaultPairTimeout = 900;
constexpr double minimumPairTimeout = 30;
constexpr double maximumPairTimeout = 86400;

// Marked noreturn because callers go on to index words or dereference an optional right after the
// check that calls it.
[[noreturn]] void refuseWithUsage(std::string_view firstLine) { CommandWords::refuseWithUsage(firstLine, usage); }

// The one form check for project ids and device ids alike. It looks at the text only, not at
// whether such a project or device exists.
bool isProjectID(std::string_view text) { return AgentGrammar::isIdentifier(text, 128); }

// For example, {"create", "My Team"} gives the name "My Team", the project "my-team" and the
// default owner. An unknown option is refused before the name, project and owner are checked, in
// that order.
GroupCommand create(const Words& words) {
    if (words.size() < 2) refuseWithUsage("group create requires a name");
    // The name is the second word whatever it looks like, an option word included.
    const std::string& name = words[1];
    // Optional, so that an absent `--project` can be told from a bad one: only the absent one gets
    // the default, and a given value is checked as it stands.
    std::optional<std::string> project;
    std::string owner(defaultOwner);
    // Reading starts at index 2, after the subcommand and the name.
    CommandWords::readOptions(words, 2, [&](const std::string& option, const std::string& value) {
        if (option == "--project") {
            project = value;
        } else if (option == "--as") {
            owner = value;
        } else {
            refuse("Unknown option: " + option);
        }
    });
    if (!AgentGrammar::isDisplayText(name, 100)) refuse("The group name is invalid");
    if (!project) project = defaultProjectID(name);
    if (!isProjectID(*project)) refuse("The project id is invalid (letters, numbers, -_. only)");
    if (!AgentGrammar::isDisplayText(owner, 100)) refuse("The owner display name is invalid");
    return GroupCommand{GroupCommand::Create{name, *project, owner}};
}

GroupCommand list(const Words& words) {
    if (words.size() != 1) refuse("group list accepts no additional options");
    return GroupCommand{GroupCommand::List{}};
}

// Only the one shape is accepted; every other, a misspelt option included, is the usage.
GroupCommand status(const Words& words) {
    // The count is tested first, which keeps the indexes 1 and 2 in range.
    if (words.size() != 3 || words[1] != "--project" || !isProjectID(words[2])) refuseWithUsage("group status requires --project <id>");
    return GroupCommand{GroupCommand::Status{words[2]}};
}

GroupCommand pair(const Words& words) {
    if (words.size() < 2) refuseWithUsage("group pair requires --project <id>");
    std::optional<std::string> project;
    double timeout = defaultPairTimeout;
    CommandWords::readOptions(words, 1, [&](const std::string& option, const std::string& value) {
        if (option == "--project") {
            project = value;
        } else if (option == "--timeout") {
            // Checked as it is read: a bad timeout stops the parse before the project is looked at.
            auto seconds = CommandWords::plainDecimal(value);
            // Both bounds are allowed: 30 passes and 29.5 is refused. Written as a negated range
            // test, so that a NaN, for which both comparisons are false, would be refused too.
            if (!seconds || !(*seconds >= minimumPairTimeout && *seconds <= maximumPairTimeout))
                refuse("--timeout must be between 30 and 86400 seconds");
            timeout = *seconds;
        } else {
            refuse("Unknown option: " + option);
        }
    });
    // There is no name to derive a project from here, so an absent id and a malformed one get the
    // same refusal.
    if (!project || !isProjectID(*project)) refuseWithUsage("group pair requires --project <id>");
    return GroupCommand{GroupCommand::Pair{*project, timeout}};
}

GroupCommand retireDevice(const Words& words) {
    if (words.size() < 2) refuseWithUsage("group retire-device requires --project <id>");
    std::optional<std::string> project;
    std::optional<std::string> device;
    bool confirm = false;
    // Two callbacks: the first takes options with a value, the second takes words that stand
    // alone. Returning true claims the word as a flag; false says it is not one known here.
    CommandWords::readOptions(
        words, 1,
        [&](const std::string& option, const std::string& value) {
            if (option == "--project") {
                project = value;
            } else if (option == "--device") {
                device = value;
            } else {
                refuse("Unknown option: " + option);
            }
        },
        [&](const std::string& word) {
            if (word != "--confirm") return false;
            confirm = true;
            return true;
        });
    if (!project || !isProjectID(*project)) refuseWithUsage("group retire-device requires --project <id>");
    // The prefix is part of the id: it stays in the stored value and counts in the identifier
    // check.
    if (!device || !device->starts_with("devkey_") || !isProjectID(*device))
        refuseWithUsage("group retire-device requires --device <devkey_…>");
    return GroupCommand{GroupCommand::RetireDevice{*project, *device, confirm}};
}

// Serves both the replacing of scalars and the trimming of the start in defaultProjectID. It goes
// by Unicode properties, so letters and digits beyond ASCII count.
bool isLetterOrNumber(char32_t scalar) { return Unicode::isAlphabetic(scalar) || Unicode::hasNumericType(scalar); }

// Judges a whole character by its first scalar; empty or undecodable text counts as no letter.
bool beginsWithLetterOrNumber(std::string_view character) {
    auto scalars = Unicode::decodeUTF8(character);
    return scalars && !scalars->empty() && isLetterOrNumber(scalars->front());
}

}  // namespace

GroupCommand parse(const std::vector<std::string>& words) {
    // Must come before front(), which is undefined on an empty vector.
    if (words.empty()) refuse(usage);
    const std::string& subcommand = words.front();
    if (subcommand == "create") return create(words);
    if (subcommand == "list") return list(words);
    if (subcommand == "status") return status(words);
    if (subcommand == "pair") return pair(words);
    if (subcommand == "retire-device") return retireDevice(words);
    refuse(usage);
}

// Traced: "  Team #1" is lower-cased to "  team #1", becomes "--team--1", loses its two leading
// dashes and ends as "team--1". Replacement is one for one, so runs of "-" are not merged, and
// trailing ones stay: "Team!" gives "team-".
std::string defaultProjectID(std::string_view name) {
    // The parser refuses such a name before the id matters; alone, it gets the fallback.
    if (!Unicode::isValidUTF8(name)) return "group";
    auto lowered = Unicode::decodeUTF8(Unicode::lowercased(name));
    if (!lowered) return "group";
    std::u32string kept;
    kept.reserve(lowered->size());
    for (char32_t scalar : *lowered)
        kept.push_back(isLetterOrNumber(scalar) || scalar == U'-' || scalar == U'_' || scalar == U'.' ? scalar : U'-');
    // Characters, not scalars, from here on: a letter and the marks that follow it stay together.
    std::vector<std::string> characters = Unicode::graphemeClusters(Unicode::encodeUTF8(kept));
    // Leading "-", "_" and "." are dropped as well, although they are kept further in.
    std::size_t first = 0;
    while (first < characters.size() && !beginsWithLetterOrNumber(characters[first])) ++first;
    // A name such as "!!!" has become "---" and has no character to start from; an empty name ends
    // here too.
    if (first == characters.size()) return "group";
    std::string result;
    // The limit counts from the first kept character: with first at 2, indexes 2 to 129 are
    // copied. It counts characters, so the result can be longer than 128 bytes.
    for (std::size_t index = first; index < characters.size() && index - first < 128; ++index) result += characters[index];
    return result;
}

}  // namespace vantle::GroupCommandParser
