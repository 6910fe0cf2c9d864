// The identify sweep and its report, probe plans with their candidates envelope, and the
// `credential` grammar: each refusal by its sentence, each document by its bytes.

#include "VantleIncidentProtocol/CredentialCommandParser.h"
#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Probes/CredentialIdentifySweep.h"
#include "VantleCredentialProofs/Plans/CredentialProbePlan.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

// The sweep compares fingerprints, not raw values, so two distinct prints are enough: one stands
// for the candidate, and a reference holding the other must stay out of the matches.
const CredentialFingerprint printA("hmac-sha256:aaaaaaaaaaaa");
const CredentialFingerprint printB("hmac-sha256:bbbbbbbbbbbb");

// Labels and their order matter, because the absence note prints them verbatim inside its
// parentheses. The counts are independent of the references a test passes, which lets a test tell
// a sum of counts from a count of references.
std::vector<CredentialIdentifySweptClass> sweptCounts(std::int64_t keychain, std::int64_t projects, std::int64_t recorded) {
    return {{"stored operator credentials", keychain}, {"stored project keys", projects}, {"register fingerprints", recorded}};
}

// printA sits in the first and third references with printB between them, so a correct report
// skips the middle one and keeps the other two in the order given.
TEST(CredentialIdentifySweep, MatchesKeepReferenceOrderAndTheNoteSpeaksOfTheLocalSweepOnly) {
    const std::vector<CredentialIdentifySweep::Reference> references = {
        {"vt:cloud", "keychain", printA, std::nullopt},
        {"custody:web:API_KEY", "project-keys", printB, std::nullopt},
        {"env:api/TOKEN", "register-discovery", printA, "inc-20260101-00000001"},
    };
    const CredentialIdentifyReport report = CredentialIdentifySweep::report(printA, references, sweptCounts(1, 1, 1), {}, std::nullopt);
    // Stops the test here on a wrong count, since the next lines index into the vector.
    ASSERT_EQ(report.matches.size(), 2u);
    EXPECT_EQ(report.matches[0], (CredentialIdentifyMatch{"vt:cloud", "keychain", printA.rawValue(), std::nullopt}));
    // The second match is the third reference, the one from the register. Its incident id has to
    // travel with it, while the keychain match above has none.
    EXPECT_EQ(report.matches[1].incidentId, "inc-20260101-00000001");
    EXPECT_EQ(report.note,
              "A keychain or project-keys match means the candidate IS a value this computer custodies right now. A register match "
              "means it IS the value an incident recorded \u2014 at discovery (the leak) or as its stored replacement.");
    // An absent provider identity drops the key from the JSON altogether instead of writing null,
    // so a reader can tell that no provider was asked.
    EXPECT_EQ(BridgeJSON::encodeString(report.toJSON()).find("providerIdentity"), std::string::npos);
    testing::expectGolden("VantleCredentialProofs/CredentialIdentifyReport-match", report);

    // A provider that could not be reached is still reported. The identity is carried beside the
    // local result and does not alter it: printB still matches its one project-keys reference.
    const CredentialProviderIdentity identity{"unreachable", "acme", std::nullopt, std::nullopt, std::nullopt, "no probe"};
    const CredentialIdentifyReport asked = CredentialIdentifySweep::report(printB, references, sweptCounts(1, 1, 1), {}, identity);
    EXPECT_EQ(asked.matches.size(), 1u);
    EXPECT_EQ(asked.providerIdentity, identity);
    // Round trip through text: the optionals left empty in the identity and in the match must come
    // back empty for the two reports to compare equal.
    EXPECT_EQ(CredentialIdentifyReport::decode(BridgeJSON::decode(BridgeJSON::encodeString(asked.toJSON()))), asked);
}

