/*
 * Turns incidents and a catalog of declared risks into the list, show and status documents. An
 * incident is paired with the assessment of its coordinate in a view; views pass the filters and
 * go into an output object, whose constructor works out the derived members so that encoding only
 * writes them down. A second path holds no list of views: keep() narrows the incidents in place,
 * and the status layout gives positions and a head document. Both paths must agree, so they share
 * the assessment, the filter test and the verdict. The current time and the grace period are
 * passed in, never read here.
 */
#include "VantleIncidentProtocol/CredentialIncidentReport.h"

#include "VantleDocuments/EnumNames.h"

#include <algorithm>

namespace vantle {

namespace {

// Encodes the views in the order given, so a list must already be sorted when it gets here. No
// views give an array without items, not a missing member.
BridgeJSONValue viewArray(const std::vector<CredentialIncidentView>& views) {
    BridgeJSONValue::Array items;
    items.reserve(views.size());
    for (const CredentialIncidentView& view : views) items.push_back(view.toJSON());
    return BridgeJSONValue(std::move(items));
}

// The one place where a coordinate meets its declaration and the catalog's source. Views and the
// status layout both come through here, which is what makes their tiers agree.
CredentialRiskAssessment assessmentOf(const CredentialIncident& incident, const CredentialRiskCatalog& risk) {
    return CredentialRiskAssessment::make(incident.coordinate, risk.declaration(incident.coordinate), risk.source());
}

// The incidents whose views pass, moved down over those that do not, in their order; one view at a
// time.
template <typename Incidents>
void keepPassing(Incidents& incidents, const CredentialRiskCatalog& risk, const IncidentCommand::ListFilters& filters) {
    // Without a filter every view passes: none needs to be made.
    if (filters == IncidentCommand::ListFilters{}) return;
    // Slots below kept hold the incidents that passed so far, and kept never runs ahead of index.
    // With three incidents of which the first and third pass, the third moves to slot 1, kept ends
    // at 2 and the last slot is erased.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < incidents.size(); ++index) {
        // The incident is an lvalue here, so the view gets a copy and the incident is still whole
        // when it is moved down afterwards.
        if (!CredentialIncidentReporting::passes(CredentialIncidentReporting::view(incidents[index], risk), filters)) continue;
        // While nothing has been dropped, both positions are the same, and the test keeps an
        // incident from being moved onto itself.
        if (kept != index) incidents[kept] = std::move(incidents[index]);
        ++kept;
    }
    incidents.erase(incidents.begin() + static_cast<std::ptrdiff_t>(kept), incidents.end());
}

}  // namespace

// Members are initialised in the order the class declares them. The verdict and its sentence read
// the member, because the parameter has been moved from by then; incident must therefore stay
// declared before them.
CredentialIncidentView::CredentialIncidentView(CredentialIncident incidentValue, CredentialRiskAssessment riskValue)
    : incident(std::move(incidentValue)), risk(std::move(riskValue)), liveLeak(incident.isLiveLeak()),
      liveLeakStatement(incident.liveLeakStatement()) {}

CredentialIncidentView CredentialIncidentReporting::view(const CredentialIncident& incident, const CredentialRiskCatalog& risk) {
    return CredentialIncidentView(incident, assessmentOf(incident, risk));
}

CredentialIncidentView CredentialIncidentReporting::view(CredentialIncident&& incident, const CredentialRiskCatalog& risk) {
    // Assessed in a statement of its own: the order in which arguments are evaluated is
    // unspecified, so within one call the incident could be moved away before its coordinate was
    // read.
    CredentialRiskAssessment assessment = assessmentOf(incident, risk);
    return CredentialIncidentView(std::move(incident), std::move(assessment));
}

std::vector<CredentialIncidentView> CredentialIncidentReporting::views(std::vector<CredentialIncident> incidents,
                                                                       const CredentialRiskCatalog& risk) {
    std::vector<CredentialIncidentView> result;
    result.reserve(incidents.size());
    for (CredentialIncident& incident : incidents) {
        // The coordinate is read while the incident still holds it; the next statement gives the
        // incident away.
        CredentialRiskAssessment assessment = assessmentOf(incident, risk);
        result.emplace_back(std::move(incident), std::move(assessment));
    }
    return result;
}

