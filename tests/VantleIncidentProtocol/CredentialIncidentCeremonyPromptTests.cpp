// The plain words a person reads before approving a ceremony: the headline, the tally, each row's
// line, the chains with their irreversible steps, and the preview document.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyPrompt.h"
#include "VantleIncidentProtocol/CredentialIncidentPlainLanguage.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

// The one incident the lookup below knows. The plan text in fiveMixedRows spells the same id out
// by hand, so the two must change together.
const std::string literalTarget = "inc-20260101-0000beef";

// Takes a plan document through the real parse and resolve steps, so the prompt gets rows as a
// submitted plan would give them. The lookup answers for literalTarget alone, with an incident
// folded from a single opening. Its coordinate, env:api/TOKEN, is where the "TOKEN credential" in
// the expected texts comes from, since the plan rows for that incident name no coordinate.
std::vector<ResolvedIncidentCeremonyRow> resolvedFrom(std::string_view document) {
    const auto request = CredentialIncidentCeremonyRequest::parse(Bytes(document.begin(), document.end()));
    EXPECT_TRUE(request.rejections().empty());
    return request.resolve([](const std::string& id) -> std::optional<CredentialIncident> {
        if (id != literalTarget) return std::nullopt;
        return CredentialIncident::fold({{.incidentId = id,
                                          .kind = CredentialIncidentEventKind::opened,
                                          .at = BridgeDate{},
                                          .actor = "codex",
                                          .coordinate = CredentialCoordinate::parse("env:api/TOKEN"),
                                          .exposure = CredentialExposure::thirdPartyTransmitted,
                                          .narrative = ValueFreeText("Sent to a support desk", "narrative", 2000)}});
    });
}

// Rows 1, 2 and 5 concern the incident that row 1 opens, and rows 3 and 4 the one already in the
// register. The rows carry no ids of their own: "@row-001" points at the first row by its
// position.
const std::string fiveMixedRows =
    R"({"schemaVersion":"vantle.incident-plan.v2","requester":"codex","reason":"Clean-up after the leak","rows":[)"
    R"({"op":"open","coordinate":"vt:cloud","exposure":"agent-transcript","narrative":"Pasted into a transcript"},)"
    R"({"op":"remediate","incident":"@row-001","action":"surface-closed"},)"
    R"({"op":"superseded","incident":"inc-20260101-0000beef"},)"
    R"({"op":"revoked","incident":"inc-20260101-0000beef","evidence":"curl returned 401"},)"
    R"({"op":"resolve","incident":"@row-001"}]})";

