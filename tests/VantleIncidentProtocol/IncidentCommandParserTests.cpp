// The `incident` grammar: each subcommand's result, and each refusal by its exact sentence.

#include "VantleIncidentProtocol/CredentialCommandParser.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleIncidentProtocol/IncidentCommandParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

using Words = std::vector<std::string>;

// Turns a parse into one comparable string: the text of the CredentialError it threw, or the
// marker "<parsed>" when it returned. No expected refusal equals the marker, so a command line
// that is accepted against expectation shows up as a plain mismatch. An exception of another type
// passes through here and fails the test.
std::string refusalOf(const Words& words) {
    try {
        (void)IncidentCommandParser::parse(words);
    } catch (const CredentialError& error) {
        return error.what();
    }
    return "<parsed>";
}

TEST(IncidentCommandParser, RefusesWithItsSentences) {
    // The usage text is taken from CredentialCommandParser, so these refusals quote that parser's
    // text. Where a sentence precedes it, a newline joins the two, as in the row for a bare
    // "open".
    const std::string usage = CredentialCommandParser::usage();
    // Upper-case hex digits, which the apply case of the next test shows to be accepted. In the
    // row that uses them the digest is therefore well formed, and the missing --file is what earns
    // the usage line.
    const std::string digest64(64, 'A');
    struct Row {
        Words words;
        std::string refusal;
    };
    // The rows also fix the order of the checks. "open --bogus" lacks a value and says so, while
    // "open --bogus x" gets as far as the unknown name. Limits are tested on the refused side: 101
    // characters for a discoverer, 4 + 61 = 65 characters for an id, 63 digits for a digest. A
    // repeated --exposure or --action is refused as a repeat, but a second --expected-digest is
    // judged on its own shape.
    const std::vector<Row> rows = {
        {{}, usage},
        {{"Open", "--coordinate", "vt:db"}, usage},
        {{"open"}, "incident open requires --coordinate, --exposure, and --narrative\n" + usage},
        {{"open", "--coordinate", "vt:db", "--exposure", "public"},
         "incident open requires --coordinate, --exposure, and --narrative\n" + usage},
        {{"open", "vt:db", "--exposure", "public"}, "Unexpected argument: vt:db"},
        {{"open", "--coordinate", "vt:db", "--exposure", "public", "--narrative"}, "Missing argument after --narrative"},
        {{"open", "--bogus"}, "Missing argument after --bogus"},
        {{"open", "--bogus", "x"}, "Unknown option: --bogus"},
        {{"open", "--exposure", "public", "--exposure", "private-vcs"}, "--exposure may be provided once"},
        {{"open", "--coordinate", "nowhere", "--exposure", "Public", "--narrative", "n"},
         "'Public' is not an exposure. One of: local-plaintext, agent-transcript, private-vcs, private-vcs-purged, "
         "third-party-transmitted, public"},
        {{"open", "--coordinate", "vt:db", "--exposure", "public", "--narrative", "n", "--compromise", "maybe"},
         "'maybe' is not a compromise conclusion. One of: none, suspected, confirmed"},
        {{"open", "--coordinate", "vt:db", "--exposure", "public", "--narrative", "n", "--discovered-by", std::string(101, 'a')},
         "--discovered-by is invalid display text"},
        {{"open", "--coordinate", "vt:db", "--exposure", "public", "--narrative", "n", "--discovered-by", "agent "},
         "--discovered-by is invalid display text"},
        {{"open", "--plan", "p.json", "--narrative", "x"}, "incident open --plan takes no per-incident options"},
        {{"remediate", "--action", "surface-closed"}, "This command requires an incident id\n" + usage},
        {{"remediate", "INC-1", "--action", "surface-closed"}, "An incident id looks like inc-YYYYMMDD-xxxxxxxx"},
        {{"show", "inc-" + std::string(61, 'a')}, "An incident id looks like inc-YYYYMMDD-xxxxxxxx"},
        {{"remediate", "inc-1"}, "incident remediate requires --action <action>\n" + usage},
        {{"remediate", "inc-1", "--evidence", "e"}, "incident remediate requires --action <action>\n" + usage},
        {{"remediate", "inc-1", "--action", "purged"},
         "'purged' is not a remediation action. One of: surface-closed, purged-from-history, scope-reduced, consumer-migrated, "
         "provider-key-deleted, detection-added, rotation-deferred, accepted-no-action"},
        {{"remediate", "inc-1", "--action", "scope-reduced", "--action", "scope-reduced"}, "--action may be provided once"},
        {{"superseded", "inc-1", "--new-fingerprint-from-stdin", "x"},
         "incident superseded requires --new-fingerprint-from-stdin. The replacement value is read on stdin and fingerprinted; it is "
         "never accepted in argv and never echoed."},
        {{"superseded", "inc-1"},
         "incident superseded requires --new-fingerprint-from-stdin. The replacement value is read on stdin and fingerprinted; it is "
         "never accepted in argv and never echoed."},
        {{"revoked", "inc-1"},
         "incident revoked requires --evidence: the exact probe that measured the OLD value failing (command and status code). Never "
         "call re-minting rotation."},
        {{"revoked", "inc-1", "--evidence"}, "Missing argument after --evidence"},
        {{"show", "inc-1", "--json"}, "incident show accepts no additional options"},
        {{"resolve", "inc-1", "now"}, "incident resolve accepts no additional options"},
        {{"list", "--min-tier", "High"}, "'High' is not a tier. One of: critical, high, medium, low"},
        {{"list", "--min-tier"}, "Missing argument after --min-tier"},
        {{"list", "--coordinate"}, "Missing argument after --coordinate"},
        {{"list", "open"}, "Unknown option: open"},
        {{"status", "--grace"}, "Missing argument after --grace"},
        {{"status", "--grace", "-1"}, "--grace is a number of seconds"},
        {{"status", "--grace", "abc"}, "--grace is a number of seconds"},
        {{"status", "--grace", "nan"}, "--grace is a number of seconds"},
        {{"status", "--grace", " 5"}, "--grace is a number of seconds"},
        {{"status", "--verbose"}, "Unknown option: --verbose"},
        {{"apply", "--file", "p.json", "--expected-digest", "SHA256:" + std::string(64, 'a')}, "--expected-digest is sha256:<64 hex>"},
        {{"apply", "--file", "p.json", "--expected-digest", "sha256:" + std::string(63, 'a')}, "--expected-digest is sha256:<64 hex>"},
        {{"apply", "--expected-digest", "sha256:" + std::string(64, 'a'), "--expected-digest", "sha256:x"},
         "--expected-digest is sha256:<64 hex>"},
        {{"apply", "--file", "p.json", "--timeout", "5"}, std::string(IncidentCommandParser::applyUsage)},
        {{"apply", "--expected-digest", "sha256:" + digest64}, std::string(IncidentCommandParser::applyUsage)},
        {{"apply"}, std::string(IncidentCommandParser::applyUsage)},
        {{"plan", "--file"}, "Usage: vantle incident plan --file <plan.json>"},
        {{"plan", "--file", "a", "b"}, "Usage: vantle incident plan --file <plan.json>"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists the failing rows together.
    for (const Row& row : rows) {
        // The joined words name a failing row, since the rows carry no title: {"open", "--bogus"}
        // becomes "open --bogus ". The row without words has an empty label.
        std::string line;
        for (const std::string& word : row.words) line += word + " ";
        EXPECT_EQ(refusalOf(row.words), row.refusal) << line;
    }
}

TEST(IncidentCommandParser, BuildsEachSubcommandsValue) {
    using Case = IncidentCommand::Case;
    // "--evidence" stands here as the value of --narrative, so the parser must consume the word
    // after an option before it looks for the next option name. --discovered-by is given twice
    // because, unlike --exposure, it may be repeated.
    const IncidentCommand open =
        IncidentCommandParser::parse({"open", "--coordinate", "env:api/TOKEN", "--exposure", "public", "--narrative", "--evidence",
                                      "--discovered-by", "A", "--discovered-by", "B", "--fingerprint", "hmac-sha256:aaaaaaaaaaaa"});
    // These two checks must come first and must be ASSERTs: the lines below dereference open.open,
    // which has to hold a value by then.
    ASSERT_EQ(open.kind, Case::open);
    ASSERT_TRUE(open.open);
    EXPECT_EQ(open.open->narrative, "--evidence") << "a value is taken unchanged, even when it begins with --";
    EXPECT_EQ(open.open->discoveredBy, "B") << "the last discoverer wins";
    // No --compromise was given, so this is the default conclusion.
    EXPECT_EQ(open.open->compromise, CredentialCompromise::notCompromised);
    EXPECT_EQ(open.open->coordinate.rendered(), "env:api/TOKEN");
    EXPECT_EQ(open.open->fingerprint, CredentialFingerprint("hmac-sha256:aaaaaaaaaaaa"));
    // Without --discovered-by the parser fills in this text, so the field is not left empty.
    EXPECT_EQ(
        IncidentCommandParser::parse({"open", "--coordinate", "vt:db", "--exposure", "public", "--narrative", "n"}).open->discoveredBy,
        "Local AI agent");
    // The accepted side of the length limit: 100 characters pass here and 101 are refused in the
    // table above, so moving the limit by one breaks one of the two.
    EXPECT_EQ(IncidentCommandParser::parse(
                  {"open", "--coordinate", "vt:db", "--exposure", "public", "--narrative", "n", "--discovered-by", std::string(100, 'a')})
                  .open->discoveredBy.size(),
              100u);

    // Beside --plan, "--evidence e" and the conclusion "bogus" pass without a refusal and without
    // being judged, whereas the table shows --narrative refused there.
    const IncidentCommand plan = IncidentCommandParser::parse({"open", "--plan", "p.json", "--evidence", "e", "--compromise", "bogus"});
    EXPECT_EQ(plan.kind, Case::openPlan);
    EXPECT_EQ(plan.path, "p.json");
    EXPECT_EQ(IncidentCommandParser::parse({"open", "--plan", "-"}).path, "-");

    EXPECT_EQ(IncidentCommandParser::parse({"resolve", "inc-x"}).id, "inc-x") << "only the shape of an id is tested";
    // An empty --evidence counts as given: revoked needs the option to be present and keeps "" as
    // its value. Leaving the option out gives the refusal in the table.
    const IncidentCommand revoked = IncidentCommandParser::parse({"revoked", "inc-1", "--evidence", ""});
    EXPECT_EQ(revoked.kind, Case::revoked);
    EXPECT_EQ(revoked.evidence, "");
    const IncidentCommand remediate = IncidentCommandParser::parse({"remediate", "inc-1", "--action", "detection-added"});
    EXPECT_EQ(remediate.action, CredentialRemediationAction::detectionAdded);
    // Evidence is optional for remediate. Leaving it out yields an empty optional, which is not
    // the same as the empty string kept for revoked above.
    EXPECT_FALSE(remediate.evidence);
    EXPECT_EQ(IncidentCommandParser::parse({"superseded", "inc-1", "--new-fingerprint-from-stdin"}).kind, Case::superseded);

    // Repeats are allowed in a list: the second --min-tier replaces the first, so low is expected
    // and not high, and a second --unresolved changes nothing.
    const IncidentCommand list = IncidentCommandParser::parse(
        {"list", "--min-tier", "high", "--min-tier", "low", "--unresolved", "--unresolved", "--coordinate", "env:*/TOKEN"});
    EXPECT_EQ(list.filters.minTier, CredentialRiskTier::low);
    EXPECT_TRUE(list.filters.unresolvedOnly);
    EXPECT_FALSE(list.filters.liveLeakOnly);
    EXPECT_EQ(list.filters.coordinate->rendered(), "env:*/TOKEN");
    // A bare list equals default-constructed filters, so a new filter must keep its default value
    // when its option is absent.
    EXPECT_EQ(IncidentCommandParser::parse({"list"}).filters, IncidentCommand::ListFilters{});

    const IncidentCommand status = IncidentCommandParser::parse({"status"});
    // The default grace in seconds: 3 * 86400 = 259200, which is three days.
    EXPECT_EQ(status.grace, 259200);
    EXPECT_FALSE(status.exitNonZeroOnLiveLeak);
    // Zero is a valid grace and must not be mistaken for an absent option, which would give
    // 259200. The table refuses -1.
    EXPECT_EQ(IncidentCommandParser::parse({"status", "--grace", "0", "--exit-nonzero-on-live-leak"}).grace, 0);
    // "1e3" is read as a number, so exponent notation passes the check. The later 60 then replaces
    // it.
    EXPECT_EQ(IncidentCommandParser::parse({"status", "--grace", "1e3", "--grace", "60"}).grace, 60);

    const IncidentCommand apply =
        IncidentCommandParser::parse({"apply", "--file", "p.json", "--expected-digest", "sha256:" + std::string(64, 'A')});
    EXPECT_EQ(apply.kind, Case::ceremonyApply);
    // The hex digits are lowered on the way in, 'A' to 'a'. The prefix gets no such leniency: the
    // table refuses "SHA256:".
    EXPECT_EQ(apply.expectedDigest, "sha256:" + std::string(64, 'a'));
    EXPECT_EQ(IncidentCommandParser::parse({"plan", "--file", "p.json"}).path, "p.json");
}

}  // namespace
}  // namespace vantle
