// The register's words, its event line and incident ids: each word by its raw value, each kind by
// what it must carry, each refused event by its sentence, each line by its bytes.

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/DocumentRuleError.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"
#include "VantleIncidentProtocol/CredentialIncidentIdentifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Collects the words in the order in which allCases yields the enumerators, so the caller's
// comparison covers spelling, order and completeness together.
template <class E>
std::vector<std::string> rawValuesOf() {
    std::vector<std::string> words;
    for (const E value : allCases<E>()) words.emplace_back(rawValue(value));
    return words;
}

// These words are written into register lines, so a renamed one would stop older lines from being
// read. Adding, removing or moving a case also fails here, which makes a change of vocabulary a
// deliberate step.
TEST(CredentialIncidentVocabulary, RawValuesStandInTheirDeclaredOrder) {
    EXPECT_EQ(rawValuesOf<CredentialExposure>(), (std::vector<std::string>{"local-plaintext", "agent-transcript", "private-vcs",
                                                                           "private-vcs-purged", "third-party-transmitted", "public"}));
    EXPECT_EQ(rawValuesOf<CredentialCompromise>(), (std::vector<std::string>{"none", "suspected", "confirmed"}));
    EXPECT_EQ(rawValuesOf<CredentialRemediationAction>(),
              (std::vector<std::string>{"surface-closed", "purged-from-history", "scope-reduced", "consumer-migrated",
                                        "provider-key-deleted", "detection-added", "rotation-deferred", "accepted-no-action"}));
    std::vector<std::string> kinds;
    // The kinds are read from the rows of enumNames and not through allCases. Three of their words
    // differ from the ceremony's ops: a row says open, remediate or resolve, and the event says
    // opened, remediated or resolved.
    for (const auto& row : enumNames(CredentialIncidentEventKind{})) kinds.emplace_back(row.raw);
    EXPECT_EQ(kinds, (std::vector<std::string>{"opened", "remediated", "superseded", "revoked", "resolved"}));
}

// Matching is exact, with no trimming and no folding of case. The enumerator's own name is no
// substitute either: publicallyServed is written "public", and notCompromised is written "none".
TEST(CredentialIncidentVocabulary, OnlyTheExactRawValueNamesACase) {
    EXPECT_EQ(fromRawValue<CredentialExposure>("public"), CredentialExposure::publicallyServed);
    EXPECT_EQ(fromRawValue<CredentialCompromise>("none"), CredentialCompromise::notCompromised);
    for (const std::string_view near : {"publicallyServed", "Public", "public ", " public"}) {
        EXPECT_FALSE(fromRawValue<CredentialExposure>(near)) << near;
    }
    EXPECT_FALSE(fromRawValue<CredentialCompromise>("notCompromised"));
    // The ceremony's ops that are not also names of kinds. Superseded and revoked are left out
    // because the two vocabularies share those words.
    for (const std::string_view verb : {"open", "remediate", "resolve"})
        EXPECT_FALSE(fromRawValue<CredentialIncidentEventKind>(verb)) << verb;
    // These two actions record that something was deliberately left undone, and they are the ones
    // refused without evidence in the table of kinds below. Deleting a provider key is an act, so
    // it needs none.
    EXPECT_TRUE(isDecisionNotToAct(CredentialRemediationAction::rotationDeferred));
    EXPECT_TRUE(isDecisionNotToAct(CredentialRemediationAction::acceptedNoAction));
    EXPECT_FALSE(isDecisionNotToAct(CredentialRemediationAction::providerKeyDeleted));
}

// Noon UTC on 14 March 2026, a whole second. The time written to a line can then be compared
// exactly, and a test that wants a fraction adds it itself.
const BridgeDate noon = BridgeDate(std::chrono::sys_days(std::chrono::year{2026} / 3 / 14)) + 12h;

// Fills in the fields that every kind shares and leaves the optional ones empty. For a resolution
// this is already a complete event; the other kinds need more and are refused as they stand. The
// schema version comes from the type's own default.
CredentialIncidentEvent facts(CredentialIncidentEventKind kind) {
    return CredentialIncidentEvent{.incidentId = "inc-20260314-0000abcd", .kind = kind, .at = noon, .actor = "codex"};
}

