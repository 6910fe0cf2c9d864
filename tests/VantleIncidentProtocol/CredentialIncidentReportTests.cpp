// What the register reports: views and their live-leak verdict, the list filters, the show
// document's event lines and rotation sentence, and the status counts, grace and exit code.

#include "VantleIncidentProtocol/CredentialIncidentReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Builds incidents, ratings and events by hand, without a store, and checks the report types
// computed from them. An incident and a rating make a view, and views feed the filters, the list
// document and the status; the show document takes an incident, a rating and events directly. The
// live-leak verdict turns on the incident's supersededAt and revokedAt, not on resolvedAt or the
// events passed along. The dates are offsets from one fixed time, 2026-03-14T12:00:00Z, so
// documents can be compared as exact text and no result depends on the clock.
constexpr BridgeDate reportNoon{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + 12h};

// Only these five fields are set. supersededAt, revokedAt and resolvedAt stay empty, so the result
// is unresolved and no live leak until a test sets them.
CredentialIncident incidentOf(std::string id, std::string coordinate, BridgeDate discovered = reportNoon) {
    return CredentialIncident{.id = std::move(id),
                              .coordinate = CredentialCoordinate::parse(coordinate),
                              .discoveredAt = discovered,
                              .discoveredBy = "tester",
                              .narrative = "Pasted into a transcript"};
}

// The tier is overwritten after make(), so how make() would rate the coordinate does not matter to
// tests that sort or filter by tier. The other members keep what make() gave them.
CredentialRiskAssessment rated(CredentialRiskTier tier, const CredentialIncident& incident) {
    CredentialRiskAssessment risk = CredentialRiskAssessment::make(incident.coordinate, std::nullopt, "none");
    risk.tier = tier;
    return risk;
}

// Takes the incident by value, so a caller can view it, change it and view it again without
// touching the earlier view.
CredentialIncidentView viewOf(CredentialIncident incident, CredentialRiskTier tier = CredentialRiskTier::critical) {
    // The rating needs its own statement: it reads incident.coordinate, and the next line moves
    // from the incident.
    CredentialRiskAssessment risk = rated(tier, incident);
    return CredentialIncidentView(std::move(incident), std::move(risk));
}

// Keeps the order of the views, so comparing the result checks order as well as content.
std::vector<std::string> idsOf(const std::vector<CredentialIncidentView>& views) {
    std::vector<std::string> ids;
    for (const auto& view : views) ids.push_back(view.incident.id);
    return ids;
}

// The sentence contains the incident's id, so it fits only inc-1, and tests that compare against
// it must use that id.
const std::string liveLeakOfInc1 =
    "SUPERSEDED BUT NOT REVOKED \u2014 a new value was stored, but nothing has measured the OLD one failing, so the leaked value may "
    "still authenticate. Probe it, then record `incident revoked inc-1 --evidence \"<command, status>\"`.";

