// The fold of an incident's events into its current state: which opening defines it, what
// accumulates, which supersession and revocation count, and what the live-leak readings say.

#include "VantleIncidentProtocol/CredentialIncident.h"
#include "VantleIncidentProtocol/CredentialIncidentFold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using enum CredentialIncidentEventKind;

// Builds small event lists by hand and checks what CredentialIncident::fold makes of them, then
// checks the register-wide fold against it. The helpers below make events that share one id and
// actor, and each test changes just the fields it is about. Times are offsets from day1, midnight
// UTC, so the order in time can be set against the order in the list. The register tests overwrite
// incidentId to mix several incidents in one list. The last test uses the single-incident fold as
// the reference for both CredentialIncidentFold and foldRegister.
const BridgeDate day1 = BridgeDate(std::chrono::sys_days(std::chrono::year{2026} / 2 / 1));

// Fills in what a usable opening needs, so a test can make it unusable by resetting one member. A
// compromise left out stays unset on the event rather than becoming notCompromised, which lets the
// tests see the fold supply that default itself.
CredentialIncidentEvent opening(BridgeDate at, std::string coordinate, std::optional<CredentialCompromise> compromise = std::nullopt) {
    return CredentialIncidentEvent{.incidentId = "inc-20260201-00000001",
                                   .kind = opened,
                                   .at = at,
                                   .actor = "codex",
                                   .coordinate = CredentialCoordinate::parse(coordinate),
                                   .exposure = CredentialExposure::privateVCS,
                                   .compromise = compromise,
                                   .narrative = ValueFreeText("Committed to the private repository", "narrative", 2000),
                                   .fingerprintAtDiscovery = CredentialFingerprint("hmac-sha256:aaaaaaaaaaaa")};
}

// Sets just the id, kind, time and actor. The optional members stay unset, so fact(remediated,
// ...) is a remediation without an action and fact(resolved, ...) is already a full resolution.
CredentialIncidentEvent fact(CredentialIncidentEventKind kind, BridgeDate at) {
    CredentialIncidentEvent event{.incidentId = "inc-20260201-00000001", .kind = kind, .at = at, .actor = "codex"};
    return event;
}

CredentialIncidentEvent remediation(CredentialRemediationAction action, BridgeDate at) {
    CredentialIncidentEvent event = fact(remediated, at);
    event.action = action;
    return event;
}

CredentialIncidentEvent supersession(std::string print, BridgeDate at) {
    CredentialIncidentEvent event = fact(superseded, at);
    event.newFingerprint = CredentialFingerprint(print);
    return event;
}

// The evidence text is the same for each revocation, and a later test reads it back from the
// folded incident as revokedEvidence.
CredentialIncidentEvent revocation(BridgeDate at) {
    CredentialIncidentEvent event = fact(revoked, at);
    event.evidence = ValueFreeText("curl returned 401", "evidence", 1000);
    return event;
}

TEST(CredentialIncidentFold, WithoutAUsableOpeningThereIsNoIncident) {
    EXPECT_FALSE(CredentialIncident::fold({}));
    // Four events of other kinds, each filled in properly, still give nothing: without an opening
    // there is no state for them to act on.
    EXPECT_FALSE(CredentialIncident::fold({remediation(CredentialRemediationAction::detectionAdded, day1),
                                           supersession("hmac-sha256:bbbbbbbbbbbb", day1), revocation(day1), fact(resolved, day1)}));
    // The opening without a narrative is the earlier one, at day1, and the complete one follows 24
    // hours later. The earliest opening is chosen first and only then judged, so an unusable one
    // ends the fold.
    CredentialIncidentEvent bare = opening(day1, "vt:cloud");
    bare.narrative.reset();
    EXPECT_FALSE(CredentialIncident::fold({bare, opening(day1 + 24h, "vt:other")})) << "no later opening is tried";
}

