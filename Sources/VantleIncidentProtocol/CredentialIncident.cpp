#include "VantleIncidentProtocol/CredentialIncident.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace vantle {

namespace {

// The fold reads events in time order; the register writes whole seconds, so events of one
// second keep the order they were given in.
void sortByTime(std::vector<const CredentialIncidentEvent*>& events) {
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
    sortByTime(ordered);
    const auto opening = std::find_if(ordered.begin(), ordered.end(), [](const auto* event) { return event->kind == opened; });
    if (opening == ordered.end()) return std::nullopt;
    const CredentialIncidentEvent& open = **opening;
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
    for (const CredentialIncidentEvent* event : ordered) {
        switch (event->kind) {
        case opened: break;
        case remediated:
            if (event->action) incident.remediation.push_back({*event->action, event->at, textOf(event->evidence)});
            break;
        case superseded:
            if (incident.supersededAt) break;
            incident.supersededAt = event->at;
            incident.supersededFingerprint = textOf(event->newFingerprint);
            break;
        case revoked:
            if (incident.revokedAt) break;
            incident.revokedAt = event->at;
            incident.revokedEvidence = textOf(event->evidence);
            break;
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
    return foldEvents(std::move(pointers));
}

std::vector<CredentialIncident> CredentialIncident::foldRegister(const std::vector<CredentialIncidentEvent>& events) {
    // Grouped by reference: a register's events are not copied to be folded.
    std::vector<std::size_t> groupOfEvent;
    groupOfEvent.reserve(events.size());
    std::vector<std::size_t> groupSizes;
    std::unordered_map<std::string_view, std::size_t> groupOf;
    groupOf.reserve(events.size());
    for (const CredentialIncidentEvent& event : events) {
        const auto [found, inserted] = groupOf.try_emplace(event.incidentId, groupSizes.size());
        if (inserted) groupSizes.push_back(0);
        ++groupSizes[found->second];
        groupOfEvent.push_back(found->second);
    }
    std::vector<std::vector<const CredentialIncidentEvent*>> groups(groupSizes.size());
    for (std::size_t group = 0; group < groups.size(); ++group) groups[group].reserve(groupSizes[group]);
    for (std::size_t index = 0; index < events.size(); ++index) groups[groupOfEvent[index]].push_back(&events[index]);
    std::vector<CredentialIncident> folded;
    folded.reserve(groups.size());
    for (auto& group : groups) {
        if (auto incident = foldEvents(std::move(group))) folded.push_back(std::move(*incident));
    }
    // Newest discovery first, ties in order of first appearance; the order is found on indexes so
    // that each incident moves once.
    std::vector<std::size_t> order(folded.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return folded[a].discoveredAt > folded[b].discoveredAt; });
    std::vector<CredentialIncident> incidents;
    incidents.reserve(folded.size());
    for (const std::size_t index : order) incidents.push_back(std::move(folded[index]));
    return incidents;
}

std::optional<std::string> CredentialIncident::liveLeakStatement() const {
    if (!isLiveLeak()) return std::nullopt;
    return "SUPERSEDED BUT NOT REVOKED \u2014 a new value was stored, but nothing has measured the OLD one failing, so the leaked value "
           "may still authenticate. Probe it, then record `incident revoked " +
           id + " --evidence \"<command, status>\"`.";
}

std::optional<std::chrono::duration<double>> CredentialIncident::liveLeakAge(BridgeDate now) const {
    if (!isLiveLeak()) return std::nullopt;
    return std::chrono::duration<double>(now - *supersededAt);
}

CredentialIncident CredentialIncident::decode(const nlohmann::json& json) {
    using DocumentFields::DefaultCodec;
    // Read member by member in the declared order: a coordinate has no empty value to start from.
    std::string id = BridgeJSON::requiredString(json, "id");
    CredentialCoordinate coordinate = CredentialCoordinate::Codec::read(json, "coordinate");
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