// Each kind with exactly what it must carry builds; without one of those, it is refused with its
// sentence.
TEST(CredentialIncidentEvent, EachKindBuildsWithWhatItMustCarryAndIsRefusedWithoutIt) {
    using enum CredentialIncidentEventKind;
    struct Case {
        std::string situation;
        CredentialIncidentEvent event;
        std::string refusal;  // empty: builds
    };
    // The least that an opening may carry. The cases below remove one of its facts or add
    // something foreign to it, so a refusal can be traced to that one change.
    auto opening = [] {
        auto event = facts(opened);
        event.coordinate = CredentialCoordinate::parse("vt:cloud");
        event.exposure = CredentialExposure::agentTranscript;
        event.narrative = ValueFreeText("Pasted into a transcript", "narrative", 2000);
        return event;
    };
    // Changes a copy and returns it, which keeps each case to a single expression in the table.
    auto with = [](CredentialIncidentEvent event, auto change) {
        change(event);
        return event;
    };
    const ValueFreeText why("Rotation waits for the vendor window", "evidence", 1000);
    const CredentialFingerprint print("hmac-sha256:0123456789ab");
    // Evidence depends on the claim being made: a suspected compromise stands without it, a
    // confirmed one does not. The same holds for actions, where a provider-key deletion builds
    // bare and accepted-no-action is refused until it says why. A revocation that brings a new
    // fingerprint is still refused for want of evidence, because a replacement value does not show
    // that the old one stopped working. Extra facts are refused on an opening, whereas a
    // resolution tolerates a coordinate.
    const std::vector<Case> cases = {
        {"an opening with coordinate, exposure and narrative", opening(), ""},
        {"an opening with a suspected compromise and no evidence",
         with(opening(), [](auto& e) { e.compromise = CredentialCompromise::suspected; }), ""},
        {"an opening without narrative", with(opening(), [](auto& e) { e.narrative.reset(); }),
         "Opening an incident requires --coordinate, --exposure, and --narrative"},
        {"an opening without coordinate", with(opening(), [](auto& e) { e.coordinate.reset(); }),
         "Opening an incident requires --coordinate, --exposure, and --narrative"},
        {"an opening that concludes confirmed without evidence",
         with(opening(), [](auto& e) { e.compromise = CredentialCompromise::confirmed; }),
         "compromise: confirmed requires --evidence naming what shows third-party possession or use. Plaintext on a machine we "
         "control is exposure, not compromise."},
        {"an opening that carries a new fingerprint", with(opening(), [&](auto& e) { e.newFingerprint = print; }),
         "An opening event carries no remediation or replacement"},
        {"an opening that carries an action", with(opening(), [](auto& e) { e.action = CredentialRemediationAction::detectionAdded; }),
         "An opening event carries no remediation or replacement"},
        {"a remediation without action", facts(remediated), "Recording a remediation requires --action"},
        {"a provider-key deletion without evidence",
         with(facts(remediated), [](auto& e) { e.action = CredentialRemediationAction::providerKeyDeleted; }), ""},
        {"an accepted-no-action without evidence",
         with(facts(remediated), [](auto& e) { e.action = CredentialRemediationAction::acceptedNoAction; }),
         "--action accepted-no-action requires --evidence saying why. A record that omits what was deliberately not done, and why, is "
         "the part most often needed later."},
        {"a rotation deferral with its reason",
         with(facts(remediated),
              [&](auto& e) {
                  // Action and evidence are set together, because this action without its reason
                  // would be refused.
                  e.action = CredentialRemediationAction::rotationDeferred;
                  e.evidence = why;
              }),
         ""},
        {"a supersession without the new fingerprint", facts(superseded),
         "Recording a supersession requires the new value's fingerprint (--new-fingerprint-from-stdin)"},
        {"a supersession with evidence as well",
         with(facts(superseded),
              [&](auto& e) {
                  e.newFingerprint = print;
                  e.evidence = why;
              }),
         ""},
        {"a revocation with a new fingerprint but no evidence", with(facts(revoked), [&](auto& e) { e.newFingerprint = print; }),
         "--evidence is required to record a revocation: state the probe that measured the OLD value failing (command, status code). "
         "Storing a new value is supersession, not revocation."},
        {"a resolution", facts(resolved), ""},
        {"a resolution that carries a coordinate",
         with(facts(resolved), [](auto& e) { e.coordinate = CredentialCoordinate::parse("vt:x"); }), ""},
    };
    // Each case is checked in both directions. If an event builds although a sentence was
    // expected, the comparison with the empty string fails; if it is refused although it should
    // build, the sentence is compared with an empty refusal and fails as well.
    for (const Case& c : cases) {
        try {
            const CredentialIncidentEvent built = CredentialIncidentEvent::make(c.event);
            EXPECT_EQ(c.refusal, "") << c.situation << " was built";
            EXPECT_EQ(built.schemaVersion, "vantle.credential-incident.v1");
        } catch (const CredentialError& error) {
            EXPECT_EQ(error.what(), c.refusal) << c.situation;
        }
    }
}