TEST(CredentialIncidentCeremonyPrompt, FiveMixedRowsReadAsThePlainSentences) {
    const auto prompt = CredentialIncidentCeremonyPrompt::make(resolvedFrom(fiveMixedRows), "Clean-up after the leak");
    // Five rows but two incidents: a row that refers to an opening in the same plan counts towards
    // that opening's incident.
    EXPECT_EQ(prompt.headline, "Update the incident register \u2014 5 records across 2 incidents.");
    EXPECT_EQ(prompt.counts, "1 new exposure \u00B7 1 remediation recorded \u00B7 1 replaced \u00B7 1 measured dead \u00B7 1 closed");
    using Line = CredentialIncidentCeremonyPrompt::Line;
    // One line for each row, in plan order. The flag at the end is true for the closing alone, the
    // step that chainText marks as irreversible. A row that refers to an opening in the plan shows
    // that row's id, because the incident has no register id yet.
    EXPECT_EQ(prompt.lines,
              (std::vector<Line>{
                  {"Record the cloud credential exposed", "vt:cloud \u00B7 new incident", false},
                  {"Record the surface exposing the cloud credential closed", "vt:cloud \u00B7 opens with row row-001", false},
                  {"Record the TOKEN credential replaced \u2014 new value stored", "env:api/TOKEN \u00B7 " + literalTarget, false},
                  {"Record the TOKEN credential's old value dead \u2014 measured at the provider", "env:api/TOKEN \u00B7 " + literalTarget,
                   false},
                  {"Close the incident for the cloud credential", "vt:cloud \u00B7 opens with row row-001", true},
              }));
    using Group = CredentialIncidentCeremonyPrompt::Group;
    // The groups gather rows by incident, not by neighbourhood: the closing is row 5, yet it joins
    // rows 1 and 2 ahead of the group made from rows 3 and 4. The groups stand in the order their
    // first rows appear.
    EXPECT_EQ(prompt.groups, (std::vector<Group>{
                                 {"the cloud credential",
                                  "new incident",
                                  true,
                                  {{"recorded exposed", false}, {"the exposing surface closed", false}, {"incident closed", true}}},
                                 {"the TOKEN credential",
                                  literalTarget,
                                  false,
                                  {{"replaced \u2014 new value stored", false}, {"old value measured dead at the provider", false}}},
                             }));
    // The text opens with the headline, the tally and the reason, then gives each group after an
    // empty line. The last step of a group gets the corner sign and the steps before it the branch
    // sign, so the sign depends on the position in the group and not on the kind of step.
    EXPECT_EQ(prompt.chainText(),
              "Update the incident register \u2014 5 records across 2 incidents.\n"
              "1 new exposure \u00B7 1 remediation recorded \u00B7 1 replaced \u00B7 1 measured dead \u00B7 1 closed\n"
              "Reason: Clean-up after the leak\n"
              "\n"
              "  the cloud credential \u00B7 new incident\n"
              "    \u251C\u2500 recorded exposed\n"
              "    \u251C\u2500 the exposing surface closed\n"
              "    \u2570\u2500 incident closed  \u203C irreversible\n"
              "\n"
              "  the TOKEN credential \u00B7 inc-20260101-0000beef\n"
              "    \u251C\u2500 replaced \u2014 new value stored\n"
              "    \u2570\u2500 old value measured dead at the provider");
    // Headline and tally joined into one paragraph, with a full stop added after the tally. The
    // stated reason for the plan is not part of it.
    EXPECT_EQ(prompt.authenticationReason(),
              "Update the incident register \u2014 5 records across 2 incidents. 1 new exposure \u00B7 1 remediation recorded \u00B7 1 "
              "replaced \u00B7 1 measured dead \u00B7 1 closed.");

    const auto preview = CredentialIncidentCeremonyPreviewOutput::make("sha256:" + std::string(64, 'e'), "codex", prompt);
    EXPECT_EQ(preview.status, "valid");
    // The preview keeps the shape of the prompt: one row for each line, here five, and one chain
    // for each group, here two.
    EXPECT_EQ(preview.rows.size(), prompt.lines.size());
    EXPECT_EQ(preview.chain.size(), prompt.groups.size());
    // The full document is compared with a stored one, so a change to its fields or wording has to
    // be made in the golden file too.
    testing::expectGolden("VantleIncidentProtocol/CredentialIncidentCeremonyPreviewOutput", preview);
}

// Builds a resolved row by hand, without the parser or the lookup, so tests can set up
// combinations that no plan text here produces, such as a revocation with an action. `target`
// holds the id of a register incident and `reference` the id of the opening row in the same plan;
// an opening has neither. The source row stays empty, so the expected texts rest on the other
// fields alone.
ResolvedIncidentCeremonyRow resolvedRow(std::string rowId, CredentialIncidentCeremonyOp op, std::optional<std::string> target,
                                        std::optional<std::string> reference, std::optional<CredentialRemediationAction> action,
                                        std::string coordinate = "vt:cloud") {
    return ResolvedIncidentCeremonyRow{std::move(rowId),
                                       op,
                                       CredentialIncidentCeremonyRow{},
                                       std::move(target),
                                       std::move(reference),
                                       CredentialCoordinate::parse(coordinate),
                                       action};
}

