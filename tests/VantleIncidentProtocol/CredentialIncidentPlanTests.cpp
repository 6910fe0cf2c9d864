// The open-only incident plan: its strict reader, its static checks with their sentences, the
// opening event of a row, its digest and its receipts.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleIncidentProtocol/CredentialIncidentPlan.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

// Feeds plan documents and hand-built requests through CredentialIncidentPlanRequest and compares
// the exact sentences that come back. Faults of form make parse throw an Error at the first one,
// while faults of content are collected by rejections() as a list of records. Later tests turn a
// row into its opening event, compare digests of equal and reordered plans, and count row states
// into a receipt. The wording is part of what is checked, so changing a message means changing it
// here too.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Turns the outcome into one string that a table can compare: the message of the Error, or a
// marker when parsing succeeds. An exception of another type is not caught here and fails the
// test.
std::string parseRefusal(std::string_view document) {
    try {
        (void)CredentialIncidentPlanRequest::parse(bytesOf(document));
    } catch (const Error& error) {
        return error.what();
    }
    return "<parsed>";
}

// Holds just the three members a row must have; compromise, evidence and doc may be left out.
const std::string goodRow = R"({"coordinate":"vt:cloud","exposure":"agent-transcript","narrative":"Pasted into a transcript"})";

// The text in extra is placed directly before the rows member, so it has to end with a comma, as
// in "zeta":1,"alpha":2, below.
std::string plan(const std::string& rows, const std::string& extra = "") {
    return R"({"schemaVersion":"vantle.incident-plan.v1","requester":"codex","reason":"Clean-up after the leak",)" + extra + R"("rows":[)" +
           rows + "]}";
}

