#include "VantleIncidentProtocol/CredentialIncidentFold.h"

#include <algorithm>

namespace vantle {

namespace {

std::optional<std::string> foldedText(const std::optional<ValueFreeText>& text) {
    if (!text) return std::nullopt;
    return text->text();
}

std::optional<std::string> foldedText(const std::optional<CredentialFingerprint>& fingerprint) {
    if (!fingerprint) return std::nullopt;
    return fingerprint->rawValue();
}

// decision INC-14
// Puts the incidents newest discovery first, ties in their present order: the order is found
// over positions, then each incident is moved along its cycle once, so no second copy of the
// incidents (as a sort's buffer would be) is made.
void orderByDiscovery(std::deque<CredentialIncident>& incidents) {
    std::vector<std::size_t> order(incidents.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return incidents[a].discoveredAt > incidents[b].discoveredAt; });
    // order[k] is the present position of the incident that belongs at k.
    std::vector<bool> placed(order.size(), false);
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (placed[start] || order[start] == start) continue;
        CredentialIncident held = std::move(incidents[start]);
        std::size_t at = start;
        for (;;) {
            placed[at] = true;
            const std::size_t from = order[at];
            if (from == start) break;
            incidents[at] = std::move(incidents[from]);
            at = from;
        }
        incidents[at] = std::move(held);
    }
}

}  // namespace

// Events are taken in time order, those of one second in the order added (the register writes
// whole seconds): an earlier event replaces the kept first one only when strictly earlier, and a
// resolution replaces the kept latest one unless it is earlier.
void CredentialIncidentFold::add(CredentialIncidentEvent event) {
    using enum CredentialIncidentEventKind;
    const auto [found, inserted] = indexOf_.try_emplace(event.incidentId, states_.size());
    if (inserted) states_.emplace_back();
    State& state = states_[found->second];
    switch (event.kind) {
    case opened:
        if (!state.opening || event.at < state.opening->at) state.opening = std::move(event);
        break;
    case remediated:
        if (event.action) state.remediation.push_back({*event.action, event.at, foldedText(event.evidence)});
        break;
    case superseded:
        if (!state.superseded || event.at < state.superseded->at) state.superseded = Dated{event.at, foldedText(event.newFingerprint)};
        break;
    case revoked:
        if (!state.revoked || event.at < state.revoked->at) state.revoked = Dated{event.at, foldedText(event.evidence)};
        break;
    case resolved:
        if (!state.resolvedAt || !(event.at < *state.resolvedAt)) state.resolvedAt = event.at;
        break;
    }
}

std::deque<CredentialIncident> CredentialIncidentFold::takeIncidents() && {
    indexOf_.clear();
    std::deque<CredentialIncident> folded;
    while (!states_.empty()) {
        State state = std::move(states_.front());
        states_.pop_front();
        if (!state.opening) continue;
        CredentialIncidentEvent& open = *state.opening;
        if (!open.coordinate || !open.exposure || !open.narrative) continue;
        std::stable_sort(state.remediation.begin(), state.remediation.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        folded.push_back(CredentialIncident{.id = std::move(open.incidentId),
                                            .coordinate = std::move(*open.coordinate),
                                            .exposure = *open.exposure,
                                            .compromise = open.compromise.value_or(CredentialCompromise::notCompromised),
                                            .discoveredAt = open.at,
                                            .discoveredBy = std::move(open.actor),
                                            .narrative = open.narrative->text(),
                                            .evidence = foldedText(open.evidence),
                                            .relatedIncidentDoc = std::move(open.relatedIncidentDoc),
                                            .fingerprintAtDiscovery = foldedText(open.fingerprintAtDiscovery),
                                            .remediation = std::move(state.remediation),
                                            .supersededAt = state.superseded ? std::optional(state.superseded->at) : std::nullopt,
                                            .supersededFingerprint = state.superseded ? std::move(state.superseded->text) : std::nullopt,
                                            .revokedAt = state.revoked ? std::optional(state.revoked->at) : std::nullopt,
                                            .revokedEvidence = state.revoked ? std::move(state.revoked->text) : std::nullopt,
                                            .resolvedAt = state.resolvedAt});
    }
    orderByDiscovery(folded);
    return folded;
}

std::vector<CredentialIncident> CredentialIncidentFold::incidents() && {
    std::deque<CredentialIncident> folded = std::move(*this).takeIncidents();
    return {std::make_move_iterator(folded.begin()), std::make_move_iterator(folded.end())};
}

}  // namespace vantle