// The tally lists its classes in the order the rows first bring them up, not in a fixed order.
// Each case pairs a list of rows with its headline and tally.
TEST(CredentialIncidentCeremonyPrompt, HeadlinesAndTalliesCountAsTheirClassesFirstAppear) {
    using enum CredentialIncidentCeremonyOp;
    using enum CredentialRemediationAction;
    struct Case {
        std::string situation;
        std::vector<ResolvedIncidentCeremonyRow> rows;
        std::string headline;
        // Empty when there are no rows, while the headline still reads "0 records across 0
        // incidents".
        std::string counts;
    };
    // Singular and plural are chosen separately for each number: two rows on one incident read "2
    // records across 1 incident". Deferrals and reviews without action have their own classes,
    // while the other remediations, including one with no action, are counted together. A closing
    // before an opening gives "1 closed" first, and its two incidents are inc-a and the new one. A
    // revocation that carries scopeReduced still counts as "measured dead", because the operation
    // decides and the action matters only for a remediation.
    const std::vector<Case> cases = {
        {"no rows", {}, "Update the incident register \u2014 0 records across 0 incidents.", ""},
        {"a single opening",
         {resolvedRow("row-001", open, std::nullopt, std::nullopt, std::nullopt)},
         "Update the incident register \u2014 1 record across 1 incident.",
         "1 new exposure"},
        {"an opening and its closing",
         {resolvedRow("row-001", open, std::nullopt, std::nullopt, std::nullopt),
          resolvedRow("row-002", resolve, std::nullopt, "row-001", std::nullopt)},
         "Update the incident register \u2014 2 records across 1 incident.",
         "1 new exposure \u00B7 1 closed"},
        {"two supersessions of one incident and a revocation of another",
         {resolvedRow("row-001", superseded, "inc-a", std::nullopt, std::nullopt),
          resolvedRow("row-002", superseded, "inc-a", std::nullopt, std::nullopt),
          resolvedRow("row-003", revoked, "inc-b", std::nullopt, std::nullopt)},
         "Update the incident register \u2014 3 records across 2 incidents.",
         "2 replaced \u00B7 1 measured dead"},
        {"a deferral and another remediation",
         {resolvedRow("row-001", remediate, "inc-a", std::nullopt, rotationDeferred),
          resolvedRow("row-002", remediate, "inc-a", std::nullopt, surfaceClosed)},
         "Update the incident register \u2014 2 records across 1 incident.",
         "1 deferred \u00B7 1 remediation recorded"},
        {"two detections",
         {resolvedRow("row-001", remediate, "inc-a", std::nullopt, detectionAdded),
          resolvedRow("row-002", remediate, "inc-a", std::nullopt, detectionAdded)},
         "Update the incident register \u2014 2 records across 1 incident.",
         "2 remediations recorded"},
        {"a review with no action and a remediation without action",
         {resolvedRow("row-001", remediate, "inc-a", std::nullopt, acceptedNoAction),
          resolvedRow("row-002", remediate, "inc-a", std::nullopt, std::nullopt)},
         "Update the incident register \u2014 2 records across 1 incident.",
         "1 reviewed, no action \u00B7 1 remediation recorded"},
        {"a closing before an opening",
         {resolvedRow("row-001", resolve, "inc-a", std::nullopt, std::nullopt),
          resolvedRow("row-002", open, std::nullopt, std::nullopt, std::nullopt)},
         "Update the incident register \u2014 2 records across 2 incidents.",
         "1 closed \u00B7 1 new exposure"},
        {"a revocation that carries an action",
         {resolvedRow("row-001", revoked, "inc-a", std::nullopt, scopeReduced)},
         "Update the incident register \u2014 1 record across 1 incident.",
         "1 measured dead"},
    };
    for (const Case& c : cases) {
        const auto prompt = CredentialIncidentCeremonyPrompt::make(c.rows, "r");
        EXPECT_EQ(prompt.headline, c.headline) << c.situation;
        EXPECT_EQ(prompt.counts, c.counts) << c.situation;
        // Rows that share a class or an incident are merged in the tally, but each one keeps its
        // own line.
        EXPECT_EQ(prompt.lines.size(), c.rows.size()) << c.situation;
    }
    // The smallest complete reason: one row, both nouns in the singular, and a tally with a single
    // class and so no separator.
    EXPECT_EQ(CredentialIncidentCeremonyPrompt::make({resolvedRow("row-001", resolve, "inc-a", std::nullopt, std::nullopt)}, "r")
                  .authenticationReason(),
              "Update the incident register \u2014 1 record across 1 incident. 1 closed.");
}