TEST(CredentialIncidentFold, TheEarliestOpeningDefinesTheIncidentAndLaterOnesChangeNothing) {
    // This opening comes first in the list but is 48 hours later in time. It differs in
    // coordinate, compromise, evidence and actor, so taking any of these from it would fail one of
    // the checks below.
    CredentialIncidentEvent later = opening(day1 + 48h, "env:api/TOKEN", CredentialCompromise::confirmed);
    later.evidence = ValueFreeText("Seen in the provider's access log", "evidence", 1000);
    later.actor = "someone else";
    const auto incident = CredentialIncident::fold({later, opening(day1, "vt:cloud")});
    ASSERT_TRUE(incident);
    EXPECT_EQ(incident->coordinate.rendered(), "vt:cloud");
    EXPECT_EQ(incident->discoveredAt, day1);
    EXPECT_EQ(incident->discoveredBy, "codex");
    EXPECT_EQ(incident->compromise, CredentialCompromise::notCompromised) << "an opening without compromise concludes none";
    // The defining opening has no evidence, and the gap must not be filled from the later opening,
    // which has some.
    EXPECT_FALSE(incident->evidence);
    EXPECT_EQ(incident->fingerprintAtDiscovery, "hmac-sha256:aaaaaaaaaaaa");
    EXPECT_EQ(CredentialIncident::fold({opening(day1, "vt:cloud", CredentialCompromise::suspected)})->compromise,
              CredentialCompromise::suspected);
}

TEST(CredentialIncidentFold, RemediationsFollowTimeOrderAndEventsOfOneSecondKeepTheirOrder) {
    using enum CredentialRemediationAction;
    // By time the actions stand at -1h, +1h, +1h and +2h. The two at +1h are detectionAdded and
    // consumerMigrated, in that order in the list, so ordering by time must be stable to give the
    // expected result. The remediation at +3h has no action and leaves no record, which makes four
    // records out of five events.
    const auto incident = CredentialIncident::fold({
        opening(day1, "vt:cloud"), remediation(scopeReduced, day1 + 2h), remediation(detectionAdded, day1 + 1h),
        remediation(surfaceClosed, day1 - 1h),                                  // before the opening: still listed, first
        remediation(consumerMigrated, day1 + 1h), fact(remediated, day1 + 3h),  // a remediation without action adds nothing
    });
    ASSERT_TRUE(incident);
    std::vector<CredentialRemediationAction> actions;
    for (const auto& record : incident->remediation) actions.push_back(record.action);
    EXPECT_EQ(actions, (std::vector<CredentialRemediationAction>{surfaceClosed, detectionAdded, consumerMigrated, scopeReduced}));
}

