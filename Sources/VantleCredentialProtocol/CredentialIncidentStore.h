#pragma once

// The credential incident register: an append-only JSON-lines file of incident events
// ("vantle.credential-incident.v1") under the user's support folder, from which each incident's
// current state is folded. The register holds facts and salted fingerprints, never values.
//
// This is the reading side that the credential lanes use: every readable event in file order
// (a line that does not decode or breaks an event rule is skipped), and the incidents folded
// from them, newest discovery first.

#include "VantleCredentialProtocol/CredentialCoordinate.h"
#include "VantleCredentialProtocol/CredentialFingerprint.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class CredentialIncidentEventKind { opened, remediated, superseded, revoked, resolved };
constexpr auto enumNames(CredentialIncidentEventKind) {
    using enum CredentialIncidentEventKind;
    return std::to_array<EnumName<CredentialIncidentEventKind>>(
        {{opened, "opened"}, {remediated, "remediated"}, {superseded, "superseded"}, {revoked, "revoked"}, {resolved, "resolved"}});
}

enum class CredentialExposure { localPlaintext, agentTranscript, privateVCS, privateVCSPurged, thirdPartyTransmitted, publicallyServed };
constexpr auto enumNames(CredentialExposure) {
    using enum CredentialExposure;
    return std::to_array<EnumName<CredentialExposure>>({{localPlaintext, "local-plaintext"},
                                                        {agentTranscript, "agent-transcript"},
                                                        {privateVCS, "private-vcs"},
                                                        {privateVCSPurged, "private-vcs-purged"},
                                                        {thirdPartyTransmitted, "third-party-transmitted"},
                                                        {publicallyServed, "public"}});
}

enum class CredentialCompromise { notCompromised, suspected, confirmed };
constexpr auto enumNames(CredentialCompromise) {
    using enum CredentialCompromise;
    return std::to_array<EnumName<CredentialCompromise>>({{notCompromised, "none"}, {suspected, "suspected"}, {confirmed, "confirmed"}});
}

enum class CredentialRemediationAction {
    surfaceClosed,
    purgedFromHistory,
    scopeReduced,
    consumerMigrated,
    providerKeyDeleted,
    detectionAdded,
    rotationDeferred,
    acceptedNoAction
};
constexpr auto enumNames(CredentialRemediationAction) {
    using enum CredentialRemediationAction;
    return std::to_array<EnumName<CredentialRemediationAction>>({{surfaceClosed, "surface-closed"},
                                                                 {purgedFromHistory, "purged-from-history"},
                                                                 {scopeReduced, "scope-reduced"},
                                                                 {consumerMigrated, "consumer-migrated"},
                                                                 {providerKeyDeleted, "provider-key-deleted"},
                                                                 {detectionAdded, "detection-added"},
                                                                 {rotationDeferred, "rotation-deferred"},
                                                                 {acceptedNoAction, "accepted-no-action"}});
}

// One fact about one incident, as one register line holds it.
struct CredentialIncidentEvent {
    static constexpr std::string_view schemaVersionLabel = "vantle.credential-incident.v1";

    std::string schemaVersion{schemaVersionLabel};
    std::string incidentId;
    CredentialIncidentEventKind kind = CredentialIncidentEventKind::opened;
    BridgeDate at{};
    std::string actor;
    std::optional<CredentialCoordinate> coordinate;
    std::optional<CredentialExposure> exposure;
    std::optional<CredentialCompromise> compromise;
    std::optional<std::string> narrative;
    std::optional<CredentialFingerprint> fingerprintAtDiscovery;
    std::optional<std::string> relatedIncidentDoc;
    std::optional<CredentialRemediationAction> action;
    std::optional<CredentialFingerprint> newFingerprint;
    std::optional<std::string> evidence;

    // Throws CredentialError::invalid with the first event rule the event breaks.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using E = CredentialIncidentEvent;
        return std::make_tuple(field("schemaVersion", &E::schemaVersion), field("incidentId", &E::incidentId), field("kind", &E::kind),
                               field("at", &E::at, DocumentFields::WrittenFormDate{}), field("actor", &E::actor),
                               field("coordinate", &E::coordinate, CredentialCoordinate::Codec{}), field("exposure", &E::exposure),
                               field("compromise", &E::compromise), field("narrative", &E::narrative),
                               field("fingerprintAtDiscovery", &E::fingerprintAtDiscovery, CredentialFingerprint::Codec{}),
                               field("relatedIncidentDoc", &E::relatedIncidentDoc), field("action", &E::action),
                               field("newFingerprint", &E::newFingerprint, CredentialFingerprint::Codec{}),
                               field("evidence", &E::evidence));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // The shape, then validate().
    static CredentialIncidentEvent decode(const nlohmann::json& json);
    friend bool operator==(const CredentialIncidentEvent&, const CredentialIncidentEvent&) = default;
};

// The folded state of one incident: what its first opening (in time order) says, and the first
// supersession. Only what this system's readers use is kept.
struct CredentialIncident {
    std::string id;
    CredentialCoordinate coordinate;
    BridgeDate discoveredAt{};
    std::optional<std::string> fingerprintAtDiscovery;
    std::optional<BridgeDate> supersededAt;
    std::optional<std::string> supersededFingerprint;

    // Nothing when the events hold no opening, or the first opening lacks its coordinate,
    // exposure or narrative.
    static std::optional<CredentialIncident> fold(const std::vector<CredentialIncidentEvent>& events);
};

class CredentialIncidentStore {
public:
    static constexpr std::string_view registerFileName = "credential-incidents.jsonl";

    // Touches no file. Without a folder: defaultDirectoryURL().
    explicit CredentialIncidentStore(std::optional<std::filesystem::path> directory = std::nullopt);
    // <application support>/Vantle/Incidents/v1.
    static std::filesystem::path defaultDirectoryURL();

    const std::filesystem::path& directoryURL() const noexcept { return directory_; }
    std::filesystem::path registerURL() const { return directory_ / registerFileName; }

    // Every readable event in file order; no register is no events (nothing is created). Throws
    // the file system's errors.
    std::vector<CredentialIncidentEvent> events() const;
    // The incidents, grouped by id in order of first appearance, folded, and sorted newest
    // discovery first (stable).
    std::vector<CredentialIncident> incidents() const;

private:
    std::filesystem::path directory_;
};

}  // namespace vantle
