/*
 * Picks a branch by the first word and hands it the words that follow, so the branches never see
 * the subcommand itself. A branch reads its options either through the shared pair scan or, where
 * some options stand without a value, in a loop of its own. It then converts the raw strings to
 * typed values and fills a fresh IncidentCommand. A refusal leaves as an exception, so a command
 * that is returned has passed its branch's tests. No state is kept between calls, and within a
 * branch the order of the tests decides which refusal a command line with several mistakes gets.
 */
#include "VantleIncidentProtocol/IncidentCommandParser.h"

#include "VantleIncidentProtocol/CommandPairScanning.h"
#include "VantleIncidentProtocol/CredentialCommandParser.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/EnumNames.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace vantle {

namespace {
// Named apart from the credential grammar's helpers, which share this module's unity batches.
namespace incidentwords {

using Words = std::vector<std::string>;
using Case = IncidentCommand::Case;

// Being noreturn lets wordOf and parse end in a refusal without a return value after it.
[[noreturn]] void refuse(std::string sentence) { throw CredentialError::invalid(std::move(sentence)); }

[[noreturn]] void refuseWithUsage(std::string_view sentence) { refuse(std::string(sentence) + "\n" + CredentialCommandParser::usage()); }

// notA is the middle of the refusal sentence, so it must read on from the quoted word. With
// CredentialCompromise, the word maybe gives: 'maybe' is not a compromise conclusion. One of:
// none, suspected, confirmed.
template <NamedEnum E>
E wordOf(const std::string& word, std::string_view notA) {
    if (const std::optional<E> value = fromRawValue<E>(word)) return *value;
    refuse("'" + word + "' " + std::string(notA) + ". One of: " + joinedRawValues<E>());
}

// A count at or past the end gives an empty list, which keeps the iterator arithmetic in range:
// one word after a count of 1 is no words.
Words wordsAfter(const Words& words, std::size_t count) {
    return words.size() <= count ? Words{} : Words(words.begin() + static_cast<std::ptrdiff_t>(count), words.end());
}

using PairRules = CommandPairScanning::Rules;

CommandPairScanning::Values scanPairs(const Words& words, const PairRules& rules) { return CommandPairScanning::scan(words, rules); }

// An absent option is nullopt and one given as an empty string is an empty string; the callers
// rely on that difference to tell missing from given.
std::optional<std::string> valueOf(const std::map<std::string, std::string, std::less<>>& values, std::string_view option) {
    const auto found = values.find(option);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

// Only the shape is tested here: whether the incident exists is the register's question.
std::string requireId(const Words& words) {
    // An option standing in the first place means that the id was left out, so it gets the usage
    // text and not the sentence about the id's shape.
    if (words.empty() || words[0].starts_with("--")) refuseWithUsage("This command requires an incident id");
    const std::string& id = words[0];
    if (!AgentGrammar::isIdentifier(id, 64) || !id.starts_with("inc-")) refuse("An incident id looks like inc-YYYYMMDD-xxxxxxxx");
    return id;
}

// The other fields keep the defaults of the struct; a branch sets only those that belong to its
// kind.
IncidentCommand command(Case kind) {
    IncidentCommand result;
    result.kind = kind;
    return result;
}

IncidentCommand parseOpen(const Words& words) {
    constexpr std::string_view required = "incident open requires --coordinate, --exposure, and --narrative";
    if (words.empty()) refuseWithUsage(required);
    const auto values = scanPairs(words, {.options = {"--coordinate", "--exposure", "--compromise", "--narrative", "--evidence", "--doc",
                                                      "--discovered-by", "--fingerprint", "--plan"},
                                          .repeatable = {"--discovered-by"},
                                          .unknownRefusal = std::nullopt,
                                          .onRead = {}});
    const auto coordinate = valueOf(values, "--coordinate");
    const auto exposure = valueOf(values, "--exposure");
    const auto narrative = valueOf(values, "--narrative");
    // The plan form is settled before the three required options are tested, since a correct plan
    // command has none of them and would be refused there.
    if (const auto plan = valueOf(values, "--plan")) {
        if (coordinate || exposure || narrative) refuse("incident open --plan takes no per-incident options");
        IncidentCommand result = command(Case::openPlan);
        result.path = *plan;
        return result;
    }
    if (!coordinate || !exposure || !narrative) refuseWithUsage(required);
    // The values are tested in this order, so the first refusal is the same whatever else is wrong.
    const auto exposureValue = wordOf<CredentialExposure>(*exposure, "is not an exposure");
    // Without --compromise the incident is opened as "none": an exposure by itself concludes
    // nothing about an outsider holding the value.
    CredentialCompromise compromiseValue = CredentialCompromise::notCompromised;
    if (const auto compromise = valueOf(values, "--compromise"))
        compromiseValue = wordOf<CredentialCompromise>(*compromise, "is not a compromise conclusion");
    std::string discoveredBy = valueOf(values, "--discovered-by").value_or(std::string(IncidentCommandParser::defaultDiscoverer));
    // The default discoverer passes through the same test as a given one, so a changed default
    // must also be display text within the limit of 100.
    if (!AgentGrammar::isDisplayText(discoveredBy, 100)) refuse("--discovered-by is invalid display text");
    CredentialCoordinate coordinateValue = CredentialCoordinate::parse(*coordinate);
    std::optional<CredentialFingerprint> fingerprintValue;
    if (const auto fingerprint = valueOf(values, "--fingerprint")) fingerprintValue = CredentialFingerprint(*fingerprint);
    // Built only once the tests above have passed. The narrative, evidence and doc go in as typed.
    IncidentCommand::OpenArguments open{.coordinate = std::move(coordinateValue),
                                        .exposure = exposureValue,
                                        .compromise = compromiseValue,
                                        .narrative = *narrative,
                                        .evidence = valueOf(values, "--evidence"),
                                        .doc = valueOf(values, "--doc"),
                                        .discoveredBy = std::move(discoveredBy),
                                        .fingerprint = std::move(fingerprintValue)};
    IncidentCommand result = command(Case::open);
    result.open = std::move(open);
    return result;
}

// The lambda takes unsigned char because std::tolower is undefined for a negative char, which a
// byte above 127 can be where char is signed.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

IncidentCommand parseCeremonyApply(const Words& words) {
    if (words.empty()) refuse(std::string(IncidentCommandParser::applyUsage));
    const auto values = scanPairs(words, {.options = {"--file", "--expected-digest"},
                                          .repeatable = {},
                                          .unknownRefusal = IncidentCommandParser::applyUsage,
                                          .onRead = [](std::string_view option, const std::string& value) {
                                              // This runs as part of the scan, so a malformed
                                              // digest is refused before a missing --file is
                                              // noticed.
                                              if (option != "--expected-digest") return;
                                              // The prefix test must come first: "sha256:" is 7
                                              // characters long, and substr(7) throws out_of_range
                                              // on anything shorter. Only the part after the
                                              // prefix is lowered for the test, so upper-case
                                              // digits pass but an upper-case prefix does not.
                                              if (!value.starts_with("sha256:") || !AgentGrammar::isHex(lowered(value.substr(7)), 64))
                                                  refuse("--expected-digest is sha256:<64 hex>");
                                          }});
    const auto file = valueOf(values, "--file");
    if (!file) refuse(std::string(IncidentCommandParser::applyUsage));
    IncidentCommand result = command(Case::ceremonyApply);
    result.path = *file;
    // The scan's test lowered only a copy, so the digest is lowered again for keeping:
    // sha256:AB... is stored as sha256:ab... and has one spelling for whoever compares it.
    if (const auto digest = valueOf(values, "--expected-digest")) result.expectedDigest = lowered(*digest);
    return result;
}

IncidentCommand parseRemediate(const Words& words) {
    constexpr std::string_view required = "incident remediate requires --action <action>";
    IncidentCommand result = command(Case::remediate);
    // The id is tested before the options, so a bad id is refused first even when --action is
    // missing too.
    result.id = requireId(words);
    const Words rest = wordsAfter(words, 1);
    if (rest.empty()) refuseWithUsage(required);
    const auto values =
        scanPairs(rest, {.options = {"--action", "--evidence"}, .repeatable = {}, .unknownRefusal = std::nullopt, .onRead = {}});
    const auto action = valueOf(values, "--action");
    if (!action) refuseWithUsage(required);
    result.action = wordOf<CredentialRemediationAction>(*action, "is not a remediation action");
    // Absent evidence stays nullopt here, whereas parseRevoked turns it into an empty string.
    result.evidence = valueOf(values, "--evidence");
    return result;
}

IncidentCommand parseSuperseded(const Words& words) {
    IncidentCommand result = command(Case::superseded);
    result.id = requireId(words);
    const Words rest = wordsAfter(words, 1);
    // Exactly one word may follow the id. A replacement value typed after the option makes two
    // words and is refused, and the sentence is fixed text so that the typed value is not repeated
    // in it.
    if (rest.size() != 1 || rest[0] != "--new-fingerprint-from-stdin") {
        refuse(
            "incident superseded requires --new-fingerprint-from-stdin. The replacement value is read on stdin and fingerprinted; it is "
            "never accepted in argv and never echoed.");
    }
    return result;
}

IncidentCommand parseRevoked(const Words& words) {
    IncidentCommand result = command(Case::revoked);
    result.id = requireId(words);
    const Words rest = wordsAfter(words, 1);
    if (rest.empty()) {
        refuse(
            "incident revoked requires --evidence: the exact probe that measured the OLD value failing (command and status code). Never "
            "call re-minting rotation.");
    }
    const auto values = scanPairs(rest, {.options = {"--evidence"}, .repeatable = {}, .unknownRefusal = std::nullopt, .onRead = {}});
    result.evidence = valueOf(values, "--evidence").value_or("");
    return result;
}

// Serves resolve and show; subcommand is used only to name the command in the refusal.
IncidentCommand parseIdOnly(const Words& words, Case kind, std::string_view subcommand) {
    IncidentCommand result = command(kind);
    result.id = requireId(words);
    if (words.size() > 1) refuse("incident " + std::string(subcommand) + " accepts no additional options");
    return result;
}

// Walks the words itself because --unresolved and --live-leaks stand alone while --min-tier and
// --coordinate take the next word. A repeated option with a value overwrites the earlier one.
IncidentCommand parseList(const Words& words) {
    IncidentCommand result = command(Case::list);
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word == "--unresolved") {
            result.filters.unresolvedOnly = true;
        } else if (word == "--live-leaks") {
            result.filters.liveLeakOnly = true;
        } else if (word == "--min-tier" || word == "--coordinate") {
            // Tested before the index moves, so the read below stays in range. With three words
            // and --coordinate at index 1, the value is read at 2 and the loop ends; with
            // --coordinate at index 2, it is refused.
            if (index + 1 >= words.size()) refuse("Missing argument after " + word);
            const std::string& value = words[++index];
            if (word == "--min-tier")
                result.filters.minTier = wordOf<CredentialRiskTier>(value, "is not a tier");
            else
                result.filters.coordinate = CredentialCoordinate::parse(value);
        } else {
            refuse("Unknown option: " + word);
        }
    }
    return result;
}

// The empty word needs its own test: front() is undefined on it, and strtod would stop at its
// start, which is also its end, and so pass it as 0.
double graceSeconds(const std::string& word) {
    constexpr std::string_view refusal = "--grace is a number of seconds";
    // strtod alone would skip leading white space; the whole word must be the number.
    if (word.empty() || std::isspace(static_cast<unsigned char>(word.front()))) refuse(std::string(refusal));
    char* end = nullptr;
    const double seconds = std::strtod(word.c_str(), &end);
    // strtod stops at the first character it cannot use, so "60s" ends before the s and is
    // refused, while "1e3" is read whole as 1000. NaN is tested by name because it compares false
    // with everything and would slip past the test for negatives.
    if (end != word.c_str() + word.size() || std::isnan(seconds) || seconds < 0) refuse(std::string(refusal));
    return seconds;
}

IncidentCommand parseStatus(const Words& words) {
    IncidentCommand result = command(Case::status);
    // Set before the loop so that a given --grace replaces it.
    result.grace = IncidentCommandParser::defaultGracePeriod;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word == "--exit-nonzero-on-live-leak") {
            result.exitNonZeroOnLiveLeak = true;
        } else if (word == "--grace") {
            if (index + 1 >= words.size()) refuse("Missing argument after --grace");
            result.grace = graceSeconds(words[++index]);
        } else {
            refuse("Unknown option: " + word);
        }
    }
    return result;
}

}  // namespace incidentwords
}  // namespace