TEST(CredentialIncidentFold, FirstSupersessionAndRevocationCountAndTheLatestResolution) {
    struct Case {
        std::string situation;
        // Events placed behind a standard opening at day1; the opening itself is added in the
        // loop.
        std::vector<CredentialIncidentEvent> after;
        bool liveLeak;
        bool resolved;
    };
    // A live leak needs a supersession and no revocation. A revocation alone is therefore not one,
    // and neither is a bare opening. Resolving does not end it: with a supersession at +1h, a
    // resolution at +3h and no revocation, the incident is resolved and a live leak at once.
    const std::vector<Case> cases = {
        {"nothing after the opening", {}, false, false},
        {"a supersession alone", {supersession("hmac-sha256:bbbbbbbbbbbb", day1 + 1h)}, true, false},
        {"a supersession then a revocation", {supersession("hmac-sha256:bbbbbbbbbbbb", day1 + 1h), revocation(day1 + 2h)}, false, false},
        {"a revocation without supersession", {revocation(day1 + 2h)}, false, false},
        {"superseded, unrevoked and resolved",
         {supersession("hmac-sha256:bbbbbbbbbbbb", day1 + 1h), fact(resolved, day1 + 3h)},
         true,
         true},
        {"a resolution after everything",
         {supersession("hmac-sha256:bbbbbbbbbbbb", day1 + 1h), revocation(day1 + 2h), fact(resolved, day1 + 3h)},
         false,
         true},
    };
    for (const Case& c : cases) {
        std::vector<CredentialIncidentEvent> events{opening(day1, "vt:cloud")};
        events.insert(events.end(), c.after.begin(), c.after.end());
        const auto incident = CredentialIncident::fold(events);
        ASSERT_TRUE(incident) << c.situation;
        EXPECT_EQ(incident->isLiveLeak(), c.liveLeak) << c.situation;
        EXPECT_EQ(incident->isResolved(), c.resolved) << c.situation;
        // The statement and the age are present exactly when isLiveLeak is true, so one expected
        // flag covers all three readings and they cannot drift apart unnoticed.
        EXPECT_EQ(incident->liveLeakStatement().has_value(), c.liveLeak) << c.situation;
        EXPECT_EQ(incident->liveLeakAge(day1 + 5h).has_value(), c.liveLeak) << c.situation;
    }

    // Each pair is listed with the later event first, so picking by list position gives a
    // different time from picking by date. Supersessions at +2h and +1h must give +1h, revocations
    // at +6h and +5h must give +5h, but resolutions at +4h and +3h must give +4h. The resolution
    // also stands although both revocations come after it.
    const auto incident = CredentialIncident::fold({opening(day1, "vt:cloud"), supersession("hmac-sha256:cccccccccccc", day1 + 2h),
                                                    supersession("hmac-sha256:bbbbbbbbbbbb", day1 + 1h), fact(resolved, day1 + 4h),
                                                    fact(resolved, day1 + 3h), revocation(day1 + 6h), revocation(day1 + 5h)});
    ASSERT_TRUE(incident);
    EXPECT_EQ(incident->supersededAt, day1 + 1h);
    EXPECT_EQ(incident->supersededFingerprint, "hmac-sha256:bbbbbbbbbbbb") << "the earlier supersession counts";
    EXPECT_EQ(incident->revokedAt, day1 + 5h);
    EXPECT_EQ(incident->revokedEvidence, "curl returned 401");
    EXPECT_EQ(incident->resolvedAt, day1 + 4h) << "the latest resolution counts";
}

TEST(CredentialIncidentFold, ALiveLeakNamesTheCommandThatRecordsTheProbe) {
    // The supersession falls at day1 itself, so the ages below can be read straight from the
    // offsets: day1 + 90s gives 90 seconds.
    const auto incident = CredentialIncident::fold({opening(day1, "vt:cloud"), supersession("hmac-sha256:bbbbbbbbbbbb", day1)});
    ASSERT_TRUE(incident);
    // The sentence carries the incident's own id inside a command meant to be copied, so the whole
    // text is compared and not just a part of it.
    EXPECT_EQ(*incident->liveLeakStatement(),
              "SUPERSEDED BUT NOT REVOKED \u2014 a new value was stored, but nothing has measured the OLD one failing, so the leaked value "
              "may still authenticate. Probe it, then record `incident revoked inc-20260201-00000001 --evidence \"<command, status>\"`.");
    EXPECT_EQ(*incident->liveLeakAge(day1 + 90s), std::chrono::duration<double>(90));
    // A reading taken ten seconds before the supersession gives -10. Callers that show the age
    // must be ready for a negative number.
    EXPECT_EQ(*incident->liveLeakAge(day1 - 10s), std::chrono::duration<double>(-10)) << "not clamped";
}

