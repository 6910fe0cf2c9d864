/*
 * Turns the words that follow `vantle credential` into one CredentialQueryCommand, or refuses them
 * by throwing CredentialError::invalid with the sentence to show. parse() takes the first word as
 * the subcommand and either reads the rest itself or hands them to that subcommand's reader. Each
 * reader starts from command(), which sets the kind, and fills in the fields its form needs. No
 * file is opened and no stdin is read here: paths are stored as typed, and candidates are left to
 * whoever runs the command.
 */
#include "VantleIncidentProtocol/CredentialCommandParser.h"

#include "VantleIncidentProtocol/CommandPairScanning.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleIncidentProtocol/CredentialIncidentVocabulary.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/TypedWords.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <map>

namespace vantle {

namespace {
// Named apart from the incident grammar's helpers, which share this module's unity batches.
namespace credentialwords {

using Words = std::vector<std::string>;
using Case = CredentialQueryCommand::Case;

constexpr std::string_view compareUsage =
    "Usage: vantle credential compare <coordinate | custody:<project>:<FIELD>> --stdin. The candidate is read on stdin only \u2014 never "
    "argv, never a file path.";
// A function rather than a constant like its neighbours, because the platform's word for the
// computer is joined in when it is called.
std::string identifyUsage() {
    return "Usage: vantle credential identify --stdin [--provider <name>]. The candidate is read on stdin only and swept against every "
           "stored credential and recorded fingerprint on " +
           std::string(PlatformWords::thisComputer) + "; with --provider it is also sent to that provider's compiled identify probe.";
}
constexpr std::string_view applyUsage =
    "Usage: vantle credential apply --file <plan.json> [--expected-digest <sha256>] [--timeout <seconds>]";
constexpr std::string_view retireUsage =
    "Usage: vantle credential retire <custody:<project>:<FIELD> | operator:<name>> --reason <why> [--requester <label>] [--timeout "
    "<seconds>]";
constexpr std::string_view classifyUsage =
    "Usage: vantle credential classify <coordinate> --blast-radius <b> --revocability <r> --scope <s>";
constexpr std::string_view timeoutRefusal = "--timeout must be between 10 and 86400 seconds";

// Being noreturn, it lets a reader end in a refusal without a return statement, and lets the code
// after a failed check rely on that check, as timeoutValue does when it reads its optional.
[[noreturn]] void refuse(std::string_view sentence) { throw CredentialError::invalid(std::string(sentence)); }

// The words from position `count` on, copied. The size test keeps the start iterator from passing
// the end: one word with a count of 1 gives an empty list.
Words after(const Words& words, std::size_t count) {
    return words.size() <= count ? Words{} : Words(words.begin() + static_cast<std::ptrdiff_t>(count), words.end());
}

// Seconds may have a fraction, and both bounds are accepted: "10" and "86400" pass, "9.9" does
// not. A word that is no number at all, such as "30s", gets the same sentence as one out of range.
double timeoutValue(const std::string& word) {
    const std::optional<double> seconds = TypedWords::realNumber(word);
    if (!seconds || *seconds < 10 || *seconds > 86400) refuse(timeoutRefusal);
    return *seconds;
}

// Sets the kind alone; every other field keeps the default its type gives it, so a reader has to
// fill in only what its form carries.
CredentialQueryCommand command(Case kind) {
    CredentialQueryCommand result;
    result.kind = kind;
    return result;
}

// Takes exactly one word, either "--stdin" or a reference. Both together make two words and get
// the usage sentence, so a command never carries two sources.
CredentialQueryCommand parseFingerprint(const Words& rest) {
    constexpr std::string_view usage = "Usage: vantle credential fingerprint <vt:name | custody:<project>:<FIELD>> | --stdin";
    CredentialQueryCommand result = command(Case::fingerprint);
    if (rest.size() == 1 && rest[0] == "--stdin") {
        result.fromStdin = true;
        return result;
    }
    if (rest.size() != 1 || rest[0].starts_with("--")) refuse(usage);
    CredentialFingerprintReference reference = CredentialFingerprintReference::parse(rest[0]);
    // A reference may hold no coordinate, and then there is no plane to test and it passes. One
    // that does hold a coordinate must be on the vt plane; for any other, the refusal points to
    // the stdin form instead.
    if (reference.coordinate() && reference.coordinate()->plane() != CredentialCoordinate::Plane::vt) {
        refuse(
            "Vantle custodies only 'vt:' and 'custody:' references. For a credential on any other plane, pipe the value in: `\u2026 | "
            "vantle credential fingerprint --stdin`.");
    }
    result.reference = std::move(reference);
    return result;
}

// Two forms share this subcommand, and the first word picks between them. "--plan" counts only in
// first place: after "--stdin" it reaches the loop below and is refused as an unknown option.
CredentialQueryCommand parseIdentify(const Words& rest) {
    if (rest.empty()) refuse(identifyUsage());
    if (rest[0] == "--plan") {
        if (rest.size() != 2) refuse("Usage: vantle credential identify --plan <plan.json> (candidates on stdin)");
        CredentialQueryCommand result = command(Case::identifyPlan);
        result.path = rest[1];
        return result;
    }
    CredentialQueryCommand result = command(Case::identify);
    // Kept as a local and not copied to the result: the flag is demanded below, so the identify
    // kind by itself already means that the candidate comes on stdin.
    bool fromStdin = false;
    // Steps one word at a time, because "--stdin" has no value. "--provider" moves the index on to
    // take its own, so in "--provider <name> --stdin" the loop visits words 0 and 2. The two
    // options may come in either order.
    for (std::size_t index = 0; index < rest.size(); ++index) {
        const std::string& word = rest[index];
        if (word == "--stdin") {
            fromStdin = true;
        } else if (word == "--provider") {
            if (index + 1 >= rest.size()) refuse("Missing argument after --provider");
            const std::string& provider = rest[++index];
            if (!AgentGrammar::isIdentifier(provider, 64)) refuse("A provider name must be a plain identifier");
            // A later --provider replaces an earlier one. The name is tested before it is stored,
            // so a refused name never reaches the result.
            result.provider = provider;
        } else {
            refuse("Unknown option: " + word);
        }
    }
    if (!fromStdin) refuse(identifyUsage());
    return result;
}

// A second level of subcommands: the first word picks the action, and each action checks its own
// exact word count, so surplus words are refused rather than ignored.
CredentialQueryCommand parseProbes(const Words& rest) {
    constexpr std::string_view usage = "Usage: vantle credential probes <trust --file <manifest.json> | list | revoke <provider>>";
    if (rest.empty()) refuse(usage);
    if (rest[0] == "trust") {
        if (rest.size() != 3 || rest[1] != "--file") refuse("Usage: vantle credential probes trust --file <manifest.json>");
        CredentialQueryCommand result = command(Case::probesTrust);
        result.path = rest[2];
        return result;
    }
    if (rest[0] == "list") {
        if (rest.size() != 1) refuse("credential probes list takes no options");
        return command(Case::probesList);
    }
    if (rest[0] == "revoke") {
        // A word beginning with "--" is refused here, so that a mistyped option is not taken for a
        // provider's name.
        if (rest.size() != 2 || rest[1].starts_with("--")) refuse("Usage: vantle credential probes revoke <provider>");
        CredentialQueryCommand result = command(Case::probesRevoke);
        result.provider = rest[1];
        return result;
    }
    refuse(usage);
}

// Reads option and value pairs in any order. Its refusals are the usage sentence, apart from a bad
// timeout, which has its own. Only --file is required.
CredentialQueryCommand parseApply(const Words& rest) {
    if (rest.empty()) refuse(applyUsage);
    CredentialQueryCommand result = command(Case::planApply);
    bool hasFile = false;
    for (std::size_t index = 0; index < rest.size(); index += 2) {
        const std::string& option = rest[index];
        // Checked before the option is looked at, so a last word without a partner is refused
        // whether or not it is a known option, and the read of index + 1 below stays in range.
        if (index + 1 >= rest.size()) refuse(applyUsage);
        const std::string& value = rest[index + 1];
        if (option == "--file") {
            if (hasFile) refuse(applyUsage);
            hasFile = true;
            result.path = value;
        } else if (option == "--expected-digest") {
            // The stored digest doubles as the mark that the option was met. That works because it
            // is set only after the value has passed, and a value that fails ends the parse.
            if (result.expectedDigest) refuse(applyUsage);
            std::string lowered = value;
            for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            // Exactly 64 hexadecimal digits, tested on the lowered text, so a digest typed in
            // capitals passes and is stored in lower case. With a "sha256:" prefix the text has 71
            // characters and is refused.
            if (lowered.size() != 64 || lowered.find_first_not_of("0123456789abcdef") != std::string::npos) refuse(applyUsage);
            result.expectedDigest = std::move(lowered);
        } else if (option == "--timeout") {
            // Unlike --file and --expected-digest, this may be given again, and the last value
            // holds. Each one is checked as it is read, so a bad earlier value still refuses the
            // command.
            result.timeout = timeoutValue(value);
        } else {
            refuse(applyUsage);
        }
    }
    if (!hasFile) refuse(applyUsage);
    return result;
}

// The destination comes first and the options follow in pairs. It is stored as typed, with no
// check beyond the leading "--"; its form is not parsed here.
CredentialQueryCommand parseRetire(const Words& rest) {
    if (rest.size() < 2 || rest[0].starts_with("--")) refuse(retireUsage);
    CredentialQueryCommand result = command(Case::retire);
    result.destination = rest[0];
    // Set before the loop, so that a --requester among the options overwrites it and a command
    // without one still names a requester.
    result.requester = std::string(CredentialCommandParser::defaultRetireRequester);
    // Records that the option was met, whatever text it held, and serves two rules: a second
    // --reason is refused, and so is a command without one.
    bool hasReason = false;
    // Starts at 1 to step over the destination: in "<destination> --reason <why>" the pair sits at
    // 1 and 2.
    for (std::size_t index = 1; index < rest.size(); index += 2) {
        const std::string& option = rest[index];
        if (index + 1 >= rest.size()) refuse(retireUsage);
        const std::string& value = rest[index + 1];
        if (option == "--reason") {
            if (hasReason) refuse(retireUsage);
            hasReason = true;
            result.reason = value;
        } else if (option == "--requester") {
            result.requester = value;
        } else if (option == "--timeout") {
            result.timeout = timeoutValue(value);
        } else {
            refuse(retireUsage);
        }
    }
    if (!hasReason) refuse(retireUsage);
    return result;
}

// Unlike apply and retire, this collects all the options first and judges them afterwards, so a
// bad blast radius is reported before a bad revocability whatever order they were typed in.
CredentialQueryCommand parseClassify(const Words& rest) {
    if (rest.empty() || rest[0].starts_with("--")) refuse(classifyUsage);
    CredentialQueryCommand result = command(Case::classify);
    // Parsed before the options are scanned, so a coordinate that cannot be read is reported ahead
    // of any mistake in them.
    result.coordinate = CredentialCoordinate::parse(rest[0]);
    // With no option listed as repeatable, a second --scope is refused. With no refusal of its own
    // for unknown options, the scanner's "Unknown option" sentence is used.
    const CommandPairScanning::Values options = CommandPairScanning::scan(
        after(rest, 1),
        {.options = {"--blast-radius", "--revocability", "--scope"}, .repeatable = {}, .unknownRefusal = std::nullopt, .onRead = {}});
    const auto blast = options.find("--blast-radius");
    // An absent option and a value outside the enum both leave this empty, so they share one
    // refusal, which lists the accepted values.
    const auto radius = blast == options.end() ? std::nullopt : fromRawValue<CredentialBlastRadius>(blast->second);
    if (!radius) refuse("--blast-radius is required. One of: " + joinedRawValues<CredentialBlastRadius>());
    const auto revoke = options.find("--revocability");
    const auto revocability = revoke == options.end() ? std::nullopt : fromRawValue<CredentialRevocability>(revoke->second);
    if (!revocability) refuse("--revocability is required. One of: " + joinedRawValues<CredentialRevocability>());
    result.blastRadius = *radius;
    result.revocability = *revocability;
    if (const auto scope = options.find("--scope"); scope != options.end()) result.scope = scope->second;
    return result;
}

// The help for both the incident and the credential grammars. The coordinate forms and the
// accepted values are generated from their types, so they follow a change there; the command lines
// and the prose are typed by hand and must be kept in step with the readers.
std::string buildUsage() {
    std::string forms;
    // The separator goes before each form but the first, so the list ends without a trailing
    // comma.
    for (const auto plane : CredentialCoordinate::allPlanes) forms += (forms.empty() ? "" : ", ") + CredentialCoordinate::form(plane);
    return "Usage:\n"
           "  vantle incident open --coordinate <c> --exposure <e> [--compromise <c>]\n"
           "      --narrative <text> [--evidence <text>] [--doc <path>] [--discovered-by <label>]\n"
           "      [--fingerprint <hmac-sha256:...>]\n"
           "  vantle incident open --plan <file|->\n"
           "  vantle incident plan  --file <plan.json>\n"
           "  vantle incident apply --file <plan.json> [--expected-digest <sha256:...>]\n"
           "  vantle incident remediate <id> --action <a> [--evidence <text>]\n"
           "  vantle incident superseded <id> --new-fingerprint-from-stdin\n"
           "  vantle incident revoked <id> --evidence <text>\n"
           "  vantle incident resolve <id>\n"
           "  vantle incident list [--unresolved] [--live-leaks] [--min-tier <tier>] [--coordinate <c>]\n"
           "  vantle incident show <id>\n"
           "  vantle incident status [--exit-nonzero-on-live-leak] [--grace <seconds>]\n"
           "\n"
           "  vantle credential risk <coordinate>\n"
           "  vantle credential fingerprint <vt:name | custody:<project>:<FIELD>>\n"
           "  vantle credential fingerprint --stdin\n"
           "  vantle credential compare <coordinate | custody:<project>:<FIELD>> --stdin\n"
           "  vantle credential identify --stdin [--provider <name>]\n"
           "  vantle credential identify --plan <plan.json>   # batch; candidates on stdin\n"
           "  vantle credential probe-scope <vt:name>\n"
           "  vantle credential classify <coordinate> --blast-radius <b> --revocability <r> --scope <s>\n"
           "  vantle credential probes <trust --file <manifest.json> | list | revoke <provider>>\n"
           "  vantle credential plan --file <plan.json>\n"
           "  vantle credential apply --file <plan.json> [--expected-digest <sha256>] [--timeout <seconds>]\n"
           "  vantle credential retire <custody:<project>:<FIELD> | operator:<name>> --reason <why> [--requester <label>] "
           "[--timeout <seconds>]\n"
           "\n"
           "Coordinates name a credential on ANY plane, not only in Vantle's own store:\n"
           "  " +
           forms +
           "\n"
           "\n"
           "exposure:    " +
           joinedRawValues<CredentialExposure>() +
           "\n"
           "compromise:  " +
           joinedRawValues<CredentialCompromise>() +
           " (default none)\n"
           "action:      " +
           joinedRawValues<CredentialRemediationAction>() +
           "\n"
           "blast radius: " +
           joinedRawValues<CredentialBlastRadius>() +
           "\n"
           "revocability: " +
           joinedRawValues<CredentialRevocability>() +
           "\n"
           "\n"
           "`superseded` and `revoked` are two different facts. Superseding stores a new\n"
           "value; revoking means the OLD one was measured failing, so it requires\n"
           "--evidence naming the probe. A superseded-but-not-revoked incident is two live\n"
           "credentials, one of which leaked, and `incident show` says so out loud.\n"
           "\n"
           "Reads (list, show, status, risk) need no device authentication and never\n"
           "launch the app. Mutations open a device-authentication prompt.\n"
           "\n"
           "`credential probe-scope` runs the credential's source-declared, read-only GET\n"
           "probes inside the signed app and reports which abilities it actually has. It\n"
           "never prints the value, never performs a mutation, and never writes the\n"
           "declaration \u2014 a probe produces evidence; declaring a scope is a committed row.\n"
           "\n"
           "`incident status` ALWAYS exits 0 when incidents merely exist \u2014 the deploy is\n"
           "very often the remediation. --exit-nonzero-on-live-leak is the one opt-in\n"
           "non-zero case (exit 5):\n"
           "superseded, never revoked, and past --grace.\n"
           "\n"
           "Values never travel in argv. `compare` and `--new-fingerprint-from-stdin`\n"
           "read the candidate on stdin only, and print a boolean or a fingerprint.\n"
           "\n"
           "`incident plan`/`apply` is the mixed ceremony (schema\n"
           "vantle.incident-plan.v2): up to\n"
           "25 rows across open, remediate,\n"
           "superseded, revoked, and resolve \u2014 spanning several incidents \u2014 under ONE\n"
           "device authentication with per-row receipts. A superseded row's replacement\n"
           "value arrives in a JSON envelope on stdin keyed by rowId, never in the plan.\n"
           "A non-open row targets `inc-\u2026` or `@<rowId>` of an open row in the same plan.";
}

}  // namespace credentialwords
}  // namespace

const std::string& CredentialCommandParser::usage() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The language makes this first construction happen once even when several
    // threads call together.
    static const std::string text = credentialwords::buildUsage();
    return text;
}