TEST(CredentialIdentifySweep, AbsenceCountsTheSweptRowsAndNamesWhatCouldNotBeSwept) {
    const std::string prefix = "No match among the ";
    // Ends without punctuation on purpose: a period follows when everything was swept, and the
    // clause about unswept credentials follows when something was not.
    const std::string middle =
        "That means NOT AMONG WHAT THIS COMPUTER CUSTODIES OR EVER FINGERPRINTED \u2014 never \"not one of ours\". A credential can exist "
        "on planes this sweep cannot read";
    // With no swept classes the total is 0 and the parentheses stay in the sentence, empty.
    // Nothing is unswept either, so the note closes right after the middle part.
    EXPECT_EQ(CredentialIdentifySweep::report(printA, {}, {}, {}, std::nullopt).note,
              prefix + "0 references this computer holds (). " + middle + ".");
    // The total is the swept rows', not the number of references handed in.
    const CredentialIdentifyReport report = CredentialIdentifySweep::report(
        printA, {{"vt:cloud", "keychain", printB, std::nullopt}}, sweptCounts(12, 3, 4),
        {{"vt:a", "internal-operation delivery class: this lane has no value-read path for it"}, {"vt:b", "x"}}, std::nullopt);
    EXPECT_TRUE(report.matches.empty());
    // Finding no match is an answer and not a failure, so the status stays ok even with two
    // credentials left unswept.
    EXPECT_EQ(report.status, "ok");
    // Worked total: 12 + 3 + 4 = 19, although a single reference was passed. The two unswept
    // entries appear in the note as a number, and their names and reasons are left out of the
    // sentence.
    EXPECT_EQ(report.note, prefix +
                               "19 references this computer holds (12 stored operator credentials, 3 stored project keys, 4 register "
                               "fingerprints). " +
                               middle + ", and 2 local credential(s) could not be swept \u2014 see unswept.");
    testing::expectGolden("VantleCredentialProofs/CredentialIdentifyReport-none", report);
}

// ---- Probe plans -------------------------------------------------------------------------------