// The filters are joined by "and", and one that is not set rejects nothing, so default filters let
// every view through.
bool CredentialIncidentReporting::passes(const CredentialIncidentView& view, const IncidentCommand::ListFilters& filters) {
    if (filters.unresolvedOnly && view.incident.isResolved()) return false;
    if (filters.liveLeakOnly && !view.liveLeak) return false;
    // The minimum is inclusive: with a minimum of high, a view at high compares as 0 and stays,
    // and only a less severe one is dropped.
    if (filters.minTier && compareSeverity(view.risk.tier, *filters.minTier) < 0) return false;
    // Covering is asked in both directions because it can hold in just one. A filter naming one
    // scope does not cover an incident recorded under "*", but that incident covers the filter, so
    // it is kept.
    if (filters.coordinate && !filters.coordinate->covers(view.incident.coordinate) &&
        !view.incident.coordinate.covers(*filters.coordinate))
        return false;
    return true;
}

std::vector<CredentialIncidentView> CredentialIncidentReporting::filter(std::vector<CredentialIncidentView> views,
                                                                        const IncidentCommand::ListFilters& filters) {
    std::vector<CredentialIncidentView> kept;
    kept.reserve(views.size());
    for (CredentialIncidentView& view : views) {
        // The test only reads the view, so moving it afterwards hands over a complete one; views
        // that fail are dropped with the argument.
        if (passes(view, filters)) kept.push_back(std::move(view));
    }
    return kept;
}

void CredentialIncidentReporting::keep(std::vector<CredentialIncident>& incidents, const CredentialRiskCatalog& risk,
                                       const IncidentCommand::ListFilters& filters) {
    keepPassing(incidents, risk, filters);
}

void CredentialIncidentReporting::keep(std::deque<CredentialIncident>& incidents, const CredentialRiskCatalog& risk,
                                       const IncidentCommand::ListFilters& filters) {
    keepPassing(incidents, risk, filters);
}

// The count is taken before the views are moved, which holds because count is declared before
// incidents. The other way round, three views would be reported as 0.
CredentialIncidentListOutput::CredentialIncidentListOutput(std::vector<CredentialIncidentView> views, std::string source)
    : count(static_cast<std::int64_t>(views.size())), riskFileSource(std::move(source)), incidents(std::move(views)) {}

// Hand-written: the list document without its list, which the register lane writes after it.
BridgeJSONValue CredentialIncidentListOutput::head() const {
    // These members must match those of fields() apart from the list. One added there and not here
    // would be absent from a document that is written in two steps.
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("status", status);
    json.set("count", count);
    json.set("riskFileSource", riskFileSource);
    return json;
}

CredentialIncidentShowOutput::Event::Event(const CredentialIncidentEvent& event)
    : kind(rawValue(event.kind)), at(event.at), actor(event.actor) {
    using enum CredentialIncidentEventKind;
    // The detail stays empty when the event lacks the value its kind would show, and for a
    // resolved event. There is no default case, so a compiler that checks enum switches can point
    // at a kind that was added without a decision here.
    switch (event.kind) {
    case opened:
        if (event.exposure) detail = "exposure: " + std::string(rawValue(*event.exposure));
        break;
    case remediated:
        if (event.action) detail = "action: " + std::string(rawValue(*event.action));
        break;
    case superseded:
        if (event.newFingerprint) detail = "new fingerprint: " + event.newFingerprint->rawValue();
        break;
    case revoked:
        if (event.evidence) detail = "evidence: " + event.evidence->text();
        break;
    case resolved: break;
    }
}

CredentialIncidentShowOutput::CredentialIncidentShowOutput(CredentialIncident incidentValue, CredentialRiskAssessment riskValue,
                                                           const std::vector<CredentialIncidentEvent>& given)
    : incident(std::move(incidentValue)), risk(std::move(riskValue)), liveLeak(incident.isLiveLeak()),
      liveLeakStatement(incident.liveLeakStatement()), rotationStatement(rotationStatementFor(incident)) {
    // Pointers are sorted because the given events are const and need no copy. For times 30, 10,
    // 10 the result is the second, the third, then the first event.
    std::vector<const CredentialIncidentEvent*> ordered;
    ordered.reserve(given.size());
    for (const CredentialIncidentEvent& event : given) ordered.push_back(&event);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->at < b->at; });
    events.reserve(ordered.size());
    for (const CredentialIncidentEvent* event : ordered) events.emplace_back(*event);
}