CredentialQueryCommand CredentialCommandParser::parse(const std::vector<std::string>& words) {
    using namespace credentialwords;
    // Must come before words[0] is read, which an empty list does not have.
    if (words.empty()) refuse(usage());
    const std::string& sub = words[0];
    // A copy without the subcommand, so the readers count their words from 0 and can check exact
    // sizes.
    const Words rest = after(words, 1);
    if (sub == "risk") {
        if (rest.size() != 1) refuse("Usage: vantle credential risk <coordinate>");
        CredentialQueryCommand result = command(Case::risk);
        result.coordinate = CredentialCoordinate::parse(rest[0]);
        return result;
    }
    if (sub == "fingerprint") return parseFingerprint(rest);
    if (sub == "compare") {
        // The last test catches "--stdin --stdin", which has the right count and the right last
        // word but would otherwise have its first word parsed as a reference.
        if (rest.size() != 2 || rest[1] != "--stdin" || rest[0] == "--stdin") refuse(compareUsage);
        CredentialQueryCommand result = command(Case::compare);
        result.reference = CredentialFingerprintReference::parse(rest[0]);
        return result;
    }
    if (sub == "identify") return parseIdentify(rest);
    if (sub == "probes") return parseProbes(rest);
    if (sub == "probe-scope") {
        if (rest.size() != 1 || rest[0].starts_with("--")) refuse("Usage: vantle credential probe-scope <vt:name>");
        CredentialQueryCommand result = command(Case::probeScope);
        result.coordinate = CredentialCoordinate::parse(rest[0]);
        // The plane is known only once the coordinate has been parsed, so this follows the
        // assignment above, which is also what makes the dereference valid. A coordinate on
        // another plane is refused even though it is well formed.
        if (result.coordinate->plane() != CredentialCoordinate::Plane::vt) {
            refuse(
                "Scope probes are declared per operator credential, so probe-scope takes an 'vt:' coordinate. For any other plane the "
                "scope comes from its declaration in tollhouse/secret-profiles.toml.");
        }
        return result;
    }
    if (sub == "plan") {
        if (rest.size() != 2 || rest[0] != "--file") refuse("Usage: vantle credential plan --file <plan.json>");
        CredentialQueryCommand result = command(Case::planPreview);
        result.path = rest[1];
        return result;
    }
    if (sub == "apply") return parseApply(rest);
    if (sub == "retire") return parseRetire(rest);
    if (sub == "classify") return parseClassify(rest);
    // An unknown subcommand gets the whole help text, as an empty command does, while a known one
    // with wrong words gets a sentence about its own form.
    refuse(usage());
}

}  // namespace vantle
