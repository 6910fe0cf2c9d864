// The `credential` grammar: what each subcommand's words become, and each refusal by its exact
// sentence, including the coordinate parser's sentences that pass through unchanged.

#include "VantleIncidentProtocol/CredentialCommandParser.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

using Words = std::vector<std::string>;
using QueryCase = CredentialQueryCommand::Case;

// Turns a parse into the one string a table row can compare. A parse that succeeds gives
// "<parsed>", which equals none of the expected sentences, so words accepted by mistake show up as
// a mismatch. Only CredentialError is caught; an exception of another type leaves the helper and
// fails the test as a whole.
std::string credentialRefusalOf(const Words& words) {
    try {
        (void)CredentialCommandParser::parse(words);
    } catch (const CredentialError& error) {
        return error.what();
    }
    return "<parsed>";
}

TEST(CredentialCommandParser, RefusesWithItsSentences) {
    // The general usage is asked of the parser itself, so the rows that expect it check which
    // refusal is chosen, not its wording. The sentences below are spelled out and pin the text as
    // well.
    const std::string usage = CredentialCommandParser::usage();
    const std::string fingerprintUsage = "Usage: vantle credential fingerprint <vt:name | custody:<project>:<FIELD>> | --stdin";
    const std::string compareUsage =
        "Usage: vantle credential compare <coordinate | custody:<project>:<FIELD>> --stdin. The candidate is read on stdin only \u2014 "
        "never argv, never a file path.";
    // The words for the machine come from PlatformWords, so this expectation follows that constant
    // instead of repeating its text.
    const std::string identifyUsage =
        "Usage: vantle credential identify --stdin [--provider <name>]. The candidate is read on stdin only and swept against every "
        "stored credential and recorded fingerprint on " +
        std::string(PlatformWords::thisComputer) + "; with --provider it is also sent to that provider's compiled identify probe.";
    const std::string probesUsage = "Usage: vantle credential probes <trust --file <manifest.json> | list | revoke <provider>>";
    // Apply answers with this one usage for a missing or repeated --file and for a malformed or
    // repeated --expected-digest. Only the timeout has a sentence of its own.
    const std::string applyUsage = "Usage: vantle credential apply --file <plan.json> [--expected-digest <sha256>] [--timeout <seconds>]";
    const std::string retireUsage =
        "Usage: vantle credential retire <custody:<project>:<FIELD> | operator:<name>> --reason <why> [--requester <label>] "
        "[--timeout <seconds>]";
    // This usage appears when the coordinate is not the first word after classify. With the
    // coordinate in place, a missing option is answered by its own sentence instead.
    const std::string classifyUsage = "Usage: vantle credential classify <coordinate> --blast-radius <b> --revocability <r> --scope <s>";
    // Apply and retire share this sentence, and it covers both a number out of range and text that
    // is not accepted as a number.
    const std::string timeout = "--timeout must be between 10 and 86400 seconds";
    // Serves for an absent option and for an unknown word alike: "Narrow-Read" gets it too,
    // because the values are matched with their case.
    const std::string blast =
        "--blast-radius is required. One of: mints-credentials, infrastructure-root, money-or-admin, acts-as-product, narrow-read";
    const std::string revocability = "--revocability is required. One of: api, dashboard-only, phased, generated, none";
    struct Row {
        Words words;
        std::string refusal;
    };
    // Each row holds the words after `credential` and the whole refusal. Several rows sit just
    // beside an accepted form: "Risk" differs from "risk" only in case, and a digest with the
    // "sha256:" prefix is refused where 64 bare hex digits pass. For the timeout, 9.99 and 86401
    // lie just outside the range, "nan" would slip past a check that only asks whether it is below
    // 10 or above 86400, and " 60" would pass a conversion that skips leading spaces.
    const std::vector<Row> rows = {
        {{}, usage},
        {{"Risk", "vt:db"}, usage},
        {{"risk"}, "Usage: vantle credential risk <coordinate>"},
        {{"risk", "vt:a", "vt:b"}, "Usage: vantle credential risk <coordinate>"},
        {{"fingerprint", "--stdin", "--stdin"}, fingerprintUsage},
        {{"fingerprint", "--json"}, fingerprintUsage},
        {{"fingerprint"}, fingerprintUsage},
        {{"fingerprint", "env:api/TOKEN"},
         "Vantle custodies only 'vt:' and 'custody:' references. For a credential on any other plane, pipe the value in: `\u2026 | "
         "vantle credential fingerprint --stdin`."},
        {{"compare", "--stdin", "env:api/TOKEN"}, compareUsage},
        {{"compare", "env:api/TOKEN"}, compareUsage},
        {{"identify"}, identifyUsage},
        {{"identify", "--provider", "acme"}, identifyUsage},
        {{"identify", "--stdin", "--provider"}, "Missing argument after --provider"},
        {{"identify", "--stdin", "--provider", "ac me"}, "A provider name must be a plain identifier"},
        {{"identify", "--stdin", "--provider", std::string(65, 'a')}, "A provider name must be a plain identifier"},
        {{"identify", "--stdin", "--plan", "p.json"}, "Unknown option: --plan"},
        {{"identify", "--plan"}, "Usage: vantle credential identify --plan <plan.json> (candidates on stdin)"},
        {{"identify", "--plan", "p.json", "q.json"}, "Usage: vantle credential identify --plan <plan.json> (candidates on stdin)"},
        {{"probes"}, probesUsage},
        {{"probes", "show"}, probesUsage},
        {{"probes", "list", "--json"}, "credential probes list takes no options"},
        {{"probes", "revoke", "--all"}, "Usage: vantle credential probes revoke <provider>"},
        {{"probes", "trust", "m.json"}, "Usage: vantle credential probes trust --file <manifest.json>"},
        {{"probe-scope", "--help"}, "Usage: vantle credential probe-scope <vt:name>"},
        {{"probe-scope", "env:api/TOKEN"},
         "Scope probes are declared per operator credential, so probe-scope takes an 'vt:' coordinate. For any other plane the scope "
         "comes from its declaration in tollhouse/secret-profiles.toml."},
        {{"plan", "p.json"}, "Usage: vantle credential plan --file <plan.json>"},
        {{"apply"}, applyUsage},
        {{"apply", "--file", "p.json", "--file", "q.json"}, applyUsage},
        {{"apply", "--file", "p.json", "--expected-digest", "sha256:" + std::string(64, 'a')}, applyUsage},
        {{"apply", "--file", "p.json", "--expected-digest", std::string(64, 'a'), "--expected-digest", "x"}, applyUsage},
        {{"apply", "--file"}, applyUsage},
        {{"apply", "--expected-digest", std::string(64, 'a')}, applyUsage},
        {{"apply", "--file", "p.json", "--timeout", "9.99"}, timeout},
        {{"apply", "--file", "p.json", "--timeout", "86401"}, timeout},
        {{"apply", "--file", "p.json", "--timeout", "nan"}, timeout},
        {{"apply", "--file", "p.json", "--timeout", " 60"}, timeout},
        {{"retire", "custody:p:F"}, retireUsage},
        {{"retire", "--reason", "x"}, retireUsage},
        {{"retire", "custody:p:F", "--reason", "a", "--reason", "b"}, retireUsage},
        {{"retire", "custody:p:F", "--requester", "me"}, retireUsage},
        {{"retire", "custody:p:F", "--reason", "a", "--timeout", "5"}, timeout},
        {{"classify"}, classifyUsage},
        {{"classify", "--blast-radius", "narrow-read"}, classifyUsage},
        {{"classify", "vt:db"}, blast},
        {{"classify", "vt:db", "--blast-radius", "narrow-read"}, revocability},
        {{"classify", "vt:db", "--blast-radius", "Narrow-Read", "--revocability", "api"}, blast},
        {{"classify", "vt:db", "--scope", "a", "--scope", "b"}, "--scope may be provided once"},
        {{"classify", "vt:db", "narrow-read"}, "Unexpected argument: narrow-read"},
        // The shared pair scanning: a last option word lacks its value before it is an unknown option.
        {{"classify", "vt:db", "--colour"}, "Missing argument after --colour"},
        {{"classify", "vt:db", "--colour", "red"}, "Unknown option: --colour"},
    };
    // The classify rows also fix the order of the checks. Two --scope options are refused as a
    // repeat although --blast-radius is missing too, so the options are scanned before the
    // required ones are looked for, and the blast radius is asked for before the revocability.
    for (const Row& row : rows) {
        // Many rows share one refusal, so the joined words are what tells a failing row from its
        // neighbours.
        std::string joined;
        for (const std::string& word : row.words) joined += word + " ";
        EXPECT_EQ(credentialRefusalOf(row.words), row.refusal) << joined;
    }
    // The coordinate parser's own sentences pass through.
    EXPECT_NE(credentialRefusalOf({"risk", "custody:p:F"}).find("custody"), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the refusal begins with this text. The rest of the sentence is left unchecked.
    EXPECT_EQ(credentialRefusalOf({"risk", "x"}).rfind("'x' is not a credential coordinate. Expected one of vt:<name>", 0), 0u);
}

// The accepting half of the grammar. A refusal here throws out of parse and ends the test, so the
// accepted forms need no check beyond the fields they fill.
TEST(CredentialCommandParser, BuildsEachSubcommandsValue) {
    namespace Parser = CredentialCommandParser;
    CredentialQueryCommand fromStdin = Parser::parse({"fingerprint", "--stdin"});
    EXPECT_EQ(fromStdin.kind, QueryCase::fingerprint);
    EXPECT_TRUE(fromStdin.fromStdin);
    // With --stdin no reference is set, so the two ways of naming the credential exclude each
    // other in the result.
    EXPECT_FALSE(fromStdin.reference);
    // These are the two kinds of reference that fingerprint takes by name; the refusal table shows
    // "env:" being sent to --stdin instead.
    for (const std::string reference : {"vt:db", "custody:proj:API_KEY"}) {
        const CredentialQueryCommand command = Parser::parse({"fingerprint", reference});
        EXPECT_FALSE(command.fromStdin);
        ASSERT_TRUE(command.reference) << reference;
    }
    // The coordinate has to come before --stdin; the same words the other way round are refused
    // with the compare usage.
    EXPECT_EQ(Parser::parse({"compare", "env:api/TOKEN", "--stdin"}).kind, QueryCase::compare);
    EXPECT_EQ(Parser::parse({"identify", "--stdin"}).provider, std::nullopt);
    // Identify accepts its options in either order, so --stdin may follow the provider.
    EXPECT_EQ(Parser::parse({"identify", "--provider", "acme", "--stdin"}).provider, "acme");
    // A repeated --provider is no error and the last one wins, here "b".
    EXPECT_EQ(Parser::parse({"identify", "--stdin", "--provider", "a", "--provider", "b"}).provider, "b");
    // A second --stdin changes nothing for identify, whereas fingerprint refuses it.
    EXPECT_EQ(Parser::parse({"identify", "--stdin", "--stdin"}).kind, QueryCase::identify);
    // --plan selects this form only as the first word after identify. After --stdin it is an
    // unknown option.
    const CredentialQueryCommand plan = Parser::parse({"identify", "--plan", "p.json"});
    EXPECT_EQ(plan.kind, QueryCase::identifyPlan);
    EXPECT_EQ(plan.path, "p.json");
    EXPECT_EQ(Parser::parse({"probes", "list"}).kind, QueryCase::probesList);
    EXPECT_EQ(Parser::parse({"probes", "revoke", "acme"}).provider, "acme");
    EXPECT_EQ(Parser::parse({"probes", "trust", "--file", "m.json"}).path, "m.json");
    EXPECT_EQ(Parser::parse({"probe-scope", "vt:db"}).kind, QueryCase::probeScope);
    EXPECT_EQ(Parser::parse({"plan", "--file", "p.json"}).kind, QueryCase::planPreview);

    // Without options the digest stays unset and the timeout is 900 seconds, a quarter of an hour.
    const CredentialQueryCommand apply = Parser::parse({"apply", "--file", "p.json"});
    EXPECT_EQ(apply.kind, QueryCase::planApply);
    EXPECT_EQ(apply.expectedDigest, std::nullopt);
    EXPECT_EQ(apply.timeout, 900);
    // Both ends of the range are allowed: 10 passes here, and 86400 passes on the next line before
    // the later 60 replaces it.
    EXPECT_EQ(Parser::parse({"apply", "--file", "p.json", "--timeout", "10"}).timeout, 10);
    EXPECT_EQ(Parser::parse({"apply", "--file", "p.json", "--timeout", "86400", "--timeout", "60"}).timeout, 60);
    // The digest is stored in lower case: 64 times 'A' comes back as 64 times 'a', so a later
    // comparison need not care how it was typed.
    EXPECT_EQ(Parser::parse({"apply", "--file", "p.json", "--expected-digest", std::string(64, 'A')}).expectedDigest, std::string(64, 'a'));

    // Only the destination and the reason are required. The requester and the timeout asserted
    // below are the defaults.
    const CredentialQueryCommand retire = Parser::parse({"retire", "custody:p:F", "--reason", "rotated"});
    EXPECT_EQ(retire.kind, QueryCase::retire);
    EXPECT_EQ(retire.requester, "Local AI agent");
    EXPECT_EQ(retire.timeout, 900);
    EXPECT_EQ(retire.reason, "rotated");
    EXPECT_EQ(Parser::parse({"retire", "anything", "--reason", "x"}).destination, "anything");  // the destination is not parsed
    // --requester may be repeated and the last one counts, unlike --reason, where a second one is
    // refused.
    EXPECT_EQ(Parser::parse({"retire", "custody:p:F", "--reason", "x", "--requester", "a", "--requester", "b"}).requester, "b");

    // The word "none" becomes notRevocable, so the typed word and the enumerator do not share a
    // name here. The scope may be left out and then stays unset.
    const CredentialQueryCommand classify = Parser::parse({"classify", "vt:db", "--blast-radius", "narrow-read", "--revocability", "none"});
    EXPECT_EQ(classify.kind, QueryCase::classify);
    EXPECT_EQ(classify.blastRadius, CredentialBlastRadius::narrowRead);
    EXPECT_EQ(classify.revocability, CredentialRevocability::notRevocable);
    EXPECT_EQ(classify.scope, std::nullopt);
    // The scan goes in pairs, so "--read" is consumed as the value of --scope and is not looked up
    // as an option.
    EXPECT_EQ(Parser::parse({"classify", "vt:db", "--scope", "--read", "--blast-radius", "narrow-read", "--revocability", "api"}).scope,
              "--read");  // a value is taken unchanged
}

}  // namespace
}  // namespace vantle