std::string CredentialIncidentShowOutput::rotationStatementFor(const CredentialIncident& incident) {
    // A live leak is answered first, since its sentence must win over the rotation states below.
    // What gets past this test without a revocation is reported as not superseded.
    if (std::optional<std::string> live = incident.liveLeakStatement()) return *live;
    if (!incident.revokedAt) {
        return "NOT SUPERSEDED \u2014 the exposed value is still the value in effect. Close the exposing surface first, then replace it "
               "and "
               "record both events separately.";
    }
    // Both remaining sentences are for a measured revocation; they differ only in whether a
    // replacement was recorded.
    if (incident.supersededAt) return "REVOKED \u2014 the old value was measured failing after replacement.";
    return "REVOKED \u2014 the old value was measured failing and no replacement was recorded.";
}

CredentialIncidentStatusOutput::CredentialIncidentStatusOutput(const std::vector<CredentialIncidentView>& views, BridgeDate now,
                                                               double gracePeriod, bool exitNonZeroOnLiveLeak, std::string source)
    : riskFileSource(std::move(source)), gracePeriodSeconds(gracePeriod) {
    // The two lists are independent, so a view can be in both and is copied into each. A resolved
    // incident that is still a live leak appears only among the live leaks.
    for (const CredentialIncidentView& view : views) {
        if (!view.incident.isResolved()) unresolved.push_back(view);
        if (view.liveLeak) liveLeaks.push_back(view);
    }
    for (const CredentialIncidentView& leak : liveLeaks) {
        const auto age = leak.incident.liveLeakAge(now);
        // A leak without an age counts as 0 and so is not past a grace period of zero or more.
        // With a period of 3600, an age of exactly 3600 is still within it.
        if ((age ? age->count() : 0.0) > gracePeriod) liveLeaksPastGrace.push_back(leak.incident.id);
    }
    counts.total = static_cast<std::int64_t>(views.size());
    counts.unresolved = static_cast<std::int64_t>(unresolved.size());
    counts.liveLeaks = static_cast<std::int64_t>(liveLeaks.size());
    // Tiers and compromises are counted over unresolved incidents only, while total and liveLeaks
    // cover every view. A resolved critical live leak adds to those two and not to critical. Each
    // comparison adds 1 or 0.
    for (const CredentialIncidentView& view : unresolved) {
        counts.critical += view.risk.tier == CredentialRiskTier::critical;
        counts.high += view.risk.tier == CredentialRiskTier::high;
        counts.compromiseConfirmed += view.incident.compromise == CredentialCompromise::confirmed;
        counts.compromiseSuspected += view.incident.compromise == CredentialCompromise::suspected;
    }
    // Most severe first, then the oldest discovery.
    std::stable_sort(unresolved.begin(), unresolved.end(), [](const CredentialIncidentView& a, const CredentialIncidentView& b) {
        // A positive result means the first is more severe. Incidents equal in tier and discovery
        // time keep the order they were given in, because the sort is stable.
        if (const auto order = compareSeverity(a.risk.tier, b.risk.tier); order != 0) return order > 0;
        return a.incident.discoveredAt < b.incident.discoveredAt;
    });
    Verdict said = verdict(exitNonZeroOnLiveLeak, !liveLeaksPastGrace.empty());
    exitCode = said.exitCode;
    note = std::move(said.note);
}

CredentialIncidentStatusOutput::Verdict CredentialIncidentStatusOutput::verdict(bool exitNonZeroOnLiveLeak, bool anyPastGrace) {
    // Both conditions are needed: a leak past its grace period changes neither code nor note
    // unless the caller opted in.
    if (exitNonZeroOnLiveLeak && anyPastGrace)
        return {liveLeakExitCode, "Exit " + std::to_string(liveLeakExitCode) +
                                      ": a credential known to have leaked has a replacement stored, but nothing has measured the OLD "
                                      "value failing, and the grace period has passed."};
    return {0,
            "Reported, not gated. `incident status` returns success even with open incidents \u2014 the deploy is very often the "
            "remediation."};
}