IncidentCommand IncidentCommandParser::parse(const std::vector<std::string>& words) {
    using namespace incidentwords;
    // No subcommand and an unknown one, at the end of this function, both get the whole usage
    // text.
    if (words.empty()) refuse(CredentialCommandParser::usage());
    const std::string& sub = words[0];
    const Words rest = wordsAfter(words, 1);
    if (sub == "open") return parseOpen(rest);
    if (sub == "plan") {
        // The size is tested first, which makes rest[0] and the later rest[1] valid. The form is
        // fixed at two words, so no pair scan is needed.
        if (rest.size() != 2 || rest[0] != "--file") refuse("Usage: vantle incident plan --file <plan.json>");
        IncidentCommand result = command(Case::ceremonyPlan);
        result.path = rest[1];
        return result;
    }
    if (sub == "apply") return parseCeremonyApply(rest);
    if (sub == "remediate") return parseRemediate(rest);
    if (sub == "superseded") return parseSuperseded(rest);
    if (sub == "revoked") return parseRevoked(rest);
    if (sub == "resolve") return parseIdOnly(rest, Case::resolve, "resolve");
    if (sub == "show") return parseIdOnly(rest, Case::show, "show");
    if (sub == "list") return parseList(rest);
    if (sub == "status") return parseStatus(rest);
    refuse(CredentialCommandParser::usage());
}

}  // namespace vantle