TEST(CredentialIncidentReport, AViewCarriesTheLiveLeakVerdictAndItsSentenceOnlyForALiveLeak) {
    CredentialIncident superseded = incidentOf("inc-1", "vt:db");
    // Superseded and not revoked makes a live leak. resolvedAt is set as well, to show that
    // closing the incident does not end it.
    superseded.supersededAt = reportNoon + 1h;
    superseded.resolvedAt = reportNoon + 2h;
    const CredentialIncidentView live = viewOf(superseded);
    EXPECT_TRUE(live.liveLeak) << "resolution plays no part";
    EXPECT_EQ(live.liveLeakStatement, liveLeakOfInc1);

    // Revocation ends the live leak although supersededAt stays set. The JSON keeps the liveLeak
    // member as false and drops the sentence altogether, with no null or empty string in its
    // place.
    superseded.revokedAt = reportNoon + 3h;
    const CredentialIncidentView revoked = viewOf(superseded);
    EXPECT_FALSE(revoked.liveLeak);
    const std::string json = BridgeJSON::encodeString(revoked.toJSON());
    EXPECT_EQ(json.find("liveLeakStatement"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("liveLeak":false)"), std::string::npos);

    const CredentialIncidentListOutput empty({}, "repo");
    EXPECT_EQ(BridgeJSON::encodeString(empty.toJSON()), R"({"count":0,"incidents":[],"riskFileSource":"repo","status":"ok"})");
}

TEST(CredentialIncidentReport, FiltersMustAllHold) {
    CredentialIncident liveResolved = incidentOf("inc-live-resolved", "env:api/TOKEN");
    liveResolved.supersededAt = reportNoon;
    liveResolved.resolvedAt = reportNoon;
    CredentialIncident liveOpen = incidentOf("inc-live-open", "env:web/TOKEN");
    liveOpen.supersededAt = reportNoon;
    const CredentialIncident wildcard = incidentOf("inc-wild", "env:*/TOKEN");
    const CredentialIncident otherKey = incidentOf("inc-other", "env:api/OTHER");
    // The tiers fall one step from entry to entry, so a minimum tier cuts the list at a known
    // position: medium keeps three views, high keeps two.
    const std::vector<CredentialIncidentView> views = {
        viewOf(liveResolved, CredentialRiskTier::critical), viewOf(liveOpen, CredentialRiskTier::high),
        viewOf(wildcard, CredentialRiskTier::medium), viewOf(otherKey, CredentialRiskTier::low)};
    using Filters = IncidentCommand::ListFilters;
    struct Row {
        Filters filters;
        std::vector<std::string> ids;
    };
    const std::vector<Row> rows = {
        {Filters{}, {"inc-live-resolved", "inc-live-open", "inc-wild", "inc-other"}},
        {Filters{.unresolvedOnly = true}, {"inc-live-open", "inc-wild", "inc-other"}},
        {Filters{.liveLeakOnly = true}, {"inc-live-resolved", "inc-live-open"}},
        {Filters{.unresolvedOnly = true, .liveLeakOnly = true}, {"inc-live-open"}},
        {Filters{.minTier = CredentialRiskTier::medium}, {"inc-live-resolved", "inc-live-open", "inc-wild"}},
        {Filters{.minTier = CredentialRiskTier::high}, {"inc-live-resolved", "inc-live-open"}},
        {Filters{.coordinate = CredentialCoordinate::parse("env:*/TOKEN")}, {"inc-live-resolved", "inc-live-open", "inc-wild"}},
        {Filters{.coordinate = CredentialCoordinate::parse("env:other/TOKEN")}, {"inc-wild"}},
        {Filters{.coordinate = CredentialCoordinate::parse("config:*/TOKEN")}, {}},
    };
    for (std::size_t index = 0; index < rows.size(); ++index)
        EXPECT_EQ(idsOf(CredentialIncidentReporting::filter(views, rows[index].filters)), rows[index].ids) << "row " << index;
    // Row 3 sets both flags, which leaves inc-live-open: inc-live-resolved leaks but is resolved,
    // and inc-wild is unresolved but no live leak.
    EXPECT_EQ(CredentialIncidentListOutput(CredentialIncidentReporting::filter(views, rows[3].filters), "repo").count, 1)
        << "the count is after filtering";
    // Kept in place, rated by a catalog: the incidents of the views filter() keeps, in order.
    const CredentialRiskCatalog catalog({}, "none");
    const std::vector<CredentialIncident> incidents{liveResolved, liveOpen, wildcard, otherKey};
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // keep() edits the vector it is given, so each row starts from a fresh copy.
        std::vector<CredentialIncident> kept = incidents;
        CredentialIncidentReporting::keep(kept, catalog, rows[index].filters);
        std::vector<std::string> keptIds;
        for (const CredentialIncident& incident : kept) keptIds.push_back(incident.id);
        EXPECT_EQ(keptIds,
                  idsOf(CredentialIncidentReporting::filter(CredentialIncidentReporting::views(incidents, catalog), rows[index].filters)))
            << "row " << index;
    }
}

CredentialIncidentEvent eventOf(CredentialIncidentEventKind kind, BridgeDate at, std::string actor) {
    // Exposure, action, fingerprint and evidence are left unset; a test fills in the one that the
    // kind reports as its detail.
    CredentialIncidentEvent event;
    event.incidentId = "inc-1";
    event.kind = kind;
    event.at = at;
    event.actor = std::move(actor);
    return event;
}

TEST(CredentialIncidentReport, ShowListsEventsOldestFirstWithOneDetailEach) {
    using enum CredentialIncidentEventKind;
    // The underscore keeps the variable apart from the enumerator opened, which using enum brings
    // into this scope.
    CredentialIncidentEvent opened_ = eventOf(opened, reportNoon, "a");
    opened_.exposure = CredentialExposure::publicallyServed;
    CredentialIncidentEvent remediation = eventOf(remediated, reportNoon + 1h, "b");
    remediation.action = CredentialRemediationAction::surfaceClosed;
    // Shares its time with the remediation by b and has no action, so it checks both the order of
    // equal times and that an event with nothing to report leaves the detail member out.
    CredentialIncidentEvent bareRemediation = eventOf(remediated, reportNoon + 1h, "c");
    CredentialIncidentEvent supersession = eventOf(superseded, reportNoon + 2h, "d");
    supersession.newFingerprint = CredentialFingerprint("hmac-sha256:bbbbbbbbbbbb");
    CredentialIncidentEvent revocation = eventOf(revoked, reportNoon + 3h, "e");
    revocation.evidence = ValueFreeText("curl -I returned 401", "evidence", 1000);
    CredentialIncidentEvent resolution = eventOf(resolved, reportNoon + 4h, "f");

    CredentialIncident incident = incidentOf("inc-1", "vt:db");
    // The verdict is read from the incident, not from the events. The list passed below contains a
    // revocation, yet revokedAt is unset here, so liveLeak is expected to be true.
    incident.supersededAt = reportNoon + 2h;
    // The events go in newest first, except that b stands before c, both at 13:00. The output has
    // b before c too, so equal times keep the order given; merely reversing the list would swap
    // them.
    const CredentialIncidentShowOutput show(incident, rated(CredentialRiskTier::high, incident),
                                            {resolution, revocation, supersession, remediation, bareRemediation, opened_});
    // The document from toJSON() is a temporary that lives until the end of this statement, so its
    // events member is encoded here and not held on to.
    const std::string events = BridgeJSON::encodeString(show.toJSON().objectValue()->at("events"));
    EXPECT_EQ(events,
              R"([{"actor":"a","at":"2026-03-14T12:00:00Z","detail":"exposure: public","kind":"opened"},)"
              R"({"actor":"b","at":"2026-03-14T13:00:00Z","detail":"action: surface-closed","kind":"remediated"},)"
              R"({"actor":"c","at":"2026-03-14T13:00:00Z","kind":"remediated"},)"
              R"({"actor":"d","at":"2026-03-14T14:00:00Z","detail":"new fingerprint: hmac-sha256:bbbbbbbbbbbb","kind":"superseded"},)"
              R"({"actor":"e","at":"2026-03-14T15:00:00Z","detail":"evidence: curl -I returned 401","kind":"revoked"},)"
              R"({"actor":"f","at":"2026-03-14T16:00:00Z","kind":"resolved"}])");
    EXPECT_TRUE(show.liveLeak);
    EXPECT_EQ(show.rotationStatement, liveLeakOfInc1);
    EXPECT_EQ(show.liveLeakStatement, show.rotationStatement);

    // An empty event list is accepted, and with supersededAt unset there is no live leak, so the
    // sentence is left out of the JSON.
    const CredentialIncidentShowOutput none(incidentOf("inc-1", "vt:db"), rated(CredentialRiskTier::high, incident), {});
    EXPECT_TRUE(none.events.empty());
    EXPECT_EQ(BridgeJSON::encodeString(none.toJSON()).find("liveLeakStatement"), std::string::npos);
}

TEST(CredentialIncidentReport, TheViewListAndShowDocumentsAreWrittenWhole) {
    CredentialIncident live = incidentOf("inc-1", "vt:db");
    live.supersededAt = reportNoon + 1h;
    const CredentialIncidentView liveView = viewOf(live);
    const CredentialIncidentView quietView = viewOf(incidentOf("inc-2", "vt:api"), CredentialRiskTier::high);
    auto text = [](const BridgeJSONValue& value) { return BridgeJSON::encodeString(value); };
    // Incident and risk are encoded by their own toJSON, so this pins just the members around them
    // and their order. The sentence goes through the encoder too, because it contains quotation
    // marks that need escaping.
    const std::string liveMembers = R"({"incident":)" + text(liveView.incident.toJSON()) + R"(,"liveLeak":true,"liveLeakStatement":)" +
                                    text(BridgeJSONValue(liveLeakOfInc1)) + R"(,"risk":)" + text(liveView.risk.toJSON()) + "}";
    const std::string quietMembers =
        R"({"incident":)" + text(quietView.incident.toJSON()) + R"(,"liveLeak":false,"risk":)" + text(quietView.risk.toJSON()) + "}";

    CredentialIncidentEvent opening = eventOf(CredentialIncidentEventKind::opened, reportNoon, "a");
    opening.exposure = CredentialExposure::publicallyServed;
    const CredentialIncidentShowOutput show(live, liveView.risk, {opening});
    const CredentialIncidentShowOutput bare(quietView.incident, quietView.risk, {});
    // Taken from the function itself: what counts here is that the document carries its result,
    // while the exact wording is pinned in the next test.
    const std::string quietRotation = CredentialIncidentShowOutput::rotationStatementFor(quietView.incident);

    struct Case {
        const char* what;
        BridgeJSONValue document;
        std::string text;
    };
    // A show document has rotationStatement whether or not there is a live leak, but
    // liveLeakStatement only when there is one, and then both hold the same sentence. The list
    // nests the very texts expected of the single views.
    const std::vector<Case> cases = {
        {"live view", liveView.toJSON(), liveMembers},
        {"quiet view", quietView.toJSON(), quietMembers},
        {"list", CredentialIncidentListOutput({liveView, quietView}, "bundle").toJSON(),
         R"({"count":2,"incidents":[)" + liveMembers + "," + quietMembers + R"(],"riskFileSource":"bundle","status":"ok"})"},
        {"empty list", CredentialIncidentListOutput({}, "none").toJSON(),
         R"({"count":0,"incidents":[],"riskFileSource":"none","status":"ok"})"},
        {"show", show.toJSON(),
         R"({"events":[{"actor":"a","at":"2026-03-14T12:00:00Z","detail":"exposure: public","kind":"opened"}],"incident":)" +
             text(live.toJSON()) + R"(,"liveLeak":true,"liveLeakStatement":)" + text(BridgeJSONValue(liveLeakOfInc1)) + R"(,"risk":)" +
             text(liveView.risk.toJSON()) + R"(,"rotationStatement":)" + text(BridgeJSONValue(liveLeakOfInc1)) + R"(,"status":"ok"})"},
        {"show without events", bare.toJSON(),
         R"({"events":[],"incident":)" + text(quietView.incident.toJSON()) + R"(,"liveLeak":false,"risk":)" +
             text(quietView.risk.toJSON()) + R"(,"rotationStatement":)" + text(BridgeJSONValue(quietRotation)) + R"(,"status":"ok"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.document), c.text) << c.what;
}

TEST(CredentialIncidentReport, TheRotationSentenceFollowsSupersessionAndRevocationOnly) {
    // One incident is changed step by step, so each sentence is checked with the earlier dates
    // still set. The fourth state, superseded but not revoked, is the one liveLeakOfInc1 covers in
    // the tests above.
    CredentialIncident incident = incidentOf("inc-1", "vt:db");
    incident.resolvedAt = reportNoon;
    EXPECT_EQ(CredentialIncidentShowOutput::rotationStatementFor(incident),
              "NOT SUPERSEDED \u2014 the exposed value is still the value in effect. Close the exposing surface first, then replace it and "
              "record both events separately.");
    // Revocation is enough to leave NOT SUPERSEDED behind, although supersededAt is still unset;
    // the sentence then says that no replacement was recorded.
    incident.revokedAt = reportNoon;
    EXPECT_EQ(CredentialIncidentShowOutput::rotationStatementFor(incident),
              "REVOKED \u2014 the old value was measured failing and no replacement was recorded.");
    incident.supersededAt = reportNoon;
    EXPECT_EQ(CredentialIncidentShowOutput::rotationStatementFor(incident),
              "REVOKED \u2014 the old value was measured failing after replacement.");
}

TEST(CredentialIncidentReport, StatusCountsSortsAndGatesOnlyWhenAskedAndPastGrace) {
    // With now fixed, the ages of the supersessions are exact: 100 s for resolvedLeak, 50 s for
    // highLeak, and minus 10 s for futureLeak, whose date lies after now.
    const BridgeDate now = reportNoon + 48h;
    CredentialIncident criticalConfirmed = incidentOf("inc-crit-late", "vt:a", reportNoon + 1h);
    criticalConfirmed.compromise = CredentialCompromise::confirmed;
    CredentialIncident criticalEarly = incidentOf("inc-crit-early", "vt:b", reportNoon);
    criticalEarly.compromise = CredentialCompromise::suspected;
    CredentialIncident mediumQuiet = incidentOf("inc-medium", "vt:c", reportNoon - 1h);
    CredentialIncident resolvedLeak = incidentOf("inc-resolved-leak", "vt:d", reportNoon);
    resolvedLeak.supersededAt = now - 100s;
    resolvedLeak.resolvedAt = now;
    resolvedLeak.compromise = CredentialCompromise::confirmed;
    CredentialIncident highLeak = incidentOf("inc-high-leak", "vt:e", reportNoon - 2h);
    highLeak.supersededAt = now - 50s;
    CredentialIncident futureLeak = incidentOf("inc-future", "vt:f", reportNoon - 3h);
    futureLeak.supersededAt = now + 10s;
    // The views go in unsorted, with the medium one first, so the expected order of unresolved
    // cannot come from the input order.
    const std::vector<CredentialIncidentView> views = {
        viewOf(mediumQuiet, CredentialRiskTier::medium),     viewOf(resolvedLeak, CredentialRiskTier::critical),
        viewOf(highLeak, CredentialRiskTier::high),          viewOf(criticalConfirmed, CredentialRiskTier::critical),
        viewOf(criticalEarly, CredentialRiskTier::critical), viewOf(futureLeak, CredentialRiskTier::low)};

    const CredentialIncidentStatusOutput gated(views, now, 50, true, "repo");
    // resolvedLeak is critical and confirmed, yet critical stays 2 and compromiseConfirmed 1,
    // because those count unresolved incidents. total and liveLeaks do include it, which makes 6
    // and 3.
    EXPECT_EQ(
        gated.counts,
        (CredentialIncidentStatusOutput::Counts{
            .total = 6, .unresolved = 5, .critical = 2, .high = 1, .liveLeaks = 3, .compromiseConfirmed = 1, .compromiseSuspected = 1}));
    // Higher tier first, then earlier discovery within a tier: inc-crit-early was discovered an
    // hour before inc-crit-late. inc-future has the earliest discovery of them all and still comes
    // last, being low.
    EXPECT_EQ(idsOf(gated.unresolved),
              (std::vector<std::string>{"inc-crit-early", "inc-crit-late", "inc-high-leak", "inc-medium", "inc-future"}));
    EXPECT_EQ(idsOf(gated.liveLeaks), (std::vector<std::string>{"inc-resolved-leak", "inc-high-leak", "inc-future"}));
    EXPECT_EQ(gated.liveLeaksPastGrace, std::vector<std::string>{"inc-resolved-leak"}) << "an age equal to the grace is not past it";
    // The code needs both the flag and a leak past its grace; 100 s against 50 s gives that. The
    // one leak that causes it is resolved, so resolving an incident does not lift the gate.
    EXPECT_EQ(gated.exitCode, 5);
    EXPECT_EQ(gated.note,
              "Exit 5: a credential known to have leaked has a replacement stored, but nothing has measured the OLD value failing, and the "
              "grace period has passed.");

    // With no grace at all, ages of 100 s and 50 s are both past it, and minus 10 s is not.
    const CredentialIncidentStatusOutput zeroGrace(views, now, 0, false, "repo");
    EXPECT_EQ(zeroGrace.liveLeaksPastGrace, (std::vector<std::string>{"inc-resolved-leak", "inc-high-leak"}))
        << "a supersession after now is not past any grace";
    EXPECT_EQ(zeroGrace.exitCode, 0) << "without the flag the status is reported, not gated";

    // The flag is set again, but no leak is older than 1000 s, so there is nothing to gate on.
    const CredentialIncidentStatusOutput young(views, now, 1000, true, "repo");
    EXPECT_EQ(young.exitCode, 0);

    // The flag is on here, yet the note expected below says not gated: with no leak past its
    // grace, the note goes with exit code 0 and not with the flag.
    const CredentialIncidentStatusOutput empty({}, now, CredentialIncidentStatusOutput::defaultGracePeriod, true, "none");
    EXPECT_EQ(BridgeJSON::encodeString(empty.toJSON()),
              R"({"counts":{"compromiseConfirmed":0,"compromiseSuspected":0,"critical":0,"high":0,"liveLeaks":0,"total":0,"unresolved":0},)"
              R"("exitCode":0,"gracePeriodSeconds":259200,"liveLeaks":[],"liveLeaksPastGrace":[],"note":"Reported, not gated. )"
              "`incident status` returns success even with open incidents \u2014 the deploy is very often the remediation.\","
              R"("riskFileSource":"none","status":"ok","unresolved":[]})");
}

}  // namespace
}  // namespace vantle