// Every incident looked at once, in the register's order, and no view kept: a list holds only
// positions, ordered as the constructor above orders its views.
CredentialIncidentStatusLayout CredentialIncidentStatusLayout::make(const std::deque<CredentialIncident>& incidents,
                                                                    const CredentialRiskCatalog& risk, BridgeDate now, double gracePeriod,
                                                                    bool exitNonZeroOnLiveLeak) {
    CredentialIncidentStatusLayout layout;
    CredentialIncidentStatusOutput::Counts counts;
    counts.total = static_cast<std::int64_t>(incidents.size());
    std::vector<CredentialRiskTier> tiers;
    BridgeJSONValue::Array pastGrace;
    for (std::size_t index = 0; index < incidents.size(); ++index) {
        const CredentialIncident& incident = incidents[index];
        if (!incident.isResolved()) {
            // Only unresolved incidents are assessed, as the tier is used for nothing else here.
            // tiers grows in step with layout.unresolved, so the same position in both means the
            // same incident.
            const CredentialRiskTier tier = assessmentOf(incident, risk).tier;
            layout.unresolved.push_back(index);
            tiers.push_back(tier);
            counts.critical += tier == CredentialRiskTier::critical;
            counts.high += tier == CredentialRiskTier::high;
            counts.compromiseConfirmed += incident.compromise == CredentialCompromise::confirmed;
            counts.compromiseSuspected += incident.compromise == CredentialCompromise::suspected;
        }
        // Tested outside the unresolved branch, because a resolved incident can still be a live
        // leak. The age rule must stay the same as in the constructor of the status output.
        if (incident.isLiveLeak()) {
            layout.liveLeaks.push_back(index);
            const auto age = incident.liveLeakAge(now);
            if ((age ? age->count() : 0.0) > gracePeriod) pastGrace.emplace_back(incident.id);
        }
    }
    counts.unresolved = static_cast<std::int64_t>(layout.unresolved.size());
    counts.liveLeaks = static_cast<std::int64_t>(layout.liveLeaks.size());

    // Sorted as pairs of a position in the unresolved list and its tier, so that each comparison
    // finds its tier without assessing the incident again.
    std::vector<std::size_t> order(layout.unresolved.size());
    for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
    // The values compared are places in the unresolved list, not in incidents. If the list holds
    // 0, 3, 4 with tiers high, critical, high and 0 was discovered before 4, order becomes 1, 0, 2
    // and the list 3, 0, 4.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (const auto severity = compareSeverity(tiers[a], tiers[b]); severity != 0) return severity > 0;
        return incidents[layout.unresolved[a]].discoveredAt < incidents[layout.unresolved[b]].discoveredAt;
    });
    std::vector<std::size_t> sorted;
    sorted.reserve(order.size());
    for (const std::size_t at : order) sorted.push_back(layout.unresolved[at]);
    // Replaced only now, since the comparison and the loop above still read the list in its
    // unsorted order.
    layout.unresolved = std::move(sorted);

    const CredentialIncidentStatusOutput::Verdict verdict =
        CredentialIncidentStatusOutput::verdict(exitNonZeroOnLiveLeak, !pastGrace.empty());
    layout.exitCode = verdict.exitCode;
    // The members every status document holds, as the whole document sets them.
    const CredentialIncidentStatusOutput shape({}, now, gracePeriod, false, risk.source());
    layout.head = BridgeJSONValue::object();
    layout.head.set("status", shape.status);
    layout.head.set("counts", counts.toJSON());
    layout.head.set("riskFileSource", shape.riskFileSource);
    layout.head.set("liveLeaksPastGrace", BridgeJSONValue(std::move(pastGrace)));
    layout.head.set("gracePeriodSeconds", gracePeriod);
    layout.head.set("exitCode", verdict.exitCode);
    layout.head.set("note", verdict.note);
    return layout;
}

// Hand-written: the grace period is a fraction and the exit code a 32-bit number, which no field codec writes.
BridgeJSONValue CredentialIncidentStatusOutput::toJSON() const {
    BridgeJSONValue json = BridgeJSONValue::object();
    json.set("status", status);
    json.set("counts", counts.toJSON());
    json.set("riskFileSource", riskFileSource);
    json.set("unresolved", viewArray(unresolved));
    json.set("liveLeaks", viewArray(liveLeaks));
    // The range constructor makes a JSON value of each id, copying it, since this method may not
    // change the object.
    BridgeJSONValue::Array ids(liveLeaksPastGrace.begin(), liveLeaksPastGrace.end());
    json.set("liveLeaksPastGrace", BridgeJSONValue(std::move(ids)));
    json.set("gracePeriodSeconds", gracePeriodSeconds);
    json.set("exitCode", exitCode);
    json.set("note", note);
    return json;
}

}  // namespace vantle
