#pragma once

// One fact about one credential incident, as one line of the register holds it
// ("vantle.credential-incident.v1"): that it was opened, that a remediation step was taken, that
// the credential's value was superseded, that the old value was revoked, or that the incident was
// resolved. An incident's state is never stored; it is folded from its events (CredentialIncident).
//
// The register holds facts and salted fingerprints, never values: every free text is a display
// label or a ValueFreeText, and a credential is named only by its coordinate.
//
// New callers: CredentialIncidentEvent::make to build one (it runs validate()), toJSON for the
// line, decode for a line read back.
//
// A line's date is whole-second ISO-8601 text, so the rows of one ceremony (a millisecond apart)
// usually read back the same time; their order is the register's file order, which is the
// document's.

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleCredentialProofs/Coordinates/CredentialFingerprint.h"
#include "VantleIncidentProtocol/CredentialIncidentVocabulary.h"
#include "VantleCredentialProofs/Coordinates/ValueShapedText.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct CredentialIncidentEvent {
    static constexpr std::string_view schemaVersionLabel = "vantle.credential-incident.v1";
    static constexpr std::int64_t maxNarrativeLength = 2000;
    static constexpr std::int64_t maxEvidenceLength = 1000;
    static constexpr std::int64_t maxActorLength = 100;

    std::string schemaVersion{schemaVersionLabel};
    std::string incidentId;
    CredentialIncidentEventKind kind = CredentialIncidentEventKind::opened;
    BridgeDate at{};
    std::string actor;
    std::optional<CredentialCoordinate> coordinate;
    std::optional<CredentialExposure> exposure;
    std::optional<CredentialCompromise> compromise;
    std::optional<ValueFreeText> narrative;
    std::optional<CredentialFingerprint> fingerprintAtDiscovery;
    std::optional<std::string> relatedIncidentDoc;
    std::optional<CredentialRemediationAction> action;
    std::optional<CredentialFingerprint> newFingerprint;
    std::optional<ValueFreeText> evidence;

    // The event of these facts under the register's schema label, after validate(): its refusal
    // passes unchanged and no event is made.
    static CredentialIncidentEvent make(CredentialIncidentEvent facts);

    // Throws CredentialError::invalid with the first event rule the event breaks: the schema
    // label, the incident id, the actor, the related document's path, then what its kind must
    // carry and must not. The narrative and evidence texts are not checked again here.
    void validate() const;

    static constexpr auto fields() {
        using DocumentFields::field;
        using E = CredentialIncidentEvent;
        return std::make_tuple(field("schemaVersion", &E::schemaVersion), field("incidentId", &E::incidentId), field("kind", &E::kind),
                               field("at", &E::at, DocumentFields::WrittenFormDate{}), field("actor", &E::actor),
                               field("coordinate", &E::coordinate, CredentialCoordinate::Codec{}), field("exposure", &E::exposure),
                               field("compromise", &E::compromise), field("narrative", &E::narrative, ValueFreeText::Codec{}),
                               field("fingerprintAtDiscovery", &E::fingerprintAtDiscovery, CredentialFingerprint::Codec{}),
                               field("relatedIncidentDoc", &E::relatedIncidentDoc), field("action", &E::action),
                               field("newFingerprint", &E::newFingerprint, CredentialFingerprint::Codec{}),
                               field("evidence", &E::evidence, ValueFreeText::Codec{}));
    }
    // The register line's object; the bridge encoder writes it compact with sorted keys.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // A register line read back: refused (DocumentRuleError) when any member name announces a
    // value, then the shape (DocumentError, or the coordinate's and fingerprint's own refusals),
    // then validate(). Members it does not declare are ignored; null reads as absent.
    static CredentialIncidentEvent decode(const nlohmann::json& json);
    // A register line read back from its text: the same lines read and refused, in the same
    // order of checks, as decode(BridgeJSON::decode(line)), without building the line's tree.
    static CredentialIncidentEvent decodeLine(std::string_view line);
    friend bool operator==(const CredentialIncidentEvent&, const CredentialIncidentEvent&) = default;
};

}  // namespace vantle