TEST(CredentialIncidentPlanParse, RefusesAtTheFirstFaultWithItsSentence) {
    // Expected behind the refusal of 'op' alone. The key 'colour' is just as undeclared but gets
    // the plain sentence without this pointer to the other plan version.
    const std::string hint =
        ". 'op' belongs to vantle.incident-plan.v2, the mixed ceremony that records all five verbs under one authentication. This lane "
        "is vantle.incident-plan.v1, which only opens incidents. Run the ceremony with `vantle incident plan --file <file>`.";
    struct Case {
        std::string situation;
        std::string document;
        std::string refusal;
    };
    // Many documents have more than one fault, and the expected sentence fixes which is found
    // first. The value-shaped name is searched for at any depth before the top level is checked,
    // so [{"token":"x"}] is refused for 'token' and not for being an array. Unknown keys are named
    // in sorted order: alpha, though zeta stands first. An unknown key comes before missing ones,
    // and a rows member that is not an array before a missing requester. Rows are checked in turn,
    // so 'colour' in the first row comes before the string in the second.
    const std::vector<Case> cases = {
        {"a bare string", R"("rows")", "The incident plan document is not valid JSON"},
        {"broken JSON", "{", "The incident plan document is not valid JSON"},
        {"a top-level array", "[]", "The incident plan document must be a JSON object"},
        {"a value-shaped member inside an array", R"([{"token":"x"}])",
         "The incident plan declares a value-shaped property 'token'. It carries destinations and facts only; the app's masked field is "
         "the only ingress."},
        {"two undeclared top-level keys", plan(goodRow, R"("zeta":1,"alpha":2,)"),
         "The incident plan declares an unknown property 'alpha'"},
        {"no rows", R"({"schemaVersion":"vantle.incident-plan.v1","requester":"codex","reason":"r"})",
         "The incident plan must declare a rows array"},
        {"rows as an object", R"({"rows":{}})", "The incident plan must declare a rows array"},
        {"a ceremony-only row key", plan(R"({"op":"open"})"), "An incident plan row declares an unknown property 'op'" + hint},
        {"another undeclared row key", plan(R"({"colour":"red"})"), "An incident plan row declares an unknown property 'colour'"},
        {"a string as the second row", plan(goodRow + R"(,"row")"), "Every incident plan row must be a JSON object"},
        {"an undeclared key before a string row", plan(R"({"colour":"red"},"row")"),
         "An incident plan row declares an unknown property 'colour'"},
        {"a missing requester", R"({"schemaVersion":"vantle.incident-plan.v1","reason":"r","rows":[]})",
         "The incident plan is missing the required property 'requester'"},
        {"a number for the narrative", plan(R"({"coordinate":"vt:cloud","exposure":"public","narrative":7})"),
         "'rows[0].narrative' in the incident plan must be a JSON string"},
        {"a row without exposure", plan(goodRow + R"(,{"coordinate":"vt:cloud","narrative":"n"})"),
         "The incident plan is missing the required property 'exposure' at 'rows[1]'"},
        {"a row missing both exposure and narrative names the member declared first", plan(R"({"coordinate":"vt:cloud"})"),
         "The incident plan is missing the required property 'exposure' at 'rows[0]'"},
        {"a key named twice", R"({"rows":[],"rows":[]})", "The incident plan document names a property twice within one object"},
        {"a document nested too deep", std::string(100, '[') + std::string(100, ']'), "The incident plan document is not valid JSON"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRefusal(c.document), c.refusal) << c.situation;
}

TEST(CredentialIncidentPlanParse, TheSizeLimitComesBeforeAnyReading) {
    std::string padded = plan(goodRow);
    // Blanks go in just before the closing brace, where JSON allows them, so the document grows
    // without changing its meaning.
    padded.insert(padded.size() - 1, std::string(CredentialIncidentPlanRequest::maxRows, ' '));
    // Fills up to the limit from whatever size was reached. 524288 bytes, or 512 KiB, is still
    // accepted, and one blank more is refused.
    padded.insert(padded.size() - 1, std::string(524288 - padded.size(), ' '));
    ASSERT_EQ(padded.size(), 524288u);
    EXPECT_EQ(parseRefusal(padded), "<parsed>");
    EXPECT_EQ(parseRefusal(padded + " "), "The incident plan document is too large");
    // This text is also broken JSON, which would give another sentence. Getting the size refusal
    // shows that the length is tested before the parser sees the bytes.
    EXPECT_EQ(parseRefusal(std::string(524289, '{')), "The incident plan document is too large");
}

// Flattens each rejection to "row field code: message", with "-" for an absent row or field.
// Rejections of the plan as a whole therefore start with "- -". For a row, the field position
// shows the row's coordinate, as in "row-001 vt:cloud".
std::vector<std::string> rejectionLines(const CredentialIncidentPlanRequest& request) {
    std::vector<std::string> lines;
    for (const auto& rejection : request.rejections()) {
        lines.push_back(rejection.rowId.value_or("-") + " " + rejection.field.value_or("-") + " " + rejection.code + ": " +
                        rejection.message);
    }
    return lines;
}

// A valid row unless the exposure says otherwise. The exposure is plain text here, so a row can
// hold a word that is no exposure and the check is left to rejections(). The members are given by
// position and must follow their order of declaration.
CredentialIncidentPlanRow row(std::string exposure = "agent-transcript") {
    return CredentialIncidentPlanRow{"vt:cloud", std::move(exposure), std::nullopt, "Pasted into a transcript", std::nullopt, std::nullopt};
}

TEST(CredentialIncidentPlanRejections, EachStaticCheckIsOneRecordWithItsSentence) {
    // Takes the row by value, changes that copy and returns it, so each table entry can spoil one
    // member inside a single expression.
    auto with = [](CredentialIncidentPlanRow r, auto change) {
        change(r);
        return r;
    };
    struct Case {
        std::string situation;
        CredentialIncidentPlanRequest request;
        std::vector<std::string> lines;
    };
    // make() gives the label this plan accepts, so the other version has to be written over it
    // afterwards.
    CredentialIncidentPlanRequest v2 = CredentialIncidentPlanRequest::make("codex", "r", {row()});
    v2.schemaVersion = "vantle.incident-plan.v2";
    // Checks do not stop at the first fault, unlike parse: rejections of the whole plan come
    // first, then those of the rows. A requester with a trailing space is reported twice, once for
    // the plan and once for the row, because the requester becomes the actor of the row's event. A
    // bad reason is reported once, since it is no part of that event.
    const std::vector<Case> cases = {
        {"a valid plan", CredentialIncidentPlanRequest::make("codex", "r", {row()}), {}},
        {"the ceremony's label", v2, {"- - unsupported-schema: Unsupported incident plan schema version"}},
        {"no rows",
         CredentialIncidentPlanRequest::make("codex", "r", {}),
         {"- - empty-plan: An incident plan must declare at least one row"}},
        {"51 valid rows",
         CredentialIncidentPlanRequest::make("codex", "r", std::vector(51, row())),
         {"- - too-many-rows: An incident plan may declare at most 50 rows"}},
        {"51 rows, the last with a capitalised exposure",
         [] {
             // Fifty valid rows and a bad one in place 51. The row beyond the limit is still
             // checked, so the list has both too-many-rows and a record for row-051. Exposures are
             // matched by exact case, which is why 'Public' fails where 'public' would pass.
             std::vector rows(50, row());
             rows.push_back(row("Public"));
             return CredentialIncidentPlanRequest::make("codex", "r", rows);
         }(),
         {"- - too-many-rows: An incident plan may declare at most 50 rows",
          "row-051 vt:cloud invalid-row: 'Public' is not an exposure. One of: local-plaintext, agent-transcript, private-vcs, "
          "private-vcs-purged, third-party-transmitted, public"}},
        {"a requester with a trailing space",
         CredentialIncidentPlanRequest::make("codex ", "r", {row()}),
         {"- - invalid-attribution: The plan requester is invalid display text",
          "row-001 vt:cloud invalid-row: The incident actor is invalid display text"}},
        {"an empty reason",
         CredentialIncidentPlanRequest::make("codex", "", {row()}),
         {"- - invalid-attribution: The plan reason is invalid display text"}},
        {"the case name of an exposure",
         CredentialIncidentPlanRequest::make("codex", "r", {row("publicallyServed")}),
         {"row-001 vt:cloud invalid-row: 'publicallyServed' is not an exposure. One of: local-plaintext, agent-transcript, private-vcs, "
          "private-vcs-purged, third-party-transmitted, public"}},
        {"an empty compromise",
         CredentialIncidentPlanRequest::make("codex", "r", {with(row(), [](auto& r) { r.compromise = ""; })}),
         {"row-001 vt:cloud invalid-row: '' is not a compromise conclusion. One of: none, suspected, confirmed"}},
        {"confirmed without evidence",
         CredentialIncidentPlanRequest::make("codex", "r", {with(row(), [](auto& r) { r.compromise = "confirmed"; })}),
         {"row-001 vt:cloud invalid-row: compromise: confirmed requires --evidence naming what shows third-party possession or use. "
          "Plaintext on a machine we control is exposure, not compromise."}},
        {"a doc with a space",
         CredentialIncidentPlanRequest::make("codex", "r", {with(row(), [](auto& r) { r.doc = "docs/a b.md"; })}),
         {"row-001 vt:cloud invalid-row: --doc must be a repository-relative path"}},
        {"a coordinate that does not parse",
         CredentialIncidentPlanRequest::make("codex", "r", {with(row(), [](auto& r) { r.coordinate = "nowhere"; })}),
         {"row-001 nowhere invalid-row: " +
          [] {
              // Asks the coordinate parser for its own message, so the table checks that the row
              // passes the sentence on unchanged without fixing its wording here.
              try {
                  (void)CredentialCoordinate::parse("nowhere");
              } catch (const Error& error) {
                  return std::string(error.what());
              }
              return std::string();
          }()}},
        {"a narrative shaped like a value",
         CredentialIncidentPlanRequest::make("codex", "r",
                                             {with(row(), [](auto& r) { r.narrative = "leaked ghp_" + std::string(36, 'a'); })}),
         {"row-001 vt:cloud invalid-row: The narrative was refused because " +
          ValueShapedText::refusal("leaked ghp_" + std::string(36, 'a')).value_or("?") +
          ". The register records facts and fingerprints, never values \u2014 describe the credential by its coordinate."}},
    };
    for (const Case& c : cases) EXPECT_EQ(rejectionLines(c.request), c.lines) << c.situation;
}

TEST(CredentialIncidentPlanEvent, ARowOpensItsIncidentWithCompromiseNoneByDefault) {
    CredentialIncidentPlanRow withDoc = row();
    withDoc.doc = "docs/incidents/cloud.md";
    withDoc.evidence = "Seen in session 42";
    const BridgeDate at = BridgeDate(std::chrono::sys_days(std::chrono::year{2026} / 1 / 2));
    // The incident id and the time come from the caller, as a row has neither. The actor is passed
    // in as well.
    const CredentialIncidentEvent event = CredentialIncidentPlanRequest::event(withDoc, "inc-20260102-00000001", "codex", at);
    EXPECT_EQ(event.kind, CredentialIncidentEventKind::opened);
    // The row leaves compromise unset, yet the event states the conclusion openly instead of
    // leaving it empty.
    EXPECT_EQ(event.compromise, CredentialCompromise::notCompromised);
    EXPECT_EQ(event.relatedIncidentDoc, "docs/incidents/cloud.md");
    EXPECT_EQ(event.evidence->text(), "Seen in session 42");
    EXPECT_EQ(event.at, at);
    // A row has no place for a fingerprint, so an incident opened through a plan starts without
    // one. The action and the new fingerprint belong to other kinds of event.
    EXPECT_FALSE(event.action || event.newFingerprint || event.fingerprintAtDiscovery);
}

TEST(CredentialIncidentPlanDigest, FollowsTheDecodedDocumentNotItsBytes) {
    const auto a = CredentialIncidentPlanRequest::parse(bytesOf(
        R"({"requester":"codex","reason":"r","schemaVersion":"vantle.incident-plan.v1","rows":[{"exposure":"public","coordinate":"vt:a","narrative":"n"},{"coordinate":"vt:b","exposure":"public","narrative":"n"}]})"));
    // The same plan with members in another order, different blanks and an explicit null for doc.
    // The equal digest below shows that a null doc and an absent one decode to the same row.
    const auto reordered = CredentialIncidentPlanRequest::parse(bytesOf(
        R"({ "rows": [ {"narrative":"n","coordinate":"vt:a","exposure":"public"}, {"coordinate":"vt:b","exposure":"public","narrative":"n","doc":null} ],
            "schemaVersion":"vantle.incident-plan.v1", "reason":"r", "requester":"codex" })"));
    EXPECT_EQ(a.digest(), reordered.digest());
    CredentialIncidentPlanRequest swapped = a;
    // Works on a copy, so the digest of a is still that of the original order.
    std::swap(swapped.rows[0], swapped.rows[1]);
    EXPECT_NE(a.digest(), swapped.digest()) << "the order of rows is part of the plan";
    // The prefix "sha256:" has 7 characters and a SHA-256 digest in hex has 64, which gives 71.
    EXPECT_EQ(a.digest().size(), 71u);
    EXPECT_TRUE(a.digest().starts_with("sha256:"));
}

TEST(CredentialIncidentPlanReceipt, CountsCompletedRowsAsOpenedAndEverythingElseAsFailed) {
    using enum BulkHandoffRowState;
    // Builds a receipt from states alone. Id and coordinate are the same in each row, as the
    // counts depend on the states.
    auto receipt = [](std::vector<BulkHandoffRowState> states) {
        std::vector<CredentialIncidentPlanRowReceipt> rows;
        for (const auto state : states)
            rows.push_back(CredentialIncidentPlanRowReceipt::make("row-001", "vt:a", state, std::nullopt, std::nullopt));
        return CredentialIncidentPlanReceipt::make("sha256:00", "codex", rows);
    };
    const auto mixed = receipt({completed, completed, failed});
    // std::tie compares the three members in one step. The counts are spelled std::int64_t to
    // match the type of the members.
    EXPECT_EQ(std::tie(mixed.status, mixed.opened, mixed.failed),
              std::make_tuple(std::string("partial"), std::int64_t{2}, std::int64_t{1}));
    // Blocked rows count as failed, and with no row opened the status is still "partial"; there is
    // no separate status for a plan where nothing succeeded.
    const auto blocked3 = receipt({blocked, blocked, blocked});
    EXPECT_EQ(std::tie(blocked3.status, blocked3.opened, blocked3.failed),
              std::make_tuple(std::string("partial"), std::int64_t{0}, std::int64_t{3}));
    // No rows means no failures, so an empty receipt is "completed" with both counts at zero.
    const auto none = receipt({});
    EXPECT_EQ(std::tie(none.status, none.opened, none.failed), std::make_tuple(std::string("completed"), std::int64_t{0}, std::int64_t{0}));
    // A message of 600 characters is cut to 500 when the row receipt is made, so callers may pass
    // longer text.
    EXPECT_EQ(CredentialIncidentPlanRowReceipt::make("row-001", "vt:a", failed, std::nullopt, std::string(600, 'x')).message->size(), 500u);

    // Digest, ids and messages are fixed texts, so the output is the same on each run. One
    // completed and one failed row show both forms: an incident id without a message, and a
    // message without an incident id.
    testing::expectGolden(
        "VantleIncidentProtocol/CredentialIncidentPlanReceipt",
        CredentialIncidentPlanReceipt::make(
            "sha256:" + std::string(64, 'a'), "codex",
            {CredentialIncidentPlanRowReceipt::make("row-001", "vt:cloud", completed, "inc-20260102-0000abcd", std::nullopt),
             CredentialIncidentPlanRowReceipt::make("row-002", "vt:mail", failed, std::nullopt,
                                                    "The incident actor is invalid display text")}));
    // The rejections come from a real plan without rows, so the output holds the single empty-plan
    // record, which has neither a row nor a field.
    testing::expectGolden("VantleIncidentProtocol/CredentialIncidentPlanRejectionOutput",
                          CredentialIncidentPlanRejectionOutput::make("sha256:" + std::string(64, 'b'),
                                                                      CredentialIncidentPlanRequest::make("codex", "r", {}).rejections()));
}

}  // namespace
}  // namespace vantle