// Covers the schema version, the incident id, the actor and the document path, which are validated
// whatever the kind. An empty refusal means that the event passes.
TEST(CredentialIncidentEvent, TheFieldsEveryKindSharesAreCheckedFirst) {
    struct Case {
        std::string situation;
        std::string schema;
        std::string id;
        std::string actor;
        std::optional<std::string> doc;
        std::string refusal;
    };
    const std::string v1 = "vantle.credential-incident.v1";
    // The limit of 64 characters for an id includes the prefix: "inc-" and 60 letters make 64 and
    // pass, and 61 letters make 65 and fail. The check is looser than its sentence, since "inc-1"
    // and even the bare prefix are accepted. An actor may have up to 100 characters at most, and
    // white space at its end is refused, not trimmed.
    const std::vector<Case> cases = {
        {"another version suffix", "vantle.credential-incident.v2", "inc-1", "a", std::nullopt,
         "Unsupported credential incident schema 'vantle.credential-incident.v2'"},
        {"an id in capitals", v1, "INC-1", "a", std::nullopt, "An incident id looks like inc-YYYYMMDD-xxxxxxxx"},
        {"an id with a space", v1, "inc-1 2", "a", std::nullopt, "An incident id looks like inc-YYYYMMDD-xxxxxxxx"},
        {"an id of 65 characters", v1, "inc-" + std::string(61, 'a'), "a", std::nullopt, "An incident id looks like inc-YYYYMMDD-xxxxxxxx"},
        {"an id of 64 characters", v1, "inc-" + std::string(60, 'a'), "a", std::nullopt, ""},
        {"the bare prefix", v1, "inc-", "a", std::nullopt, ""},
        {"an actor with a trailing space", v1, "inc-1", "codex ", std::nullopt, "The incident actor is invalid display text"},
        {"an actor of 101 characters", v1, "inc-1", std::string(101, 'a'), std::nullopt, "The incident actor is invalid display text"},
        {"a document path with a space", v1, "inc-1", "a", "docs/a b.md", "--doc must be a repository-relative path"},
        {"a document path", v1, "inc-1", "a", "docs/incidents/2026-03-14.md", ""},
    };
    for (const Case& c : cases) {
        // A resolution requires nothing beyond the shared fields, so a refusal in this table has
        // to come from one of them.
        CredentialIncidentEvent event = facts(CredentialIncidentEventKind::resolved);
        event.schemaVersion = c.schema;
        event.incidentId = c.id;
        event.actor = c.actor;
        event.relatedIncidentDoc = c.doc;
        try {
            event.validate();
            EXPECT_EQ(c.refusal, "") << c.situation << " passed";
        } catch (const CredentialError& error) {
            EXPECT_EQ(error.what(), c.refusal) << c.situation;
        }
    }
}