TEST(CredentialIncidentCeremonyPrompt, EveryWordingHasItsSentencePhraseAndLabel) {
    using enum CredentialIncidentCeremonyOp;
    using enum CredentialRemediationAction;
    namespace Words = CredentialIncidentPlainLanguage;
    // The name shown is the last part of the coordinate: "repo:acme-web/DEPLOY_KEY" gives
    // DEPLOY_KEY, and the repository before the slash is left out.
    const std::string name = Words::displayName(CredentialCoordinate::parse("repo:acme-web/DEPLOY_KEY"));
    EXPECT_EQ(name, "the DEPLOY_KEY credential");
    // One operation, with an action where it has one, and its four wordings: the full sentence,
    // the short phrase for a chain, and the tally label for one and for two.
    struct Case {
        CredentialIncidentCeremonyOp op;
        std::optional<CredentialRemediationAction> action;
        std::string sentence;
        std::string phrase;
        std::string one;
        std::string two;
    };
    // A key deleted at the provider says "not yet measured dead" and is tallied as a remediation;
    // only `revoked` earns the "measured dead" label. The remediation without an action checks the
    // general wording used when nothing more exact is known.
    const std::vector<Case> cases = {
        {open, std::nullopt, "Record " + name + " exposed", "recorded exposed", "1 new exposure", "2 new exposures"},
        {remediate, surfaceClosed, "Record the surface exposing " + name + " closed", "the exposing surface closed",
         "1 remediation recorded", "2 remediations recorded"},
        {remediate, purgedFromHistory, "Record " + name + " purged from repository history", "purged from repository history",
         "1 remediation recorded", "2 remediations recorded"},
        {remediate, scopeReduced, "Record " + name + " replaced with a narrower credential", "replaced with a narrower credential",
         "1 remediation recorded", "2 remediations recorded"},
        {remediate, consumerMigrated, "Record " + name + "'s consumer moved to the governed plane", "consumer moved to the governed plane",
         "1 remediation recorded", "2 remediations recorded"},
        {remediate, providerKeyDeleted, "Record " + name + " deleted at the provider \u2014 not yet measured dead",
         "deleted at the provider \u2014 not yet measured dead", "1 remediation recorded", "2 remediations recorded"},
        {remediate, detectionAdded, "Record detection added for " + name, "detection added", "1 remediation recorded",
         "2 remediations recorded"},
        {remediate, rotationDeferred, "Record rotation of " + name + " deferred \u2014 the reason goes on file",
         "rotation deferred \u2014 the reason goes on file", "1 deferred", "2 deferred"},
        {remediate, acceptedNoAction, "Record " + name + " reviewed with no further action \u2014 the arithmetic goes on file",
         "reviewed, no further action \u2014 the arithmetic goes on file", "1 reviewed, no action", "2 reviewed, no action"},
        {remediate, std::nullopt, "Record what was done about " + name, "what was done recorded", "1 remediation recorded",
         "2 remediations recorded"},
        {superseded, std::nullopt, "Record " + name + " replaced \u2014 new value stored", "replaced \u2014 new value stored", "1 replaced",
         "2 replaced"},
        {revoked, std::nullopt, "Record " + name + "'s old value dead \u2014 measured at the provider",
         "old value measured dead at the provider", "1 measured dead", "2 measured dead"},
        {resolve, std::nullopt, "Close the incident for " + name, "incident closed", "1 closed", "2 closed"},
    };
    for (const Case& c : cases) {
        // The remediate rows share one operation word, so the action names the failing row
        // whenever there is one.
        const std::string word = c.action ? std::string(rawValue(*c.action)) : std::string(rawValue(c.op));
        EXPECT_EQ(Words::verbPhrase(c.op, c.action, name), c.sentence) << word;
        // The chain phrase is given no name, because the title of its group already names the
        // credential.
        EXPECT_EQ(Words::chainPhrase(c.op, c.action), c.phrase) << word;
        EXPECT_EQ(Words::countLabel(c.op, c.action, 1), c.one) << word;
        // Asking for one and for two shows which labels change. "new exposure" and "remediation
        // recorded" take a plural, while "closed", "replaced" and "deferred" stay as they are.
        EXPECT_EQ(Words::countLabel(c.op, c.action, 2), c.two) << word;
    }
}

TEST(CredentialIncidentCeremonyPrompt, ALineTooLongToShowRefusesThePromptWhole) {
    using enum CredentialIncidentCeremonyOp;
    const std::string longKey = "env:svc/" + std::string(190, 'k');
    // The first row is short enough and the second is not. No prompt may come back with the long
    // row cut or dropped, because the person approving would then not see all that is to be
    // recorded.
    try {
        (void)CredentialIncidentCeremonyPrompt::make({resolvedRow("row-001", open, std::nullopt, std::nullopt, std::nullopt),
                                                      resolvedRow("row-002", open, std::nullopt, std::nullopt, std::nullopt, longKey)},
                                                     "r");
        // Reached only if make returns. Without this line the test would pass when nothing is
        // refused.
        ADD_FAILURE() << "a prompt with a line over 200 characters was made";
    } catch (const CredentialError& error) {
        EXPECT_STREQ(error.what(), "The prompt line must be trimmed, non-empty display text of at most 200 characters");
    }
}

// A row id and a register id may be the same text and still mean different incidents. Grouping by
// the bare text would fold these two rows into one chain and show the closing of a register
// incident under the new one.
TEST(CredentialIncidentCeremonyPrompt, AnOpeningsRowIdThatReadsLikeARegisterIdKeepsItsOwnChain) {
    using enum CredentialIncidentCeremonyOp;
    // The opening has the row id "inc-a" and no target, and the closing has the target "inc-a" and
    // no reference. Their different coordinates, vt:cloud and vt:mail, make it visible which chain
    // is which.
    const auto prompt =
        CredentialIncidentCeremonyPrompt::make({resolvedRow("inc-a", open, std::nullopt, std::nullopt, std::nullopt),
                                                resolvedRow("row-002", resolve, "inc-a", std::nullopt, std::nullopt, "vt:mail")},
                                               "r");
    // Ends the test if the rows were merged, since the next lines index the second group.
    ASSERT_EQ(prompt.groups.size(), 2u);
    EXPECT_EQ(prompt.groups[1].title, "the mail credential");
    EXPECT_EQ(prompt.groups[1].target, "inc-a");
}

}  // namespace
}  // namespace vantle
