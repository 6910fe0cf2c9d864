#pragma once

// The current state of one credential incident, folded on demand from its events; it is never
// stored. The first opening in time defines the incident, remediations accumulate in time order,
// the first supersession and the first revocation count, and the latest resolution counts. The
// fold never fails and rejects no order of events.
//
// New callers: CredentialIncident::fold for the events of one incident,
// CredentialIncident::foldRegister for a whole register's events.

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleIncidentProtocol/CredentialIncidentVocabulary.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct CredentialRemediationRecord {
    CredentialRemediationAction action = CredentialRemediationAction::surfaceClosed;
    BridgeDate at{};
    std::optional<std::string> evidence;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = CredentialRemediationRecord;
        return std::make_tuple(field("action", &R::action), field("at", &R::at), field("evidence", &R::evidence));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialRemediationRecord decode(const nlohmann::json& json) {
        return DocumentFields::decode<CredentialRemediationRecord>(json);
    }
    friend bool operator==(const CredentialRemediationRecord&, const CredentialRemediationRecord&) = default;
};

struct CredentialIncident {
    // Fields from `id` to `narrative` come from one event, the opening.
    std::string id;
    CredentialCoordinate coordinate;
    CredentialExposure exposure = CredentialExposure::localPlaintext;
    CredentialCompromise compromise = CredentialCompromise::notCompromised;
    BridgeDate discoveredAt{};
    std::string discoveredBy;
    std::string narrative;
    std::optional<std::string> evidence;
    std::optional<std::string> relatedIncidentDoc;
    std::optional<std::string> fingerprintAtDiscovery;
    std::vector<CredentialRemediationRecord> remediation;
    std::optional<BridgeDate> supersededAt;
    std::optional<std::string> supersededFingerprint;
    std::optional<BridgeDate> revokedAt;
    std::optional<std::string> revokedEvidence;
    std::optional<BridgeDate> resolvedAt;

    // The events of one incident (their ids are not compared), or nothing when they hold no
    // opening or the first opening in time lacks its coordinate, exposure or narrative.
    static std::optional<CredentialIncident> fold(const std::vector<CredentialIncidentEvent>& events);
    // Every incident of a register's events: grouped by id (file order within a group), each
    // group folded, groups that fold to nothing left out, newest discovery first (stable).
    static std::vector<CredentialIncident> foldRegister(const std::vector<CredentialIncidentEvent>& events);

    bool isResolved() const noexcept { return resolvedAt.has_value(); }
    // A new value was stored but nothing measured the old one failing, resolved or not: the
    // leaked value may still authenticate.
    bool isLiveLeak() const noexcept { return supersededAt.has_value() && !revokedAt.has_value(); }
    // For a live leak, the sentence that says so and names the command that records the probe.
    std::optional<std::string> liveLeakStatement() const;
    // For a live leak, the time from the supersession to `now` (negative when it lies ahead).
    std::optional<std::chrono::duration<double>> liveLeakAge(BridgeDate now) const;

    // The output form (`incident show`); incidents are never stored.
    static constexpr auto fields() {
        using DocumentFields::field;
        using I = CredentialIncident;
        return std::make_tuple(
            field("id", &I::id), field("coordinate", &I::coordinate, CredentialCoordinate::Codec{}), field("exposure", &I::exposure),
            field("compromise", &I::compromise), field("discoveredAt", &I::discoveredAt), field("discoveredBy", &I::discoveredBy),
            field("narrative", &I::narrative), field("evidence", &I::evidence), field("relatedIncidentDoc", &I::relatedIncidentDoc),
            field("fingerprintAtDiscovery", &I::fingerprintAtDiscovery), field("remediation", &I::remediation),
            field("supersededAt", &I::supersededAt), field("supersededFingerprint", &I::supersededFingerprint),
            field("revokedAt", &I::revokedAt), field("revokedEvidence", &I::revokedEvidence), field("resolvedAt", &I::resolvedAt));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialIncident decode(const nlohmann::json& json);
    friend bool operator==(const CredentialIncident&, const CredentialIncident&) = default;
};

}  // namespace vantle