// The line is compared as text because its form is part of the contract: keys in sorted order,
// slashes escaped as \/, absent optionals left out and not written as null. Two equal events
// therefore give the same bytes.
TEST(CredentialIncidentEvent, ALineHoldsOnlyThePresentKeysSortedAndTimesInWholeSeconds) {
    CredentialIncidentEvent opening = facts(CredentialIncidentEventKind::opened);
    // The extra 750 milliseconds must vanish in writing: the line says 12:00:00Z, and what is read
    // back equals noon.
    opening.at = noon + 750ms;
    opening.coordinate = CredentialCoordinate::parse("env:api/TOKEN");
    opening.exposure = CredentialExposure::publicallyServed;
    opening.compromise = CredentialCompromise::suspected;
    opening.narrative = ValueFreeText("Served from a public bucket", "narrative", 2000);
    const std::string line = BridgeJSON::encodeString(CredentialIncidentEvent::make(opening).toJSON());
    EXPECT_EQ(line,
              R"({"actor":"codex","at":"2026-03-14T12:00:00Z","compromise":"suspected","coordinate":"env:api\/TOKEN","exposure":"public",)"
              R"("incidentId":"inc-20260314-0000abcd","kind":"opened","narrative":"Served from a public bucket",)"
              R"("schemaVersion":"vantle.credential-incident.v1"})");
    const CredentialIncidentEvent read = CredentialIncidentEvent::decode(BridgeJSON::decode(line));
    EXPECT_EQ(read.at, noon) << "the fraction of a second does not survive the line";
    // Drops the fraction from the original too, so that the comparisons after it cover the
    // remaining fields. The event must come back the same through the parsed tree and through the
    // direct reader of a line.
    opening.at = noon;
    EXPECT_EQ(read, opening);
    EXPECT_EQ(CredentialIncidentEvent::decodeLine(line), opening);

    // A second kind, with fewer facts, shows that the set of keys follows the event. It is written
    // without passing through make, so the schema version in the line is the default of the type.
    CredentialIncidentEvent revocation = facts(CredentialIncidentEventKind::revoked);
    revocation.evidence = ValueFreeText("curl -I returned 401", "evidence", 1000);
    EXPECT_EQ(BridgeJSON::encodeString(revocation.toJSON()),
              R"({"actor":"codex","at":"2026-03-14T12:00:00Z","evidence":"curl -I returned 401","incidentId":"inc-20260314-0000abcd",)"
              R"("kind":"revoked","schemaVersion":"vantle.credential-incident.v1"})");
}

// What a line reads as: the event, or the refusal's kind of error and sentence.
struct LineReading {
    // Either the event is set or the refusal holds text. Equality compares both members, so two
    // readers agree when they produce equal events, or when they refuse with the same kind of
    // error and the same sentence.
    std::optional<CredentialIncidentEvent> event;
    std::string refusal;
    friend bool operator==(const LineReading&, const LineReading&) = default;
};

// Lets a failed comparison name the event or the refusal in the test output. The conditional needs
// its parentheses, because << binds more tightly than ?:.
std::ostream& operator<<(std::ostream& out, const LineReading& reading) {
    return out << (reading.event ? "an event of " + reading.event->incidentId : "refused: " + reading.refusal);
}

// Runs a reader and records how it ended. The prefixes "rule", "event" and "shape of" keep the
// type of the error in the text, so the same sentence thrown as another type still counts as a
// difference. Handlers are tried from top to bottom, so a type derived from another one listed
// here has to stand before its base. Exceptions of other types pass through and fail the test.
template <class Read>
LineReading readingOf(Read&& read) {
    LineReading reading;
    try {
        reading.event = read();
    } catch (const DocumentRuleError& error) {
        reading.refusal = std::string("rule: ") + error.what();
    } catch (const CredentialError& error) {
        reading.refusal = std::string("event: ") + error.what();
    } catch (const DocumentError& error) {
        reading.refusal = "shape of " + error.key() + ": " + error.what();
    }
    return reading;
}