TEST(CredentialIncidentFold, TheOutputFormWritesTheEmptyRemediationListAndLeavesAbsentTimesOut) {
    const auto incident = CredentialIncident::fold({opening(day1, "vt:cloud")});
    ASSERT_TRUE(incident);
    const std::string written = BridgeJSON::encodeString(incident->toJSON());
    // Members come out in alphabetical order, and notCompromised is written as "none". The unset
    // evidence, supersession, revocation and resolution members have no key at all, while the
    // remediation list is written even when empty.
    EXPECT_EQ(written, R"({"compromise":"none","coordinate":"vt:cloud","discoveredAt":"2026-02-01T00:00:00Z","discoveredBy":"codex",)"
                       R"("exposure":"private-vcs","fingerprintAtDiscovery":"hmac-sha256:aaaaaaaaaaaa","id":"inc-20260201-00000001",)"
                       R"("narrative":"Committed to the private repository","remediation":[]})");
    // Reading the text back must give an equal incident, so a missing key has to decode to an
    // unset member and not to an error.
    EXPECT_EQ(CredentialIncident::decode(BridgeJSON::decode(written)), *incident);
}

TEST(CredentialIncidentFold, TheRegisterFoldGroupsByIdAndListsNewestDiscoveryFirst) {
    CredentialIncidentEvent second = opening(day1 + 24h, "vt:other");
    second.incidentId = "inc-2";
    // An id that has a resolution but no opening. It must drop out of the result without
    // disturbing the other incidents, which is why two are expected from three ids.
    CredentialIncidentEvent orphan = fact(resolved, day1);
    orphan.incidentId = "inc-3";
    CredentialIncidentEvent secondResolved = fact(resolved, day1 + 25h);
    secondResolved.incidentId = "inc-2";
    const auto incidents = CredentialIncident::foldRegister({opening(day1, "vt:cloud"), second, orphan, secondResolved});
    ASSERT_EQ(incidents.size(), 2u);
    // Opened 24 hours after the other incident, so it leads the list although its opening stands
    // second in the register.
    EXPECT_EQ(incidents[0].id, "inc-2");
    EXPECT_TRUE(incidents[0].isResolved());
    EXPECT_EQ(incidents[1].id, "inc-20260201-00000001");
}

// Incidents opened in the same second keep the order in which their ids first appear in the
// register, whatever their ids' own order and however many there are; a later discovery still
// comes first, and a later event of an incident does not move it.
TEST(CredentialIncidentFold, IncidentsOfOneSecondKeepTheirRegisterOrder) {
    const auto openedAs = [](std::string id, BridgeDate at) {
        CredentialIncidentEvent event = opening(at, "vt:cloud");
        event.incidentId = std::move(id);
        return event;
    };
    std::vector<CredentialIncidentEvent> events;
    std::vector<std::string> expected{"inc-later"};
    // Ids in neither ascending nor descending order: 7 steps around 40.
    for (int n = 0; n < 40; ++n) {
        // Since 7 and 40 share no factor, the 40 ids are distinct and run from inc-10 to inc-49.
        // They start 10, 17, 24, 31, 38, 45 and then wrap: n = 6 gives 42 % 40 = 2, so inc-12.
        const std::string id = "inc-" + std::to_string(10 + (n * 7) % 40);
        events.push_back(openedAs(id, day1));
        expected.push_back(id);
    }
    // Last in the register but discovered one second after the rest, so it must be first in the
    // result, as the start of expected says.
    events.push_back(openedAs("inc-later", day1 + 1s));
    CredentialIncidentEvent note = remediation(CredentialRemediationAction::detectionAdded, day1 + 2s);
    // expected[1] is inc-10, whose opening is at index 0, so the remediation inserted at index 5
    // comes after it. At day1 + 2s it is later than the discovery of inc-later; sorting by latest
    // activity would wrongly lift inc-10 to the top.
    note.incidentId = expected[1];
    events.insert(events.begin() + 5, note);
    std::vector<std::string> ids;
    for (const CredentialIncident& incident : CredentialIncident::foldRegister(events)) ids.push_back(incident.id);
    EXPECT_EQ(ids, expected);
}

