/*
 * Reads the incident register and folds its events into one state per incident. incidents calls
 * events, which decodes and validates line by line, then groups the results by incident id and
 * gives each group to fold. The rules in validate see one event at a time; the order and
 * repetition of events within an incident are settled in fold alone. The code here only reads the
 * register and keeps no copy of it between calls.
 */
#include "VantleCredentialProtocol/CredentialIncidentStore.h"

#include "VantleCredentialProtocol/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <algorithm>
#include <map>

namespace vantle {

namespace {

// The register only grows; this bounds what one read takes into memory.
constexpr std::size_t registerReadLimit = 64 * 1024 * 1024;

[[noreturn]] void refuseEvent(std::string message) { throw CredentialError::invalid(std::move(message)); }

}  // namespace

// The rules common to all kinds run first, then those of the event's own kind. A field the kind
// does not need is refused only in an opening; a resolved event, for example, has no rules beyond
// the common ones.
void CredentialIncidentEvent::validate() const {
    using enum CredentialIncidentEventKind;
    if (schemaVersion != schemaVersionLabel) refuseEvent("Unsupported credential incident schema '" + schemaVersion + "'");
    if (!AgentGrammar::isIdentifier(incidentId, 64) || !incidentId.starts_with("inc-")) {
        refuseEvent("An incident id looks like inc-YYYYMMDD-xxxxxxxx");
    }
    if (!AgentGrammar::isDisplayText(actor, 100)) refuseEvent("The incident actor is invalid display text");
    if (relatedIncidentDoc && !AgentGrammar::isFieldReference(*relatedIncidentDoc)) refuseEvent("--doc must be a repository-relative path");
    switch (kind) {
    case opened:
        if (!coordinate || !exposure || !narrative) refuseEvent("Opening an incident requires --coordinate, --exposure, and --narrative");
        // An opening with no compromise stated, or with notCompromised or suspected, passes
        // without evidence.
        if (compromise == CredentialCompromise::confirmed && !evidence) {
            refuseEvent(
                "compromise: confirmed requires --evidence naming what shows third-party possession or use. Plaintext on a machine "
                "we control is exposure, not compromise.");
        }
        if (action || newFingerprint) refuseEvent("An opening event carries no remediation or replacement");
        return;
    case remediated:
        if (!action) refuseEvent("Recording a remediation requires --action");
        // action is set by this point, since the line above throws when it is empty. The other
        // actions pass without evidence.
        if ((*action == CredentialRemediationAction::rotationDeferred || *action == CredentialRemediationAction::acceptedNoAction) &&
            !evidence) {
            refuseEvent("--action " + std::string(rawValue(*action)) +
                        " requires --evidence saying why. A record that omits what was deliberately not done, and why, is the part most "
                        "often needed later.");
        }
        return;
    case superseded:
        if (!newFingerprint) refuseEvent("Recording a supersession requires the new value's fingerprint (--new-fingerprint-from-stdin)");
        return;
    case revoked:
        if (!evidence) {
            refuseEvent(
                "--evidence is required to record a revocation: state the probe that measured the OLD value failing (command, "
                "status code). Storing a new value is supersession, not revocation.");
        }
        return;
    case resolved: return;
    }
}

CredentialIncidentEvent CredentialIncidentEvent::decode(const nlohmann::json& json) {
    CredentialIncidentEvent event = DocumentFields::decode<CredentialIncidentEvent>(json);
    event.validate();
    return event;
}

std::optional<CredentialIncident> CredentialIncident::fold(const std::vector<CredentialIncidentEvent>& events) {
    // Pointers spare a copy of each event. They stay valid because the caller's vector outlives
    // the call and is not changed here.
    std::vector<const CredentialIncidentEvent*> ordered;
    for (const auto& event : events) ordered.push_back(&event);
    // The sort is stable, so of two events with the same time the one given first stays first and
    // wins below.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->at < b->at; });
    auto opening =
        std::find_if(ordered.begin(), ordered.end(), [](const auto* event) { return event->kind == CredentialIncidentEventKind::opened; });
    if (opening == ordered.end()) return std::nullopt;
    const CredentialIncidentEvent& open = **opening;
    // Events can also reach fold without having passed validate, so the fields dereferenced below
    // are tested again here.
    if (!open.coordinate || !open.exposure || !open.narrative) return std::nullopt;
    CredentialIncident incident{open.incidentId, *open.coordinate, open.at, std::nullopt, std::nullopt, std::nullopt};
    if (open.fingerprintAtDiscovery) incident.fingerprintAtDiscovery = open.fingerprintAtDiscovery->rawValue();
    // The first supersession in time order counts and later ones are skipped: with two at 10:00
    // and 12:00, supersededAt is 10:00 and the fingerprint is that of the 10:00 event.
    for (const auto* event : ordered) {
        if (event->kind != CredentialIncidentEventKind::superseded || incident.supersededAt) continue;
        incident.supersededAt = event->at;
        if (event->newFingerprint) incident.supersededFingerprint = event->newFingerprint->rawValue();
    }
    return incident;
}

CredentialIncidentStore::CredentialIncidentStore(std::optional<std::filesystem::path> directory)
    : directory_(directory ? std::move(*directory) : defaultDirectoryURL()) {}

std::filesystem::path CredentialIncidentStore::defaultDirectoryURL() { return UserFolders::vantleSupport() / "Incidents" / "v1"; }

std::vector<CredentialIncidentEvent> CredentialIncidentStore::events() const {
    const std::optional<Bytes> bytes = HomeFiles::readIfExists(registerURL(), registerReadLimit);
    if (!bytes) return {};
    std::vector<CredentialIncidentEvent> events;
    // A view into bytes, which must stay alive and unchanged until the loop ends.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text. For "a\n\nb" the lines start
        // at 0, 2 and 3; the empty one is skipped, and start then becomes 5, past the size of 4,
        // which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        try {
            events.push_back(CredentialIncidentEvent::decode(BridgeJSON::decode(line)));
        } catch (const std::exception&) {
            // A torn, broken or rule-breaking line is not an event; it stays in the file.
        }
    }
    return events;
}

std::vector<CredentialIncident> CredentialIncidentStore::incidents() const {
    // The map sorts by id, so the order of first appearance is kept apart. It decides between
    // incidents with the same discovery time, because the final sort is stable.
    std::vector<std::string> order;
    std::map<std::string, std::vector<CredentialIncidentEvent>> groups;
    for (auto& event : events()) {
        // try_emplace leaves an existing group as it is. The id must be copied into order before
        // the event is moved into its group, as the move may empty it.
        auto [found, inserted] = groups.try_emplace(event.incidentId);
        if (inserted) order.push_back(event.incidentId);
        found->second.push_back(std::move(event));
    }
    std::vector<CredentialIncident> incidents;
    for (const auto& id : order) {
        if (auto incident = CredentialIncident::fold(groups[id])) incidents.push_back(std::move(*incident));
    }
    std::stable_sort(incidents.begin(), incidents.end(), [](const auto& a, const auto& b) { return a.discoveredAt > b.discoveredAt; });
    return incidents;
}

}  // namespace vantle