// The register is read line by line from its text; each line must read as the lenient reader's
// tree of it reads: the same event, or the same refusal.
TEST(CredentialIncidentEvent, RegisterLinesThatAreNoEventFailWholeAndReadAsTheirTreeReads) {
    // A valid event but for its kind, left open with a trailing comma so that each case can append
    // its own members and the closing brace.
    const std::string head =
        R"({"actor":"a","at":"2026-01-01T00:00:00Z","incidentId":"inc-1","schemaVersion":"vantle.credential-incident.v1",)";
    // Already contains a coordinate and an exposure. A case that appends either of them again
    // relies on the last one counting, and so tests the appended value.
    const std::string opening = head + R"("coordinate":"vt:x","exposure":"public","narrative":"n",)";
    struct Case {
        std::string situation;
        std::string line;
        bool decodes;
    };
    // Reading here is lenient about form: unknown keys are ignored, a null optional counts as
    // absent, and of a repeated key the last one counts, where the ceremony reader refuses the
    // repetition. A value-shaped name is refused at any depth tested and in any case of letters,
    // but not when a later repetition of its parent key has replaced it. The time 01:00:00+01:00
    // is the same instant as the head's midnight UTC and is still refused, because the form with Z
    // and whole seconds is required. The bytes C0 AF are an overlong encoding, which UTF-8
    // forbids.
    const std::vector<Case> cases = {
        {"an extra key", head + R"("kind":"resolved","colour":"blue"})", true},
        {"an extra key holding a tree", head + R"("kind":"resolved","more":{"a":[1,2.5,null,{"b":true}]}})", true},
        {"an optional key written as null", head + R"("kind":"resolved","evidence":null})", true},
        {"every member of an opening",
         opening + R"("kind":"opened","compromise":"confirmed","evidence":"seen","fingerprintAtDiscovery":)"
                   R"("hmac-sha256:0123456789ab","relatedIncidentDoc":"docs\/a.md"})",
         true},
        {"escaped texts and keys",
         head + R"("\u006bind":"opened","coordinate":"env:api\/T\u004fKEN","exposure":"public",)"
                R"("narrative":"caf\u00e9 \"quoted\" \ud83d\ude00"})",
         true},
        {"a repeated kind: the last counts", head + R"("kind":"opened","kind":"resolved"})", true},
        {"a repeated kind whose last is no name", head + R"("kind":"resolved","kind":"open"})", false},
        {"a value-shaped member dropped by its repeated key", head + R"("kind":"resolved","more":{"secret":1},"more":0})", true},
        {"a value-shaped member kept by its repeated key", head + R"("kind":"resolved","more":0,"more":{"secret":1}})", false},
        {"an exposure with a capital first letter", opening + R"("kind":"opened","exposure":"Public"})", false},
        {"an unknown kind", head + R"("kind":"open"})", false},
        {"a kind that is no text", head + R"("kind":1})", false},
        {"a required member written as null", head + R"("kind":null})", false},
        {"an optional member that is no text", head + R"("kind":"resolved","evidence":["x"]})", false},
        {"a fingerprint of 64 hexadecimal digits",
         head + R"("kind":"superseded","newFingerprint":"hmac-sha256:)" + std::string(64, 'a') + R"("})", false},
        {"a coordinate that does not parse", opening + R"("kind":"opened","coordinate":"nowhere"})", false},
        {"a time with an offset",
         R"({"actor":"a","at":"2026-01-01T01:00:00+01:00","incidentId":"inc-1","kind":"resolved",)"
         R"("schemaVersion":"vantle.credential-incident.v1"})",
         false},
        {"a time with a fraction",
         R"({"actor":"a","at":"2026-01-01T00:00:00.5Z","incidentId":"inc-1","kind":"resolved",)"
         R"("schemaVersion":"vantle.credential-incident.v1"})",
         false},
        {"a day that does not exist",
         R"({"actor":"a","at":"2026-02-30T00:00:00Z","incidentId":"inc-1","kind":"resolved",)"
         R"("schemaVersion":"vantle.credential-incident.v1"})",
         false},
        {"a member named like a value", head + R"("kind":"resolved","secret":"x"})", false},
        {"a member named like a value in another case", head + R"("kind":"resolved","ApiKey":"x"})", false},
        {"a member named like a value, nested", head + R"("kind":"resolved","more":[{"Password":1}]})", false},
        {"a missing actor",
         R"({"at":"2026-01-01T00:00:00Z","incidentId":"inc-1","kind":"resolved","schemaVersion":"vantle.credential-incident.v1"})", false},
        {"an event rule broken", head + R"("kind":"revoked"})", false},
        {"a line cut short", head + R"("kind":"resolved")", false},
        {"a second document on the line", head + R"("kind":"resolved"}{})", false},
        {"a line that is an array", R"([{"kind":"resolved"}])", false},
        {"text that is no UTF-8", head + "\"kind\":\"resolved\",\"evidence\":\"\xC0\xAF\"}", false},
    };
    for (const Case& c : cases) {
        // The reading by way of the tree is the reference. It is first held against the table, and
        // then the direct reader must give an equal result, including the wording of a refusal, so
        // the two ways cannot drift apart unnoticed.
        const LineReading fromTree = readingOf([&] { return CredentialIncidentEvent::decode(BridgeJSON::decode(c.line)); });
        EXPECT_EQ(fromTree.event.has_value(), c.decodes) << c.situation << " (" << fromTree << ")";
        EXPECT_EQ(readingOf([&] { return CredentialIncidentEvent::decodeLine(c.line); }), fromTree) << c.situation;
    }
}