// The register is folded as it is read, keeping each incident's state rather than its events; in
// any order of a register's lines, events of one second included, it gives what folding each
// incident's own events gives, listed newest discovery first, ties in order of first appearance.
TEST(CredentialIncidentFold, FoldingAsReadAgreesWithFoldingEachIncidentInAnyOrder) {
    using enum CredentialRemediationAction;
    const auto of = [](std::string id, CredentialIncidentEvent event) {
        event.incidentId = std::move(id);
        return event;
    };
    // Without an exposure this opening is unusable, yet it is the earliest of inc-c. The complete
    // one an hour later must not replace it, whichever of the two is read first.
    CredentialIncidentEvent incomplete = of("inc-c", opening(day1, "vt:gamma"));
    incomplete.exposure.reset();
    // Ties with the other opening of inc-a at day1. Whichever line is read first defines the
    // incident, so the expected coordinate and actor change with the shuffle.
    CredentialIncidentEvent otherActor = of("inc-a", opening(day1, "vt:alpha-twin"));
    otherActor.actor = "someone else";
    // inc-a and inc-b hold pairs of events at the same second, and the supersession pair has
    // different fingerprints, so a tie settled differently by the two folds shows up as a
    // difference.
    const std::vector<CredentialIncidentEvent> register_ = {of("inc-a", opening(day1, "vt:alpha")),
                                                            otherActor,
                                                            of("inc-a", remediation(scopeReduced, day1 + 1h)),
                                                            of("inc-a", remediation(detectionAdded, day1 + 1h)),
                                                            of("inc-a", supersession("hmac-sha256:bbbbbbbbbbbb", day1 + 2h)),
                                                            of("inc-a", supersession("hmac-sha256:cccccccccccc", day1 + 2h)),
                                                            of("inc-a", fact(resolved, day1 + 3h)),
                                                            of("inc-a", fact(resolved, day1 + 3h)),
                                                            of("inc-b", opening(day1, "vt:beta")),
                                                            of("inc-b", revocation(day1 + 1h)),
                                                            of("inc-b", revocation(day1 + 1h)),
                                                            incomplete,
                                                            of("inc-c", opening(day1 + 1h, "vt:gamma-later")),
                                                            of("inc-d", remediation(surfaceClosed, day1)),
                                                            of("inc-e", opening(day1 + 24h, "vt:epsilon"))};
    // The fixed seed makes a failing round repeatable with the same standard library. Each round
    // shuffles the result of the round before.
    std::mt19937 shuffle(20260201);
    std::vector<CredentialIncidentEvent> lines = register_;
    for (int round = 0; round < 200; ++round) {
        std::shuffle(lines.begin(), lines.end(), shuffle);
        // The reference side: each incident's own events, in the order they were read, so ties
        // inside an incident are settled by the same order that the running fold sees.
        std::map<std::string, std::vector<CredentialIncidentEvent>> own;
        std::vector<std::string> firstSeen;
        CredentialIncidentFold fold;
        for (const CredentialIncidentEvent& event : lines) {
            // Must come before the next line, because own[...] creates the entry and the id would
            // then never count as new.
            if (!own.contains(event.incidentId)) firstSeen.push_back(event.incidentId);
            own[event.incidentId].push_back(event);
            fold.add(event);
        }
        std::vector<CredentialIncident> expected;
        for (const std::string& id : firstSeen)
            if (auto incident = CredentialIncident::fold(own[id])) expected.push_back(*incident);
        // Has to be stable: inc-a and inc-b are both discovered at day1 and must stay in order of
        // first appearance, while inc-e, a day later, moves to the front.
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.discoveredAt > b.discoveredAt; });
        // The result is taken from the fold as an rvalue, which gives its state up. The fold is
        // declared inside the loop, so each round starts with an empty one.
        const std::vector<CredentialIncident> folded = std::move(fold).incidents();
        ASSERT_EQ(folded, expected) << "round " << round;
        ASSERT_EQ(CredentialIncident::foldRegister(lines), expected) << "round " << round;
        ASSERT_EQ(folded.size(), 3u) << "inc-c's first opening is incomplete and inc-d has none";
    }
}

}  // namespace
}  // namespace vantle
