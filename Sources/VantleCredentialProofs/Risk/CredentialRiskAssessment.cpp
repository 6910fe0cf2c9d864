#include "VantleCredentialProofs/Risk/CredentialRiskAssessment.h"

namespace vantle {

namespace CredentialRiskDerivation {

CredentialRiskTier tier(std::optional<CredentialBlastRadius> blastRadius, std::optional<CredentialRevocability> revocability,
                        CredentialScopeState scopeState) {
    if (scopeState == CredentialScopeState::undeclared || !blastRadius || !revocability) return CredentialRiskTier::critical;
    const bool unattended = isUnattended(*revocability);
    switch (*blastRadius) {
    case CredentialBlastRadius::mintsCredentials:
    case CredentialBlastRadius::infrastructureRoot: return CredentialRiskTier::critical;
    case CredentialBlastRadius::moneyOrAdmin: return unattended ? CredentialRiskTier::high : CredentialRiskTier::critical;
    case CredentialBlastRadius::actsAsProduct: return unattended ? CredentialRiskTier::medium : CredentialRiskTier::high;
    case CredentialBlastRadius::narrowRead: return unattended ? CredentialRiskTier::low : CredentialRiskTier::medium;
    }
    return CredentialRiskTier::critical;
}

std::string rationale(std::optional<CredentialBlastRadius> blastRadius, std::optional<CredentialRevocability> revocability,
                      CredentialScopeState scopeState) {
    if (scopeState == CredentialScopeState::undeclared) {
        return "No scope is declared for this credential, so its permissions are unknown and it resolves to the most pessimistic "
               "tier. Declare declaredScope to get a real answer.";
    }
    if (!blastRadius || !revocability) {
        return "No blast radius or revocability is declared for this credential, so it resolves to the most pessimistic tier.";
    }
    const std::string word(rawValue(*revocability));
    const std::string service = isUnattended(*revocability) ? "it can be taken out of service unattended (" + word + ")"
                                                            : "taking it out of service needs a human (" + word + ")";
    return "Blast radius " + std::string(rawValue(*blastRadius)) + "; " + service + ".";
}

}  // namespace CredentialRiskDerivation

CredentialRiskAssessment CredentialRiskAssessment::make(const CredentialCoordinate& coordinate,
                                                        const std::optional<CredentialRiskDeclaration>& declaration,
                                                        std::string riskFileSource) {
    CredentialRiskAssessment assessment;
    assessment.coordinate = coordinate.rendered();
    assessment.riskFileSource = std::move(riskFileSource);
    if (!declaration) {
        assessment.tier = CredentialRiskTier::critical;
        assessment.scope = CredentialScopeState::undeclared;
        assessment.rationale =
            "No risk declaration exists for this coordinate, so it resolves to the most pessimistic tier. Add it to "
            "Resources/credential-risk.json.";
        return assessment;
    }
    if (declaration->blastRadius) assessment.blastRadius = std::string(rawValue(*declaration->blastRadius));
    if (declaration->revocability) assessment.revocability = std::string(rawValue(*declaration->revocability));
    assessment.declaredScope = declaration->declaredScope;
    assessment.declarationSource = declaration->declarationSource;
    assessment.note = declaration->note;
    assessment.scope = declaration->scopeState();
    assessment.tier = CredentialRiskDerivation::tier(declaration->blastRadius, declaration->revocability, assessment.scope);
    assessment.rationale = CredentialRiskDerivation::rationale(declaration->blastRadius, declaration->revocability, assessment.scope);
    return assessment;
}

}  // namespace vantle