// An event's narrative and evidence are made as value-free texts; a line read back takes them as
// written, since the register is read, not judged again.
TEST(CredentialIncidentEvent, ItsFreeTextsAreRefusedWhenShapedLikeAValue) {
    // Has the well-known shape of an access token, a prefix followed by 36 characters. It is
    // embedded in a sentence below, so the check has to find it inside ordinary text.
    const std::string token = "ghp_" + std::string(36, 'a');
    // The same refusal is expected for both fields, each with its own name and its own limit. The
    // field's name is part of the sentence, which is why it is passed in.
    for (const auto& [field, maximum] : {std::pair{"narrative", CredentialIncidentEvent::maxNarrativeLength},
                                         std::pair{"evidence", CredentialIncidentEvent::maxEvidenceLength}}) {
        try {
            (void)ValueFreeText("Leaked " + token, field, maximum);
            ADD_FAILURE() << "a value-shaped " << field << " was made";
        } catch (const CredentialError& error) {
            // Compares the beginning alone, so the reason that follows can be worded freely. The
            // next check matters more: the message may end up in a log or a transcript, and
            // quoting the token there would leak it again.
            EXPECT_TRUE(std::string(error.what()).starts_with("The " + std::string(field) + " was refused because ")) << error.what();
            EXPECT_EQ(std::string(error.what()).find(token), std::string::npos) << "the sentence never quotes the value";
        }
    }
    // Length is a separate ground for refusal: 2001 plain letters exceed the narrative's limit
    // without resembling a value.
    EXPECT_THROW((void)ValueFreeText(std::string(2001, 'a'), "narrative", CredentialIncidentEvent::maxNarrativeLength), CredentialError);
}

// The number passed in becomes eight lower-case hexadecimal digits, padded with zeros on the left:
// 255 is ff and gives 000000ff, while 0xdeadbeef fills all eight places.
TEST(CredentialIncidentIdentifier, NewIdsCarryTheUTCDayAndEightHexDigits) {
    EXPECT_EQ(CredentialIncidentIdentifier::make(noon, 255), "inc-20260314-000000ff");
    EXPECT_EQ(CredentialIncidentIdentifier::make(noon, 0xdeadbeef), "inc-20260314-deadbeef");
    // 23:59:59 UTC is already the next day east of UTC; the id keeps the UTC day.
    const BridgeDate lateInTheDay = BridgeDate(std::chrono::sys_days(std::chrono::year{2026} / 12 / 31)) + 23h + 59min + 59s;
    EXPECT_EQ(CredentialIncidentIdentifier::make(lateInTheDay, 1), "inc-20261231-00000001");
    // Without a number the id draws its own. The length is 4 for "inc-", 8 for the day, 1 for the
    // hyphen and 8 for the digits, 21 together, and the result must also pass the validation that
    // events apply to their ids.
    const std::string drawn = CredentialIncidentIdentifier::make(noon);
    EXPECT_EQ(drawn.size(), 21u);
    EXPECT_TRUE(drawn.starts_with("inc-20260314-"));
    EXPECT_NO_THROW(CredentialIncidentIdentifier::validate(drawn));
    // Both ids are made for the same instant and so share their first 13 characters; the drawn
    // digits are all that can tell them apart.
    EXPECT_NE(CredentialIncidentIdentifier::make(noon), CredentialIncidentIdentifier::make(noon)) << "32 random bits apart";
    try {
        // The digits and the day are well formed, so the capital letter in the prefix is the one
        // thing left to refuse.
        CredentialIncidentIdentifier::validate("Inc-20260314-000000ff");
        ADD_FAILURE() << "a capital prefix passed";
    } catch (const CredentialError& error) {
        EXPECT_STREQ(error.what(), "An incident id looks like inc-YYYYMMDD-xxxxxxxx");
    }
}

}  // namespace
}  // namespace vantle
