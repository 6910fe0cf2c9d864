// The incident ceremony: its strict reader and shape diagnosis, its static checks with their
// sentences, the register event of each op, its digest, the resolution of its targets against
// the register, the values envelope and the receipts.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremony.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyReceipt.h"
#include "VantleIncidentProtocol/CredentialIncidentCeremonyResolution.h"
#include "support/GoldenDocument.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantle {
namespace {

// Copies the characters as they stand, with no terminating zero, so the size of the result is the
// document's exact byte count. The size-limit checks below rely on that.
Bytes ceremonyBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Turns a parse into one comparable string: the sentence of the Error that was thrown, or the
// marker "<parsed>" when nothing was thrown. This lets accepted and refused documents stand in the
// same table. An exception that is no Error is not caught here and fails the running test.
std::string ceremonyRefusal(std::string_view document) {
    try {
        (void)CredentialIncidentCeremonyRequest::parse(ceremonyBytes(document));
    } catch (const Error& error) {
        return error.what();
    }
    return "<parsed>";
}

// Joins the pieces as raw text without checking them, so a case can put anything between the
// brackets, such as a bare string in place of a row. A caller with several rows writes the commas
// itself, and a non-empty head must end with its own comma. The default head declares the v2
// schema; passing another one replaces that declaration.
std::string ceremony(const std::string& rows, const std::string& head = R"("schemaVersion":"vantle.incident-plan.v2",)") {
    return "{" + head + R"("requester":"codex","reason":"Clean-up after the leak","rows":[)" + rows + "]}";
}

// Spliced into the expected sentences of several tests, which compare whole strings. The order of
// the words therefore matters as much as the words.
const std::string opWords = "open, remediate, superseded, revoked, resolve";

// Each document yields one sentence even when it has more than one fault, so the table also pins
// which fault is reported. The row with a capital 'Op' also lacks a proper 'op', yet it is the
// unknown property that is named.
TEST(CredentialIncidentCeremonyParse, RefusesAtTheFirstFaultWithItsSentence) {
    struct Case {
        std::string situation;
        std::string document;
        std::string refusal;
    };
    // Some cases turn on order. With the unknown keys zeta and beta, beta is named although zeta
    // is written first, so the choice does not follow the text. In 'rows[1].rowId' the index
    // counts from zero and means the second row; that row also lacks its incident, but the wrong
    // JSON type is what the reader reports. An unknown op word such as "close" passes the reader,
    // because the static checks answer for it with the code unknown-op.
    const std::vector<Case> cases = {
        {"a bare number", "5", "The incident ceremony document is not valid JSON"},
        {"an empty array", "[]", "The incident ceremony document must be a JSON object"},
        {"a value-shaped top-level key", R"({"secret":"x","zeta":1})",
         "The incident ceremony declares a value-shaped property 'secret'. It carries destinations and facts only; the app's masked "
         "field is the only ingress."},
        {"two unknown top-level keys", R"({"zeta":1,"beta":2,"rows":[]})", "The incident ceremony declares an unknown property 'beta'"},
        {"no rows array", R"({"requester":"codex"})", "The incident ceremony must declare a rows array"},
        {"a row that is a string", ceremony(R"("open")"), "Every incident ceremony row must be a JSON object"},
        {"a capital Op", ceremony(R"({"Op":"open"})"), "An incident ceremony row declares an unknown property 'Op'"},
        {"an op of null", ceremony(R"({"op":null,"rowId":"first"})"),
         "Row 'first' declares 'op' as something other than a JSON string. It is one of: " + opWords + "."},
        {"a number for the requester", R"({"schemaVersion":"vantle.incident-plan.v2","requester":7,"reason":"r","rows":[]})",
         "'requester' in the incident ceremony must be a JSON string"},
        {"a number for a rowId", ceremony(R"({"op":"resolve","incident":"inc-1"},{"op":"resolve","rowId":3})"),
         "'rows[1].rowId' in the incident ceremony must be a JSON string"},
        {"an unknown op word parses", ceremony(R"({"op":"close"})"), "<parsed>"},
        {"a null optional row key parses", ceremony(R"({"op":"resolve","incident":"inc-1","evidence":null})"), "<parsed>"},
        {"a key named twice", R"({"rows":[{"op":"open","op":"resolve"}]})",
         "The incident ceremony document names a property twice within one object"},
    };
    for (const Case& c : cases) EXPECT_EQ(ceremonyRefusal(c.document), c.refusal) << c.situation;

    // Blanks go in just before the closing brace, where JSON permits white space, so the content
    // stays the same and the length alone changes. The text is filled to exactly 524288 bytes,
    // which is still read; one more blank makes 524289 and is refused.
    std::string padded = ceremony(R"({"op":"resolve","incident":"inc-1"})");
    padded.insert(padded.size() - 1, std::string(524288 - padded.size(), ' '));
    EXPECT_EQ(ceremonyRefusal(padded), "<parsed>");
    EXPECT_EQ(ceremonyRefusal(padded + " "), "The incident ceremony document is too large");
}

// Unlike a fault of JSON type, problems of shape are gathered and joined into one message: first
// the schema version, then a missing 'reason', then one sentence for each row without an 'op'. The
// expected strings fix that order and the single spaces between the sentences.
TEST(CredentialIncidentCeremonyParse, ShapeProblemsComeInOneComposedMessage) {
    // Has the three facts of an opening but no 'op'. That is what earns a row the extra advice to
    // add "op": "open".
    const std::string opening = R"({"coordinate":"vt:cloud","exposure":"public","narrative":"n"})";
    const std::string trailer =
        "Either give every row an 'op' and declare schemaVersion \"vantle.incident-plan.v2\", or send the document to "
        "vantle.incident-plan.v1, the open-only lane: `vantle incident open --plan <file>`.";
    // Starts with the closing quote of the row id, so each use below supplies the text up to "Row
    // 'row-001" itself.
    const std::string noOp = "' declares no 'op'. Every vantle.incident-plan.v2 row says which verb it performs: " + opWords + ".";
    // Neither row has a rowId, so the message names them by position, row-001 and row-002. Each
    // row gets its own hint, while the closing advice about the two lanes appears once, at the
    // end.
    EXPECT_EQ(ceremonyRefusal(ceremony(opening + "," + opening, R"("schemaVersion":"vantle.incident-plan.v1",)")),
              "This document declares vantle.incident-plan.v1, the older open-only batch, but this is the vantle.incident-plan.v2 ceremony "
              "lane. Row 'row-001" +
                  noOp + " This row is shaped like an opening \u2014 add \"op\": \"open\". Row 'row-002" + noOp +
                  " This row is shaped like an opening \u2014 add \"op\": \"open\". " + trailer);
    // Here the schema version is absent rather than v1, and the row names an incident, so it is
    // not shaped like an opening. The expected message accordingly ends after the row's sentence,
    // with neither the hint nor the closing advice.
    EXPECT_EQ(ceremonyRefusal(R"({"requester":"codex","rows":[{"incident":"inc-1"}]})"),
              "The incident ceremony must declare schemaVersion \"vantle.incident-plan.v2\". The incident ceremony must declare 'reason'. "
              "Row 'row-001" +
                  noOp);
}

// Sets the op and leaves the other fields at their defaults. The op is a plain string, so a test
// can also build a row with a word that names no op, such as "close".
CredentialIncidentCeremonyRow opRow(std::string op) { return CredentialIncidentCeremonyRow{.op = std::move(op)}; }

// Carries coordinate, exposure and narrative, the three facts an open row requires, so it passes
// the static checks unchanged. Without a rowId its id comes from its position: as the first row of
// a plan it is row-001, which is what the "@row-001" references below point to.
CredentialIncidentCeremonyRow openRow(std::optional<std::string> rowId = std::nullopt) {
    CredentialIncidentCeremonyRow row = opRow("open");
    row.rowId = std::move(rowId);
    row.coordinate = "vt:cloud";
    row.exposure = "agent-transcript";
    row.narrative = "Pasted into a transcript";
    return row;
}

// Makes a row that passes the static checks for its op, so that a case can spoil one field and
// expect one record. The incident may be a literal id or an "@row" reference. A remediate row gets
// an action and a revoked row gets evidence because each is refused without it; superseded and
// resolve rows need nothing more here.
CredentialIncidentCeremonyRow targeting(std::string op, std::string incident) {
    CredentialIncidentCeremonyRow row = opRow(std::move(op));
    row.incident = std::move(incident);
    // The test reads row.op and not the parameter, because op was moved from when the row was
    // made.
    if (row.op == "remediate") row.action = "surface-closed";
    if (row.op == "revoked") row.evidence = "curl returned 401";
    return row;
}

// Flattens each rejection to "rowId field code: message" so that a failing case prints readable
// text. A missing optional becomes "-", while a rowId that is present but empty stays empty, which
// is why one expected line below begins with a space. In the second place an open row shows its
// coordinate, a targeting row its incident, and a row with neither shows "-".
std::vector<std::string> ceremonyRejectionLines(const CredentialIncidentCeremonyRequest& request) {
    std::vector<std::string> lines;
    for (const auto& rejection : request.rejections()) {
        lines.push_back(rejection.rowId.value_or("-") + " " + rejection.field.value_or("-") + " " + rejection.code + ": " +
                        rejection.message);
    }
    return lines;
}

// The whole list is compared, so a case fails on an extra record as well as on a missing one. Both
// static rules of the plan and rules of a single row are covered; no register is consulted at this
// stage.
TEST(CredentialIncidentCeremonyRejections, EachStaticCheckIsOneRecordWithItsSentence) {
    // Takes the row by value and hands back the changed copy, so a case can alter one field inside
    // the table without a named variable.
    auto with = [](CredentialIncidentCeremonyRow row, auto change) {
        change(row);
        return row;
    };
    auto make = [](std::vector<CredentialIncidentCeremonyRow> rows, std::string requester = "codex") {
        return CredentialIncidentCeremonyRequest::make(std::move(requester), "Clean-up after the leak", std::move(rows));
    };
    // The version is overwritten after the request is made, since make takes no version from the
    // caller. The rows stay valid, so the version is the sole thing left to refuse.
    CredentialIncidentCeremonyRequest v3 = make({openRow()});
    v3.schemaVersion = "vantle.incident-plan.v3";
    struct Case {
        std::string situation;
        CredentialIncidentCeremonyRequest request;
        std::vector<std::string> lines;
    };
    // An id given by hand may collide with one given by position: when the first row calls itself
    // row-002, the second row, which has no rowId, becomes row-002 too, and the record falls on
    // that second row with its own incident, inc-2. References look backwards and to open rows
    // alone, so "@row-002" in the first row is refused even though the second row is an opening. A
    // bad requester gives one record for the ceremony and none for its rows.
    const std::vector<Case> cases = {
        {"an opening and its closing", make({openRow(), targeting("resolve", "@row-001")}), {}},
        {"every op at once",
         make({openRow(), targeting("remediate", "@row-001"), targeting("superseded", "@row-001"), targeting("revoked", "inc-1"),
               targeting("resolve", "inc-1")}),
         {}},
        {"another version", v3, {"- - unsupported-schema: Unsupported incident ceremony schema version"}},
        {"no rows", make({}), {"- - empty-plan: An incident ceremony must declare at least one row"}},
        {"25 rows", make(std::vector(25, targeting("resolve", "inc-1"))), {}},
        {"26 rows",
         [&] {
             std::vector<CredentialIncidentCeremonyRow> rows;
             // One row more than the limit of 25, each of them valid. The expected result is a
             // single record for the plan, not one per row.
             for (int i = 0; i < 26; ++i) rows.push_back(targeting("resolve", "inc-1"));
             return make(rows);
         }(),
         {"- - too-many-rows: An incident ceremony may declare at most 25 rows \u2014 a larger job is more than one decision and should be "
          "more than one approval"}},
        {"a requester of 101 characters",
         make({targeting("resolve", "inc-1")}, std::string(101, 'r')),
         {"- - invalid-attribution: The ceremony requester is invalid display text"}},
        {"an empty rowId",
         make({with(targeting("resolve", "inc-1"), [](auto& r) { r.rowId = ""; })}),
         {" inc-1 invalid-row-id: A rowId must be a plain identifier"}},
        {"an explicit id that clashes with a generated one",
         make({with(targeting("resolve", "inc-1"), [](auto& r) { r.rowId = "row-002"; }), targeting("resolve", "inc-2")}),
         {"row-002 inc-2 duplicate-row-id: rowId 'row-002' appears more than once"}},
        {"an unknown op", make({opRow("close")}), {"row-001 - unknown-op: 'close' is not a ceremony op. One of: " + opWords}},
        {"a revoked row without incident",
         make({opRow("revoked")}),
         {"row-001 - missing-incident: A revoked row must name the incident it targets \u2014 a literal inc-\u2026 id, or @<rowId> of an "
          "open row earlier in this plan"}},
        {"a reference to a later open row",
         make({targeting("remediate", "@row-002"), openRow()}),
         {"row-001 @row-002 invalid-reference: '@row-002' does not reference an open row earlier in this plan"}},
        {"a reference to a remediate row",
         make({targeting("remediate", "inc-1"), targeting("remediate", "@row-001")}),
         {"row-002 @row-001 invalid-reference: '@row-001' does not reference an open row earlier in this plan"}},
        {"a target that is no incident id",
         make({targeting("resolve", "INC-1")}),
         {"row-001 INC-1 invalid-incident-id: 'INC-1' is not an incident id"}},
        {"a targeting row with a narrative",
         make({with(targeting("resolve", "inc-1"), [](auto& r) { r.narrative = "n"; })}),
         {"row-001 inc-1 invalid-row: Only an open row declares a coordinate, exposure, or narrative; a resolve row targets an incident "
          "that already has them"}},
        {"an open row that names an incident",
         make({with(openRow(), [](auto& r) { r.incident = "inc-1"; })}),
         {"row-001 vt:cloud invalid-row: An open row creates its incident; it cannot also name one"}},
        {"a revoked row without evidence",
         make({with(targeting("revoked", "inc-1"), [](auto& r) { r.evidence.reset(); })}),
         {"row-001 inc-1 invalid-row: A revoked row requires evidence naming the probe that measured the OLD value failing. Storing a new "
          "value is supersession, not revocation."}},
        {"a remediation without action",
         make({with(targeting("remediate", "inc-1"), [](auto& r) { r.action.reset(); })}),
         {"row-001 inc-1 invalid-row: A remediate row requires an action"}},
        {"an unknown action",
         make({with(targeting("remediate", "inc-1"), [](auto& r) { r.action = "rotated"; })}),
         {"row-001 inc-1 invalid-row: 'rotated' is not a remediation action. One of: surface-closed, purged-from-history, scope-reduced, "
          "consumer-migrated, provider-key-deleted, detection-added, rotation-deferred, accepted-no-action"}},
        {"a deferral without evidence",
         make({with(targeting("remediate", "inc-1"), [](auto& r) { r.action = "rotation-deferred"; })}),
         {"row-001 inc-1 invalid-row: --action rotation-deferred requires --evidence saying why. A record that omits what was deliberately "
          "not done, and why, is the part most often needed later."}},
        {"a capitalised compromise",
         make({with(openRow(), [](auto& r) { r.compromise = "Confirmed"; })}),
         {"row-001 vt:cloud invalid-row: 'Confirmed' is not a compromise conclusion. One of: none, suspected, confirmed"}},
        {"a bad fingerprint at discovery",
         make({with(openRow(), [](auto& r) { r.fingerprint = "hmac-sha256:ABC"; })}),
         {"row-001 vt:cloud invalid-row: A credential fingerprint is hmac-sha256:<12 hexadecimal characters>"}},
        {"an open row without exposure",
         make({with(openRow(), [](auto& r) { r.exposure.reset(); })}),
         {"row-001 vt:cloud invalid-row: An open row requires coordinate, exposure, and narrative"}},
        {"an invalid requester in a row's trial build",
         make({targeting("resolve", "inc-1")}, ""),
         {"- - invalid-attribution: The ceremony requester is invalid display text"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ceremonyRejectionLines(c.request), c.lines) << c.situation;
}

// Builds register events directly from rows, without the static checks running first. The op names
// are brought in unqualified, while the event kinds are written in full, because superseded and
// revoked belong to both enumerations.
TEST(CredentialIncidentCeremonyEvent, EachOpRecordsItsKindAndOnlyWhatItReads) {
    using enum CredentialIncidentCeremonyOp;
    const BridgeDate at = BridgeDate(std::chrono::sys_days(std::chrono::year{2026} / 1 / 2));
    const CredentialFingerprint print("hmac-sha256:0123456789ab");
    // Holds the incident id, actor and time fixed, so the cases differ in op, row and fingerprint.
    // The fingerprint is an argument of its own since a superseded row takes it from the values
    // envelope and not from the row.
    auto build = [&](CredentialIncidentCeremonyOp op, const CredentialIncidentCeremonyRow& row,
                     std::optional<CredentialFingerprint> fingerprint = std::nullopt) {
        return CredentialIncidentCeremonyRequest::event(op, row, "inc-20260102-00000001", "codex", at, fingerprint);
    };
    const auto opened = build(open, openRow());
    EXPECT_EQ(opened.kind, CredentialIncidentEventKind::opened);
    // The row leaves its compromise unset, yet the event carries notCompromised and not an empty
    // optional.
    EXPECT_EQ(opened.compromise, CredentialCompromise::notCompromised) << "a ceremony's opening always states its compromise";
    CredentialIncidentCeremonyRow superseding = targeting("superseded", "inc-1");
    // A valid fingerprint that differs from the one passed in later, so the checks can tell the
    // two sources apart. With no argument the build must fail despite this field; with the
    // argument, the event must carry 0123456789ab and not the row's value.
    superseding.fingerprint = "hmac-sha256:ffffffffffff";
    try {
        (void)build(superseded, superseding);
        ADD_FAILURE() << "a supersession without the envelope's fingerprint was built";
    } catch (const CredentialError& error) {
        EXPECT_STREQ(error.what(),
                     "A superseded row records the replacement's fingerprint; its value arrives in the stdin envelope keyed by rowId");
    }
    EXPECT_EQ(build(superseded, superseding, print).newFingerprint, print) << "the row's own fingerprint is not used";
    CredentialIncidentCeremonyRow revoking = targeting("revoked", "inc-1");
    // A known action on a row whose op does not read it. The build succeeds and the action is left
    // out of the event.
    revoking.action = "detection-added";
    const auto revokedEvent = build(revoked, revoking);
    EXPECT_FALSE(revokedEvent.action) << "a revocation does not record an action";
    EXPECT_FALSE(revokedEvent.coordinate);
    const auto closing = build(resolve, targeting("resolve", "inc-1"));
    EXPECT_EQ(closing.kind, CredentialIncidentEventKind::resolved);
    EXPECT_FALSE(closing.evidence);
    // Shows the action's word being turned into its enumerator. This action needs no evidence,
    // unlike the two that record a decision not to act.
    CredentialIncidentCeremonyRow deleted = targeting("remediate", "inc-1");
    deleted.action = "provider-key-deleted";
    EXPECT_EQ(build(remediate, deleted).action, CredentialRemediationAction::providerKeyDeleted);
}

// The digest is taken over what was decoded, not over the bytes received. Two texts that decode
// alike share a digest, and a change of a field's value gives another one.
TEST(CredentialIncidentCeremonyDigest, ChangesWithTheDecodedDocumentAndNothingElse) {
    const std::string document = ceremony(R"({"op":"resolve","incident":"inc-1","evidence":"Closed after review"})");
    const auto parsed = CredentialIncidentCeremonyRequest::parse(ceremonyBytes(document));
    const std::string digest = parsed.digest();
    // The length is 7 characters for "sha256:" and 64 for the hexadecimal digits, 71 together. The
    // search on the next line starts at index 7 to skip the prefix, and finds nothing when the
    // rest is lower-case hexadecimal.
    EXPECT_EQ(digest.size(), 71u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef", 7), std::string::npos);
    // The same facts with other spacing, another key order and an optional "doc" of null, which
    // must count as if the key were absent.
    const auto respaced = CredentialIncidentCeremonyRequest::parse(ceremonyBytes(
        R"({ "rows" : [ { "evidence":"Closed after review", "incident":"inc-1", "op":"resolve", "doc": null } ], "reason":"Clean-up after the leak",
             "requester":"codex", "schemaVersion":"vantle.incident-plan.v2" })"));
    EXPECT_EQ(respaced.digest(), digest) << "white space, key order and a null optional do not count";
    // Every one-byte change of a value is another document.
    const std::size_t at = document.find("review");
    for (std::size_t index = at; index < at + 6; ++index) {
        std::string changed = document;
        // Flipping the lowest bit turns each letter of "review" into a neighbouring letter: r
        // becomes s, e becomes d, v becomes w. The text therefore stays valid JSON and still
        // parses, so a differing digest comes from the value alone.
        changed[index] = static_cast<char>(changed[index] ^ 0x01);
        EXPECT_NE(CredentialIncidentCeremonyRequest::parse(ceremonyBytes(changed)).digest(), digest) << changed;
    }
    // Row 0 already has the effective id row-001 by position, so writing that id out changes
    // nothing about how the row is addressed. The digest still differs, because it covers the
    // field as declared and not the id worked out from it.
    CredentialIncidentCeremonyRequest named = parsed;
    named.rows[0].rowId = "row-001";
    EXPECT_EQ(named.effectiveRowId(0), parsed.effectiveRowId(0));
    EXPECT_NE(named.digest(), digest) << "an explicit rowId is part of the document";
}

// Builds an incident the way the register does, by folding its events in order. The opening comes
// first because it supplies the coordinate that resolution later reads; the optional second event
// closes the incident and adds no facts. The fold's result is dereferenced unchecked, which holds
// here because the list begins with an opening.
CredentialIncident registerIncident(const std::string& id, const std::string& coordinate, bool resolved = false) {
    CredentialIncidentEvent opening{.incidentId = id,
                                    .kind = CredentialIncidentEventKind::opened,
                                    .at = BridgeDate{},
                                    .actor = "codex",
                                    .coordinate = CredentialCoordinate::parse(coordinate),
                                    .exposure = CredentialExposure::publicallyServed,
                                    .narrative = ValueFreeText("n", "narrative", 2000)};
    std::vector<CredentialIncidentEvent> events{opening};
    if (resolved) events.push_back({.incidentId = id, .kind = CredentialIncidentEventKind::resolved, .at = BridgeDate{}, .actor = "codex"});
    return *CredentialIncident::fold(events);
}

// Resolution finds for each row the incident it acts on and that incident's coordinate. A literal
// id goes through the look-up, while an "@" reference is answered from the plan itself, since the
// incident it means does not exist yet.
TEST(CredentialIncidentCeremonyResolution, TiesRowsToRegisterIncidentsAndEarlierOpenRows) {
    const std::map<std::string, CredentialIncident> known = {{"inc-known", registerIncident("inc-known", "env:api/TOKEN")},
                                                             {"inc-closed", registerIncident("inc-closed", "vt:mail", true)}};
    // An empty optional is how a look-up says that the register has no such incident. A failure to
    // read the register is a different thing and is thrown, as the last case of this test shows.
    const CredentialIncidentCeremonyRequest::IncidentLookup lookup = [&](const std::string& id) -> std::optional<CredentialIncident> {
        const auto found = known.find(id);
        if (found == known.end()) return std::nullopt;
        return found->second;
    };
    CredentialIncidentCeremonyRow revoking = targeting("revoked", "inc-known");
    revoking.action = "detection-added";
    const auto request = CredentialIncidentCeremonyRequest::make(
        "codex", "r", {openRow(), targeting("superseded", "@row-001"), revoking, targeting("resolve", "inc-closed")});
    const auto rows = request.resolve(lookup);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].coordinate.rendered(), "vt:cloud");
    // An opening has no target and no reference to another row, and it declares no action, so the
    // three optionals must all be empty.
    EXPECT_FALSE(rows[0].targetIncidentId || rows[0].opensViaReference || rows[0].action);
    // The reference is kept without its "@", and the target id stays empty until the opening has
    // been recorded. The coordinate is already known, because it is borrowed from the open row.
    EXPECT_EQ(rows[1].opensViaReference, "row-001");
    EXPECT_FALSE(rows[1].targetIncidentId);
    EXPECT_EQ(rows[1].coordinate.rendered(), "vt:cloud");
    EXPECT_EQ(rows[2].targetIncidentId, "inc-known");
    EXPECT_EQ(rows[2].coordinate.rendered(), "env:api/TOKEN");
    EXPECT_EQ(rows[2].action, CredentialRemediationAction::detectionAdded) << "resolved although a revocation does not record it";
    EXPECT_EQ(rows[3].coordinate.rendered(), "vt:mail") << "a resolved incident still resolves";

    // The first and third targets are unknown and the middle one is known. Resolution goes on past
    // the first failure and reports both, and the ids row-001 and row-003 show that the good row
    // between them still counts for the numbering.
    const auto unknown = CredentialIncidentCeremonyRequest::make(
        "codex", "r", {targeting("remediate", "inc-gone"), targeting("resolve", "inc-known"), targeting("revoked", "inc-lost")});
    try {
        (void)unknown.resolve(lookup);
        ADD_FAILURE() << "unknown targets resolved";
    } catch (const CredentialIncidentCeremonyResolutionError& error) {
        // This must be an ASSERT, because the next lines index the list and would read past its
        // end if it were shorter.
        ASSERT_EQ(error.rejections().size(), 2u);
        EXPECT_EQ(error.rejections()[0], BulkHandoffRejection::make("row-001", std::nullopt, "inc-gone", "unknown-incident",
                                                                    "No incident inc-gone has been opened in the register"));
        EXPECT_EQ(error.rejections()[1].rowId, "row-003");
    }
    // Stands for a register that cannot be read. Were such an error turned into a rejection, an
    // unreadable register would look like one that lacks the incident.
    const CredentialIncidentCeremonyRequest::IncidentLookup broken = [](const std::string&) -> std::optional<CredentialIncident> {
        throw CredentialError::io("The incident register could not be read");
    };
    EXPECT_THROW((void)unknown.resolve(broken), CredentialError) << "the look-up's own error passes unchanged";
}

// The counterpart of ceremonyRefusal for the envelope of replacement values. The second argument
// lists the ids of the superseded rows, against which the envelope's keys are matched.
std::string envelopeRefusal(std::string_view envelope, const std::vector<std::string>& superseded) {
    try {
        (void)CredentialIncidentCeremonyValues::parse(ceremonyBytes(envelope), superseded);
    } catch (const Error& error) {
        return error.what();
    }
    return "<read>";
}

TEST(CredentialIncidentCeremonyValues, TheEnvelopeHoldsExactlyOneStringPerSupersededRow) {
    const std::vector<std::string> one = {"row-002"};
    struct Case {
        std::string situation;
        std::string envelope;
        std::vector<std::string> superseded;
        std::string refusal;
    };
    // The keys must match the superseded rows exactly, and a stranger is reported before a missing
    // row. When both row-002 and row-001 are missing, row-001 is named although it is listed
    // second. Emptiness is judged after line breaks are taken off the ends, so a value of a lone
    // line feed or a lone U+2029 counts as empty. With no superseded rows, an empty object is the
    // valid envelope.
    const std::vector<Case> cases = {
        {"not JSON", "new-value", one, "The values envelope is not valid JSON"},
        {"an array", R"(["x"])", one, "The values envelope must be a JSON object keyed by rowId"},
        {"an extra row", R"({"row-002":"x","row-009":"y"})", one,
         "The values envelope names 'row-009', which is not a superseded row in this plan"},
        {"a stranger and a missing row", R"({"row-009":"y"})", one,
         "The values envelope names 'row-009', which is not a superseded row in this plan"},
        {"a missing row", R"({})", {"row-002", "row-001"}, "The values envelope is missing the replacement value for row 'row-001'"},
        {"a number", R"({"row-002":5})", one, "The value for row 'row-002' must be a JSON string"},
        {"a line feed alone", R"({"row-002":"\n"})", one, "The value for row 'row-002' is empty"},
        {"a paragraph separator alone", "{\"row-002\":\"\u2029\"}", one, "The value for row 'row-002' is empty"},
        {"no superseded rows and nothing", "{}", {}, "<read>"},
        {"no superseded rows and a key",
         R"({"row-001":"x"})",
         {},
         "The values envelope names 'row-001', which is not a superseded row in this plan"},
    };
    for (const Case& c : cases) EXPECT_EQ(envelopeRefusal(c.envelope, c.superseded), c.refusal) << c.situation;

    // Trimming takes line breaks from both ends and leaves other white space alone. "\r\nabc \n"
    // becomes "abc " with its space, and the tab before "def" stays while the U+0085 after it
    // goes, since that character is a line break too.
    const auto values = CredentialIncidentCeremonyValues::parse(
        ceremonyBytes("{\"row-001\":\"\\r\\nabc \\n\",\"row-002\":\"\\tdef\u0085\"}"), {"row-001", "row-002"});
    auto text = [&](const std::string& id) {
        const ByteView bytes = values.at(id).exposedView();
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text("row-001"), "abc ") << "line breaks go, the space stays";
    EXPECT_EQ(text("row-002"), "\tdef");

    // The same fill as for the ceremony document: blanks before the closing brace bring the
    // envelope to exactly maxBytes, which is read, and one blank more is refused.
    std::string padded = R"({"row-002":"x"})";
    padded.insert(padded.size() - 1, std::string(CredentialIncidentCeremonyValues::maxBytes - padded.size(), ' '));
    EXPECT_EQ(envelopeRefusal(padded, one), "<read>");
    EXPECT_EQ(envelopeRefusal(padded + " ", one), "The values envelope is too large");
}

// A receipt sorts its rows into two counts: completed rows are recorded, and rows in the other
// states tested here, failed, blocked and pending, count as failed. The status is "completed" when
// nothing failed and "partial" otherwise.
TEST(CredentialIncidentCeremonyReceipt, CountsEveryStateButCompletedAsFailed) {
    using enum BulkHandoffRowState;
    // Repeats the same id, op and incident for each row, since the counts and the status depend on
    // the states.
    auto receipt = [](std::vector<BulkHandoffRowState> states) {
        std::vector<CredentialIncidentCeremonyRowReceipt> rows;
        for (const auto state : states)
            rows.push_back(CredentialIncidentCeremonyRowReceipt::make("row-001", "resolve", "inc-1", state, std::nullopt));
        return CredentialIncidentCeremonyReceipt::make("sha256:00", "codex", rows);
    };
    struct Case {
        std::vector<BulkHandoffRowState> states;
        std::string status;
        std::int64_t recorded;
        std::int64_t failed;
    };
    // A single blocked row gives "partial" with 0 recorded, so that word does not promise that
    // anything was written. A receipt without rows has no failure and is therefore "completed".
    for (const Case& c : std::vector<Case>{{{completed, completed, completed}, "completed", 3, 0},
                                           {{completed, completed, failed}, "partial", 2, 1},
                                           {{blocked}, "partial", 0, 1},
                                           {{pending}, "partial", 0, 1},
                                           {{}, "completed", 0, 0}}) {
        const auto made = receipt(c.states);
        EXPECT_EQ(made.status, c.status);
        EXPECT_EQ(made.recorded, c.recorded);
        EXPECT_EQ(made.failed, c.failed);
    }
    // The text has 501 characters but 503 bytes, because each é takes two bytes in UTF-8. Cut to
    // 500 characters it keeps one é and is 501 bytes long; a cut at 500 bytes would split that é
    // and leave invalid UTF-8.
    const std::string cut = std::string(499, 'x') + "\u00E9\u00E9";
    EXPECT_EQ(CredentialIncidentCeremonyRowReceipt::make("r", "open", std::nullopt, failed, cut).message, std::string(499, 'x') + "\u00E9")
        << "cut by characters, never inside one";
    EXPECT_EQ(CredentialIncidentCeremonyRowReceipt::make("r", "open", std::nullopt, failed, std::string(500, 'x')).message->size(), 500u);

    // Covers the mixed shapes of a row: a failed opening with no incident, a resolve row that
    // could not run because its opening was not recorded, and a completed row that has an incident
    // and no message.
    testing::expectGolden(
        "VantleIncidentProtocol/CredentialIncidentCeremonyReceipt",
        CredentialIncidentCeremonyReceipt::make(
            "sha256:" + std::string(64, 'c'), "codex",
            {CredentialIncidentCeremonyRowReceipt::make("row-001", "open", std::nullopt, failed,
                                                        "The incident actor is invalid display text"),
             CredentialIncidentCeremonyRowReceipt::make("row-002", "resolve", std::nullopt, failed,
                                                        CredentialIncidentCeremonyRowReceipt::unrecordedOpeningMessage("row-001")),
             CredentialIncidentCeremonyRowReceipt::make("row-003", "revoked", "inc-20260102-0000abcd", completed, std::nullopt)}));
    // The rejections come from a real request with an unknown op, so the stored document also
    // follows the wording and the fields that the static checks produce.
    testing::expectGolden(
        "VantleIncidentProtocol/CredentialIncidentCeremonyRejectionOutput",
        CredentialIncidentCeremonyRejectionOutput::make(
            "sha256:" + std::string(64, 'd'), CredentialIncidentCeremonyRequest::make("codex", "r", {opRow("close")}).rejections()));
}

}  // namespace
}  // namespace vantle