std::string planRefusal(std::string_view document) {
    // Catches std::exception and not just CredentialError, because parse refuses with more than
    // one type. The message is copied into the returned string before the exception object goes
    // away.
    try {
        (void)CredentialProbePlanRequest::parse(viewOf(document));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<parsed>";
}

// Builds a plan whose schema, requester and reason are all valid, so the number of rows is the one
// thing that can break a rule. A count of 0 gives an empty array, not a missing one.
std::string planWithRows(std::size_t count) {
    std::string rows;
    // The comma goes in front of each row but the first, so 3 rows give {},{},{} with no trailing
    // comma, which JSON would refuse.
    for (std::size_t n = 0; n < count; ++n) rows += std::string(n ? "," : "") + "{}";
    return R"({"schemaVersion":"vantle.probe-plan.v1","requester":"Agent","reason":"Leak triage","rows":[)" + rows + "]}";
}

// These are faults of shape, which parse throws on at once. Broken rules in a well-shaped plan are
// collected by rejections() instead and are covered by the next test.
TEST(CredentialProbePlan, DocumentsThatAreNoPlanAreRefusedInTheOrderOfTheChecks) {
    struct Row {
        std::string situation;
        std::string document;
        std::string sentence;
    };
    // Several rows carry more than one fault to pin which is reported. In the unknown-key row zeta
    // stands first in the text, yet alpha is named, so the choice does not depend on document
    // order. The row holding the number 1 also lacks schemaVersion, requester and reason, yet the
    // sentence is about the row, so row shape is checked before those members are demanded.
    const std::vector<Row> rows = {
        {"not JSON", "{", "The probe plan document is not valid JSON"},
        {"a bare string", R"("x")", "The probe plan document is not valid JSON"},
        {"an array", "[]", "The probe plan document must be a JSON object"},
        {"unknown keys, the first sorted named", R"({"zeta":1,"alpha":2,"rows":[]})",
         "The probe plan declares an unknown property 'alpha'"},
        {"rows an object", R"({"schemaVersion":"s","requester":"r","reason":"r","rows":{}})", "The probe plan must declare a rows array"},
        {"rows missing", R"({"schemaVersion":"s","requester":"r","reason":"r"})", "The probe plan must declare a rows array"},
        {"a row that is no object", R"({"rows":[1]})", "Every probe plan row must be a JSON object"},
        {"a row with an unknown key", R"({"rows":[{"rowId":"a","note":"x"}]})", "A probe plan row declares an unknown property 'note'"},
    };
    for (const Row& row : rows) EXPECT_EQ(planRefusal(row.document), row.sentence) << row.situation;
    // A member that announces a value is refused before the unknown-member check names it.
    EXPECT_NE(planRefusal(R"({"rows":[{"value":"x"}]})").find("value"), std::string::npos);
    // An empty rows array passes the shape checks, so what is left to fail is the absent top-level
    // members. That surfaces as a DocumentError, not as an entry in rejections().
    EXPECT_THROW((void)CredentialProbePlanRequest::parse(viewOf(R"({"rows":[]})")), DocumentError);
    // The size limit comes before parsing: 524288 bytes parse, one more does not.
    std::string padded = planWithRows(1);
    // Trailing spaces are legal JSON whitespace, so the document grows to exactly the limit
    // without changing its meaning. The subtraction is unsigned and relies on the one-row plan
    // being shorter than the limit.
    padded += std::string(CredentialProbePlanRequest::maximumDocumentBytes - padded.size(), ' ');
    EXPECT_EQ(planRefusal(padded), "<parsed>");
    EXPECT_EQ(planRefusal(padded + " "), "The probe plan document is too large");
}

TEST(CredentialProbePlan, RejectionsListEveryBrokenRuleWithGeneratedRowIds) {
    // Flattens a rejection to code@rowId: message, with a dash when it concerns the whole plan.
    // Comparing the resulting vectors pins the order of the rejections as well as their content.
    auto codes = [](std::string_view document) {
        std::vector<std::string> found;
        for (const auto& rejection : CredentialProbePlanRequest::parse(viewOf(document)).rejections())
            found.push_back(rejection.code + "@" + rejection.rowId.value_or("-") + ": " + rejection.message);
        return found;
    };
    // 25 is still allowed and 26 is not. The rows are empty objects, which shows that both rowId
    // and provider may be left out.
    EXPECT_TRUE(codes(planWithRows(25)).empty());
    EXPECT_EQ(codes(planWithRows(26)), std::vector<std::string>{"too-many-rows@-: A probe plan may declare at most 25 rows"});
    EXPECT_EQ(codes(planWithRows(0)), std::vector<std::string>{"empty-plan@-: A probe plan must declare at least one row"});
    // One bad plan yields five rejections, plan-level ones first. The second row has no id and
    // gets row-002 from its position, which collides with the id the first row chose, so generated
    // ids take part in the duplicate check. The third row breaks two rules and both are listed.
    // The reason fails because of its leading space.
    EXPECT_EQ(codes(R"({"schemaVersion":"vantle.probe-plan.v2","requester":"Agent","reason":" padded","rows":[{"rowId":"row-002"},{},)"
                    R"({"rowId":"bad id","provider":"cloud flare"}]})"),
              (std::vector<std::string>{"unsupported-schema@-: Unsupported probe plan schema version",
                                        "invalid-attribution@-: The plan reason is invalid display text",
                                        "duplicate-row-id@row-002: rowId 'row-002' appears more than once",
                                        "invalid-row-id@bad id: A rowId must be a plain identifier",
                                        "invalid-provider@bad id: A provider name must be a plain identifier"}));
    const auto plan = CredentialProbePlanRequest::parse(viewOf(R"({"schemaVersion":"vantle.probe-plan.v1","requester":"Agent",)"
                                                               R"("reason":"r","rows":[{"provider":"acme"},{"rowId":"mine"}]})"));
    using Pair = std::pair<std::string, std::optional<std::string>>;
    // The generated id follows the row's position, counted from one and padded to three digits,
    // while an explicit id is kept as written. A row without a provider yields an empty optional,
    // not an empty string.
    EXPECT_EQ(plan.rows(), (std::vector<Pair>{{"row-001", "acme"}, {"mine", std::nullopt}}));
}

// The two texts differ in key order, in spacing and in whether the absent provider is written as
// null or omitted. Both decode to the same plan, so a digest recorded for one holds for the other.
TEST(CredentialProbePlan, TheDigestCoversTheDecodedPlanNotItsSpelling) {
    const auto a = CredentialProbePlanRequest::parse(
        viewOf(R"({"schemaVersion":"vantle.probe-plan.v1","requester":"Agent","reason":"r","rows":[{"rowId":"a","provider":null}]})"));
    const auto b = CredentialProbePlanRequest::parse(viewOf(
        "{ \"rows\" : [ { \"rowId\" : \"a\" } ], \"reason\":\"r\", \"requester\":\"Agent\",\"schemaVersion\":\"vantle.probe-plan.v1\"}"));
    EXPECT_EQ(a.digest(), b.digest());
    // These are the bytes that make spelling irrelevant: keys sorted, no spaces, and the null
    // provider dropped. A change to this form would give existing plans new digests.
    EXPECT_EQ(stringOf(a.canonicalData()),
              R"({"reason":"r","requester":"Agent","rows":[{"rowId":"a"}],"schemaVersion":"vantle.probe-plan.v1"})");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(a.digest().rfind("sha256:", 0), 0u);
    // Seven characters of prefix, then 64 hex digits for the 32 bytes of a SHA-256 digest.
    EXPECT_EQ(a.digest().size(), 7u + 64u);
}

// Narrower than planRefusal: just CredentialError is turned into text. Another exception type
// escapes and fails the test, so an envelope fault has to arrive with one of its own sentences.
std::string envelopeRefusal(std::string_view envelope, const std::vector<std::string>& rowIds) {
    try {
        (void)CredentialProbePlanCandidates::parse(SecretBytes(viewOf(envelope)), rowIds);
    } catch (const CredentialError& error) {
        return error.what();
    }
    return "<parsed>";
}

TEST(CredentialProbePlan, TheCandidatesEnvelopeNamesRowsNeverValues) {
    const std::vector<std::string> ids = {"row-001", "row-002"};
    struct Row {
        std::string situation;
        std::string envelope;
        std::string sentence;
    };
    // Unknown keys are checked before missing rows: the envelope with zz also lacks row-002, and
    // zz decides the sentence. That sentence does not quote the key, since someone may have
    // swapped key and value, as the sk-live row does. Sentences that do name a row take the id
    // from the plan. U+2028 counts as a line break, so a value made of breaks alone is empty once
    // trimmed.
    const std::vector<Row> rows = {
        {"not JSON", "{\"row-001\":", "The candidates envelope is not valid JSON"},
        {"an array", R"(["sk-live"])", "The candidates envelope must be a JSON object keyed by rowId"},
        {"an extra key and a missing row", R"({"row-001":"a","zz":"b"})",
         "The candidates envelope names a key that is not a row in this plan"},
        {"a value put where its row id belongs", R"({"sk-live":"row-001","row-002":"b"})",
         "The candidates envelope names a key that is not a row in this plan"},
        {"a missing row", R"({"row-001":"a"})", "The candidates envelope is missing the value for row 'row-002'"},
        {"a number", R"({"row-001":"a","row-002":7})", "The value for row 'row-002' must be a JSON string"},
        {"only line breaks", "{\"row-001\":\"\\n\\r\\u2028\",\"row-002\":\"b\"}", "The value for row 'row-001' is empty"},
        {"spaces and a value", R"({"row-001":" sk-live \n","row-002":"b"})", "<parsed>"},
    };
    for (const Row& row : rows) {
        const std::string said = envelopeRefusal(row.envelope, ids);
        EXPECT_EQ(said, row.sentence) << row.situation;
        EXPECT_EQ(said.find("sk-live"), std::string::npos) << row.situation;
    }
    const auto candidates =
        CredentialProbePlanCandidates::parse(SecretBytes(viewOf("{\"row-001\":\"\\n sk-live\\t\\n\",\"row-002\":\"b\"}")), ids);
    // Line breaks are trimmed from both ends, but other whitespace is part of the value: the
    // leading space and the trailing tab survive. Trimming them too would change the credential's
    // fingerprint.
    EXPECT_EQ(exposedText(candidates.at("row-001")), " sk-live\t");
    // A run of spaces is not valid JSON either, so getting the size sentence shows that the limit
    // is checked before parsing.
    EXPECT_EQ(envelopeRefusal(std::string(CredentialProbePlanCandidates::maximumEnvelopeBytes + 1, ' '), ids),
              "The candidates envelope is too large");
}

TEST(CredentialProbePlan, ReceiptsCountRowsWithAnyMatchAndRefusalsCarryTheFixedNote) {
    const CredentialIdentifyReport three = CredentialIdentifySweep::report(printA,
                                                                           {{"vt:a", "keychain", printA, std::nullopt},
                                                                            {"vt:b", "keychain", printA, std::nullopt},
                                                                            {"vt:c", "keychain", printA, std::nullopt}},
                                                                           sweptCounts(3, 0, 0), {}, std::nullopt);
    // No references are passed, so this report has no match and its row must not add to the
    // receipt's count.
    const CredentialIdentifyReport none = CredentialIdentifySweep::report(printB, {}, sweptCounts(3, 0, 0), {}, std::nullopt);
    const auto receipt =
        CredentialProbePlanReceipt::make("sha256:00", "Agent", {{"row-001", three}, {"row-002", none}, {"row-003", three}});
    // Two rows with three matches each still count as 2, because the receipt counts rows that
    // matched and not the six single matches.
    EXPECT_EQ(receipt.matched, 2);
    testing::expectGolden("VantleCredentialProofs/CredentialProbePlanReceipt", receipt);
    const auto refused = CredentialProbePlanRejectionOutput::make(
        "sha256:00", {BulkHandoffRejection::make("row-001", std::nullopt, std::nullopt, "invalid-provider", std::string(600, 'x'))});
    // A 600-character message comes out cut to 500, so one long rejection cannot swell the
    // document without bound.
    EXPECT_EQ(refused.rejections[0].message.size(), 500u);
    testing::expectGolden("VantleCredentialProofs/CredentialProbePlanRejectionOutput", refused);
}

// ---- The credential grammar --------------------------------------------------------------------

std::string grammarRefusal(const std::vector<std::string>& words) {
    // Like envelopeRefusal, lets anything but CredentialError escape, so a grammar fault that
    // threw another type would fail the test instead of passing as text.
    try {
        (void)CredentialCommandParser::parse(words);
    } catch (const CredentialError& error) {
        return error.what();
    }
    return "<parsed>";
}

TEST(CredentialGrammar, EachSubcommandRefusesWithItsOwnSentence) {
    const std::string identifyUsage =
        "Usage: vantle credential identify --stdin [--provider <name>]. The candidate is read on stdin only and swept against every stored "
        "credential and recorded fingerprint on this computer; with --provider it is also sent to that provider's compiled identify probe.";
    const std::string compareUsage =
        "Usage: vantle credential compare <coordinate | custody:<project>:<FIELD>> --stdin. The candidate is read on stdin only \u2014 "
        "never argv, never a file path.";
    const std::string fingerprintUsage = "Usage: vantle credential fingerprint <vt:name | custody:<project>:<FIELD>> | --stdin";
    const std::string applyUsage = "Usage: vantle credential apply --file <plan.json> [--expected-digest <sha256>] [--timeout <seconds>]";
    struct Row {
        std::vector<std::string> words;
        std::string sentence;
    };
    // Where several faults meet, the row fixes which one speaks. A repeated --scope is refused
    // before the missing blast radius, and the blast radius is asked for before revocability.
    // Position matters too: compare wants its coordinate ahead of --stdin, and --plan selects its
    // own form directly after identify but is an unknown option after --stdin. Subcommands are
    // case-sensitive, so Risk gets the general usage. The digest is bare hex, so the sha256:
    // prefix is refused, and 9.99 falls just under the timeout's minimum of 10.
    const std::vector<Row> rows = {
        {{}, CredentialCommandParser::usage()},
        {{"Risk", "vt:x"}, CredentialCommandParser::usage()},
        {{"risk"}, "Usage: vantle credential risk <coordinate>"},
        {{"fingerprint", "--stdin", "--stdin"}, fingerprintUsage},
        {{"fingerprint", "--json"}, fingerprintUsage},
        {{"fingerprint", "env:api/TOKEN"},
         "Vantle custodies only 'vt:' and 'custody:' references. For a credential on any other plane, pipe the value in: `\u2026 | vantle "
         "credential fingerprint --stdin`."},
        {{"compare", "--stdin", "env:api/TOKEN"}, compareUsage},
        {{"compare", "vt:x"}, compareUsage},
        {{"identify"}, identifyUsage},
        {{"identify", "--provider", "acme"}, identifyUsage},
        {{"identify", "--stdin", "--provider"}, "Missing argument after --provider"},
        {{"identify", "--stdin", "--provider", "cloud flare"}, "A provider name must be a plain identifier"},
        {{"identify", "--stdin", "--plan", "p.json"}, "Unknown option: --plan"},
        {{"identify", "--plan"}, "Usage: vantle credential identify --plan <plan.json> (candidates on stdin)"},
        {{"identify", "--plan", "a", "b"}, "Usage: vantle credential identify --plan <plan.json> (candidates on stdin)"},
        {{"probes"}, "Usage: vantle credential probes <trust --file <manifest.json> | list | revoke <provider>>"},
        {{"probes", "list", "--json"}, "credential probes list takes no options"},
        {{"probes", "revoke", "--all"}, "Usage: vantle credential probes revoke <provider>"},
        {{"probe-scope", "env:api/TOKEN"},
         "Scope probes are declared per operator credential, so probe-scope takes an 'vt:' coordinate. For any other plane the scope comes "
         "from its declaration in tollhouse/secret-profiles.toml."},
        {{"apply", "--file", "p.json", "--timeout", "9.99"}, "--timeout must be between 10 and 86400 seconds"},
        {{"apply", "--file", "p.json", "--expected-digest", "sha256:" + std::string(64, 'a')}, applyUsage},
        {{"apply", "--file", "p.json", "--file", "q.json"}, applyUsage},
        {{"retire", "custody:p:F"},
         "Usage: vantle credential retire <custody:<project>:<FIELD> | operator:<name>> --reason <why> "
         "[--requester <label>] [--timeout <seconds>]"},
        {{"classify", "vt:db"},
         "--blast-radius is required. One of: mints-credentials, infrastructure-root, money-or-admin, acts-as-product, narrow-read"},
        {{"classify", "vt:db", "--blast-radius", "narrow-read"},
         "--revocability is required. One of: api, dashboard-only, phased, generated, none"},
        {{"classify", "vt:db", "--scope", "a", "--scope", "b"}, "--scope may be provided once"},
    };
    // The first row has no words at all, so the failure label must not read words[0] there.
    for (const Row& row : rows) EXPECT_EQ(grammarRefusal(row.words), row.sentence) << (row.words.empty() ? "" : row.words[0]);
}

TEST(CredentialGrammar, TheLanesCommandsCarryTheirReferenceAndProvider) {
    using Case = CredentialQueryCommand::Case;
    auto parse = [](std::vector<std::string> words) { return CredentialCommandParser::parse(words); };
    const auto fromStdin = parse({"fingerprint", "--stdin"});
    EXPECT_EQ(fromStdin.kind, Case::fingerprint);
    EXPECT_TRUE(fromStdin.fromStdin);
    // The two sources exclude each other: when the value comes from stdin the reference stays
    // empty, so callers must look at fromStdin before dereferencing it.
    EXPECT_FALSE(fromStdin.reference);
    EXPECT_EQ(parse({"fingerprint", "custody:proj:API_KEY"}).reference->rendered(), "custody:proj:API_KEY");
    EXPECT_EQ(parse({"compare", "env:api/TOKEN", "--stdin"}).reference->rendered(), "env:api/TOKEN");
    EXPECT_EQ(parse({"identify", "--stdin"}).provider, std::nullopt);
    EXPECT_EQ(parse({"identify", "--provider", "acme", "--stdin"}).provider, "acme");
    // A repeated --provider is accepted and the last one wins, unlike --file and --scope, whose
    // repetition is refused in the table above.
    EXPECT_EQ(parse({"identify", "--stdin", "--provider", "a", "--provider", "b"}).provider, "b");
    const auto plan = parse({"identify", "--plan", "p.json"});
    EXPECT_EQ(plan.kind, Case::identifyPlan);
    EXPECT_EQ(plan.path, "p.json");
    // 86400 is the upper bound itself and is accepted. The digest is lowered on the way in, 64 A's
    // becoming 64 a's, so a later comparison need not care about case.
    const auto apply = parse({"apply", "--file", "p.json", "--expected-digest", std::string(64, 'A'), "--timeout", "86400"});
    EXPECT_EQ(apply.expectedDigest, std::string(64, 'a'));
    EXPECT_EQ(apply.timeout, 86400);
    // Neither --requester nor --timeout is given, so both defaults show here. The word after
    // retire is free text as far as this parse goes.
    const auto retire = parse({"retire", "anything", "--reason", "rotated"});
    EXPECT_EQ(retire.requester, "Local AI agent");
    EXPECT_EQ(retire.timeout, 900);
    // classify insists on blast radius and revocability but leaves scope optional, reporting its
    // absence as an empty optional.
    EXPECT_EQ(parse({"classify", "vt:db", "--blast-radius", "narrow-read", "--revocability", "none"}).scope, std::nullopt);
}

}  // namespace
}  // namespace vantle
