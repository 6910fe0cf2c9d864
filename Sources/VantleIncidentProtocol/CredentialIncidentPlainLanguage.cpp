/*
 * Turns a register operation, and for a remediation its action, into English wording for a person.
 * Three functions switch over the same operations: a full sentence with the credential's name, a
 * short phrase without it, and a counted label. In the first two, the operations other than
 * remediate return at once and remediate goes on to a second switch over the action. Nothing here
 * keeps state or refuses input; a remediation without an action gets a general wording.
 */
#include "VantleIncidentProtocol/CredentialIncidentPlainLanguage.h"

namespace vantle::CredentialIncidentPlainLanguage {

std::string displayName(const CredentialCoordinate& coordinate) { return "the " + coordinate.key() + " credential"; }

std::string verbPhrase(CredentialIncidentCeremonyOp op, std::optional<CredentialRemediationAction> action, std::string_view name) {
    using enum CredentialIncidentCeremonyOp;
    using enum CredentialRemediationAction;
    // Copied into a string because the literals below are joined with +, which std::string offers
    // for strings but not for a string_view.
    const std::string n(name);
    switch (op) {
    case open: return "Record " + n + " exposed";
    case superseded: return "Record " + n + " replaced \u2014 new value stored";
    case revoked: return "Record " + n + "'s old value dead \u2014 measured at the provider";
    case resolve: return "Close the incident for " + n;
    case remediate: break;
    }
    // Must come before the switch, which dereferences action.
    if (!action) return "Record what was done about " + n;
    switch (*action) {
    case surfaceClosed: return "Record the surface exposing " + n + " closed";
    case purgedFromHistory: return "Record " + n + " purged from repository history";
    case scopeReduced: return "Record " + n + " replaced with a narrower credential";
    case consumerMigrated: return "Record " + n + "'s consumer moved to the governed plane";
    // Kept apart from the revoked wording: deletion is a remediation step, while a revoked event
    // needs evidence of a probe that saw the old value fail.
    case providerKeyDeleted: return "Record " + n + " deleted at the provider \u2014 not yet measured dead";
    case detectionAdded: return "Record detection added for " + n;
    case rotationDeferred: return "Record rotation of " + n + " deferred \u2014 the reason goes on file";
    case acceptedNoAction: return "Record " + n + " reviewed with no further action \u2014 the arithmetic goes on file";
    }
    // Reached when the action matches none of the cases, so an enumerator added without its own
    // sentence reads as this general one.
    return "Record what was done about " + n;
}

// Follows the same cases as verbPhrase, so a new operation or action needs its wording in both.
std::string chainPhrase(CredentialIncidentCeremonyOp op, std::optional<CredentialRemediationAction> action) {
    using enum CredentialIncidentCeremonyOp;
    using enum CredentialRemediationAction;
    switch (op) {
    case open: return "recorded exposed";
    case superseded: return "replaced \u2014 new value stored";
    case revoked: return "old value measured dead at the provider";
    case resolve: return "incident closed";
    case remediate: break;
    }
    if (!action) return "what was done recorded";
    switch (*action) {
    case surfaceClosed: return "the exposing surface closed";
    case purgedFromHistory: return "purged from repository history";
    case scopeReduced: return "replaced with a narrower credential";
    case consumerMigrated: return "consumer moved to the governed plane";
    case providerKeyDeleted: return "deleted at the provider \u2014 not yet measured dead";
    case detectionAdded: return "detection added";
    case rotationDeferred: return "rotation deferred \u2014 the reason goes on file";
    case acceptedNoAction: return "reviewed, no further action \u2014 the arithmetic goes on file";
    }
    return "what was done recorded";
}

std::string countLabel(CredentialIncidentCeremonyOp op, std::optional<CredentialRemediationAction> action, std::size_t count) {
    using enum CredentialIncidentCeremonyOp;
    // Zero takes the plural: "0 new exposures", "1 new exposure", "2 new exposures".
    const bool one = count == 1;
    std::string label;
    switch (op) {
    case open: label = one ? "new exposure" : "new exposures"; break;
    case superseded: label = "replaced"; break;
    case revoked: label = "measured dead"; break;
    case resolve: label = "closed"; break;
    case remediate:
        // An empty optional compares unequal to a value, so a missing action needs no test and
        // ends in the general remediation label.
        if (action == CredentialRemediationAction::rotationDeferred) {
            label = "deferred";
        } else if (action == CredentialRemediationAction::acceptedNoAction) {
            label = "reviewed, no action";
        } else {
            label = one ? "remediation recorded" : "remediations recorded";
        }
        break;
    }
    // Three deferred rotations read "3 deferred"; one purge from history reads "1 remediation
    // recorded".
    return std::to_string(count) + " " + label;
}

}  // namespace vantle::CredentialIncidentPlainLanguage
