/*
 * Turns register events into the current state of an incident and reads that state back from its
 * JSON output form. Both ways in start from a caller's event list: one folds the events of a
 * single incident through pointers, the other feeds a whole register to CredentialIncidentFold.
 * The single fold sorts by time, takes its defining facts from the earliest opening, then replays
 * the list to fill in remediation, supersession, revocation and resolution. The live-leak methods
 * read only that folded state, so a revocation event silences them and a resolution does not.
 */
#include "VantleIncidentProtocol/CredentialIncident.h"

#include "VantleIncidentProtocol/CredentialIncidentFold.h"

#include <algorithm>
#include <string_view>

namespace vantle {

namespace {

// The fold reads events in time order; the register writes whole seconds, so events of one
// second keep the order they were given in.
void sortByTime(std::vector<const CredentialIncidentEvent*>& events) {
    // An unstable sort could swap two supersessions of the same second, and which of them counts
    // would then be arbitrary.
    std::stable_sort(events.begin(), events.end(), [](const auto* a, const auto* b) { return a->at < b->at; });
}

std::optional<std::string> textOf(const std::optional<ValueFreeText>& text) {
    if (!text) return std::nullopt;
    return text->text();
}

std::optional<std::string> textOf(const std::optional<CredentialFingerprint>& fingerprint) {
    if (!fingerprint) return std::nullopt;
    return fingerprint->rawValue();
}

// One incident from its events, which the fold does not copy.
std::optional<CredentialIncident> foldEvents(std::vector<const CredentialIncidentEvent*> ordered) {
    using enum CredentialIncidentEventKind;
    // Only the pointers are reordered; the events they point to must outlive this call.
    sortByTime(ordered);
    // After the sort the first match is the earliest opening, even if it came late in the given
    // list.
    const auto opening = std::find_if(ordered.begin(), ordered.end(), [](const auto* event) { return event->kind == opened; });
    if (opening == ordered.end()) return std::nullopt;
    const CredentialIncidentEvent& open = **opening;
    // An incomplete first opening ends the fold; a later, complete one is not tried. The three
    // members are dereferenced below.
    if (!open.coordinate || !open.exposure || !open.narrative) return std::nullopt;
    CredentialIncident incident{.id = open.incidentId,
                                .coordinate = *open.coordinate,
                                .exposure = *open.exposure,
                                .compromise = open.compromise.value_or(CredentialCompromise::notCompromised),
                                .discoveredAt = open.at,
                                .discoveredBy = open.actor,
                                .narrative = open.narrative->text(),
                                .evidence = textOf(open.evidence),
                                .relatedIncidentDoc = open.relatedIncidentDoc,
                                .fingerprintAtDiscovery = textOf(open.fingerprintAtDiscovery),
                                .remediation = {},
                                .supersededAt = std::nullopt,
                                .supersededFingerprint = std::nullopt,
                                .revokedAt = std::nullopt,
                                .revokedEvidence = std::nullopt,
                                .resolvedAt = std::nullopt};
    // The replay covers the whole list, so an event timed before the opening still counts.
    for (const CredentialIncidentEvent* event : ordered) {
        switch (event->kind) {
        case opened: break;
        case remediated:
            // A remediation event without an action leaves no record.
            if (event->action) incident.remediation.push_back({*event->action, event->at, textOf(event->evidence)});
            break;
        case superseded:
            // Supersessions at 10:00 and 12:00 leave 10:00 and its fingerprint, so the leak's age
            // runs from the first. A first event without a fingerprint is not completed from a
            // later one.
            if (incident.supersededAt) break;
            incident.supersededAt = event->at;
            incident.supersededFingerprint = textOf(event->newFingerprint);
            break;
        case revoked:
            // Time and evidence come from the same event, the first revocation.
            if (incident.revokedAt) break;
            incident.revokedAt = event->at;
            incident.revokedEvidence = textOf(event->evidence);
            break;
        // Each resolution overwrites the one before, so after the sort the latest stands.
        case resolved: incident.resolvedAt = event->at; break;
        }
    }
    return incident;
}
}  // namespace

std::optional<CredentialIncident> CredentialIncident::fold(const std::vector<CredentialIncidentEvent>& events) {
    std::vector<const CredentialIncidentEvent*> pointers;
    pointers.reserve(events.size());
    for (const auto& event : events) pointers.push_back(&event);
    // The pointers refer to the caller's vector, which outlives the call, and the incident comes
    // back by value.
    return foldEvents(std::move(pointers));
}

std::vector<CredentialIncident> CredentialIncident::foldRegister(const std::vector<CredentialIncidentEvent>& events) {
    CredentialIncidentFold fold;
    for (const CredentialIncidentEvent& event : events) fold.add(event);
    // The accumulator is given up as an rvalue, once, after the last event.
    return std::move(fold).incidents();
}

std::optional<std::string> CredentialIncident::liveLeakStatement() const {
    if (!isLiveLeak()) return std::nullopt;
    // The command carries this incident's id; the revocation it records sets revokedAt at the next
    // fold, which ends the statement.
    return "SUPERSEDED BUT NOT REVOKED \u2014 a new value was stored, but nothing has measured the OLD one failing, so the leaked value "
           "may still authenticate. Probe it, then record `incident revoked " +
           id + " --evidence \"<command, status>\"`.";
}

std::optional<std::chrono::duration<double>> CredentialIncident::liveLeakAge(BridgeDate now) const {
    if (!isLiveLeak()) return std::nullopt;
    // isLiveLeak has already established that supersededAt holds a value. Superseded at 10:00:00
    // and asked at 10:30:00, the answer is 1800 seconds.
    return std::chrono::duration<double>(now - *supersededAt);
}

CredentialIncident CredentialIncident::decode(const nlohmann::json& json) {
    using DocumentFields::DefaultCodec;
    // Read member by member in the declared order: a coordinate has no empty value to start from.
    std::string id = BridgeJSON::requiredString(json, "id");
    // The same codec that fields() names for the output form, so both directions agree on how a
    // coordinate is written.
    CredentialCoordinate coordinate = CredentialCoordinate::Codec::read(json, "coordinate");
    // Braced initialisers run from left to right, so the remaining members are read in the order
    // listed.
    return CredentialIncident{.id = std::move(id),
                              .coordinate = std::move(coordinate),
                              .exposure = requiredEnum<CredentialExposure>(json, "exposure"),
                              .compromise = requiredEnum<CredentialCompromise>(json, "compromise"),
                              .discoveredAt = BridgeJSON::requiredDate(json, "discoveredAt"),
                              .discoveredBy = BridgeJSON::requiredString(json, "discoveredBy"),
                              .narrative = BridgeJSON::requiredString(json, "narrative"),
                              .evidence = BridgeJSON::optionalString(json, "evidence"),
                              .relatedIncidentDoc = BridgeJSON::optionalString(json, "relatedIncidentDoc"),
                              .fingerprintAtDiscovery = BridgeJSON::optionalString(json, "fingerprintAtDiscovery"),
                              .remediation = DefaultCodec<std::vector<CredentialRemediationRecord>>::read(json, "remediation"),
                              .supersededAt = BridgeJSON::optionalDate(json, "supersededAt"),
                              .supersededFingerprint = BridgeJSON::optionalString(json, "supersededFingerprint"),
                              .revokedAt = BridgeJSON::optionalDate(json, "revokedAt"),
                              .revokedEvidence = BridgeJSON::optionalString(json, "revokedEvidence"),
                              .resolvedAt = BridgeJSON::optionalDate(json, "resolvedAt")};
}

}  // namespace vantle
