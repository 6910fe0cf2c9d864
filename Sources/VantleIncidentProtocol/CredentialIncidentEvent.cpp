/*
 * Builds and reads back single incident events and holds the rules they must meet. Both ways in, a
 * caller's facts through make and a register line through decode or decodeLine, end in validate,
 * so an event is returned only once it has passed. The two decoders differ in their input, a
 * parsed tree or the line's raw text, and refuse value-shaped member names before they look at the
 * fields. Which optional fields must be present depends on the event's kind, and
 * CredentialIncidentFold later relies on that.
 */
#include "VantleIncidentProtocol/CredentialIncidentEvent.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantleDocuments/ValueFreeDocument.h"
#include "VantleIncidentProtocol/CredentialIncidentIdentifier.h"

namespace vantle {

CredentialIncidentEvent CredentialIncidentEvent::make(CredentialIncidentEvent facts) {
    // Overwrites whatever label the caller set, so the schema check in validate can fail for a
    // decoded event but not for one made here.
    facts.schemaVersion = std::string(schemaVersionLabel);
    facts.validate();
    return facts;
}

void CredentialIncidentEvent::validate() const {
    using enum CredentialIncidentEventKind;
    if (schemaVersion != schemaVersionLabel) CredentialError::refuse("Unsupported credential incident schema '" + schemaVersion + "'");
    CredentialIncidentIdentifier::validate(incidentId);
    if (!AgentGrammar::isDisplayText(actor, maxActorLength)) CredentialError::refuse("The incident actor is invalid display text");
    if (relatedIncidentDoc && !AgentGrammar::isFieldReference(*relatedIncidentDoc)) {
        CredentialError::refuse("--doc must be a repository-relative path");
    }
    switch (kind) {
    case opened:
        if (!coordinate || !exposure || !narrative) {
            CredentialError::refuse("Opening an incident requires --coordinate, --exposure, and --narrative");
        }
        // An absent compromise passes; the fold later reads it as notCompromised.
        if (compromise == CredentialCompromise::confirmed && !evidence) {
            CredentialError::refuse(
                "compromise: confirmed requires --evidence naming what shows third-party possession or use. Plaintext on a machine "
                "we control is exposure, not compromise.");
        }
        // The fold takes an action from remediated events and a new fingerprint from superseded
        // ones, so either would be lost on an opening.
        if (action || newFingerprint) CredentialError::refuse("An opening event carries no remediation or replacement");
        return;
    case remediated:
        if (!action) CredentialError::refuse("Recording a remediation requires --action");
        // The refusal above throws, so action holds a value by this point.
        if (isDecisionNotToAct(*action) && !evidence) {
            CredentialError::refuse("--action " + std::string(rawValue(*action)) +
                                    " requires --evidence saying why. A record that omits what was deliberately not done, and why, is "
                                    "the part most often needed later.");
        }
        return;
    case superseded:
        if (!newFingerprint) {
            CredentialError::refuse("Recording a supersession requires the new value's fingerprint (--new-fingerprint-from-stdin)");
        }
        return;
    case revoked:
        if (!evidence) {
            CredentialError::refuse(
                "--evidence is required to record a revocation: state the probe that measured the OLD value failing (command, "
                "status code). Storing a new value is supersession, not revocation.");
        }
        return;
    // A resolution needs nothing beyond the common checks above; the fold keeps its date alone.
    case resolved: return;
    }
}

CredentialIncidentEvent CredentialIncidentEvent::decode(const nlohmann::json& json) {
    // decision INC-02
    // A line is the app's own writing; a member named like a value means somebody else wrote it.
    ValueFreeDocument::assertValueFree(json, "incident event");
    CredentialIncidentEvent event = DocumentFields::decode<CredentialIncidentEvent>(json);
    event.validate();
    return event;
}

CredentialIncidentEvent CredentialIncidentEvent::decodeLine(std::string_view line) {
    using Members = DocumentFields::TextMembers<CredentialIncidentEvent>;
    Members::Members members;
    const BridgeJSONMembers::Reading reading = BridgeJSONMembers::read(line, Members::names, members);
    // Tested before decodeTexts, so a line with both a value-shaped name and a malformed field
    // gives the same refusal as decode.
    if (reading.valueShapedName) ValueFreeDocument::refuseValueShapedName(*reading.valueShapedName, "incident event");
    CredentialIncidentEvent event = DocumentFields::decodeTexts<CredentialIncidentEvent>(reading, members);
    event.validate();
    return event;
}

}  // namespace vantle
