#pragma once

// The risk tier of a credential coordinate and the value-free document that explains it. The tier
// comes only from the coordinate's declaration: whatever is not declared resolves to the most
// pessimistic tier, critical, and the rationale says why in one sentence.

#include "VantleCredentialProofs/Coordinates/CredentialCoordinate.h"
#include "VantleCredentialProofs/Risk/CredentialRiskDeclaration.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDocuments/EnumNames.h"

#include <array>
#include <compare>
#include <optional>
#include <string>

namespace vantle {

// Declared from the most to the least severe; compared by severity (low < medium < high <
// critical), the opposite of the declaration order.
enum class CredentialRiskTier { critical, high, medium, low };
constexpr auto enumNames(CredentialRiskTier) {
    return std::to_array<EnumName<CredentialRiskTier>>({
        {CredentialRiskTier::critical, "critical"},
        {CredentialRiskTier::high, "high"},
        {CredentialRiskTier::medium, "medium"},
        {CredentialRiskTier::low, "low"},
    });
}
inline constexpr auto allCredentialRiskTiers = allValues<CredentialRiskTier>();
constexpr std::strong_ordering compareSeverity(CredentialRiskTier a, CredentialRiskTier b) noexcept {
    return static_cast<int>(b) <=> static_cast<int>(a);
}
// A strict weak order by severity, for sorting (ascending gives low first).
struct CredentialRiskTierLess {
    constexpr bool operator()(CredentialRiskTier a, CredentialRiskTier b) const noexcept { return compareSeverity(a, b) < 0; }
};

namespace CredentialRiskDerivation {

// An undeclared scope or a missing blast radius or revocability is critical; otherwise the blast
// radius and whether the revocability needs a human decide.
CredentialRiskTier tier(std::optional<CredentialBlastRadius> blastRadius, std::optional<CredentialRevocability> revocability,
                        CredentialScopeState scopeState);
// The one sentence that explains tier(...) for the same three.
std::string rationale(std::optional<CredentialBlastRadius> blastRadius, std::optional<CredentialRevocability> revocability,
                      CredentialScopeState scopeState);

}  // namespace CredentialRiskDerivation

struct CredentialRiskAssessment {
    std::string coordinate;  // the asked coordinate's text, also under a wildcard declaration
    CredentialRiskTier tier = CredentialRiskTier::critical;
    std::optional<std::string> blastRadius;    // the declaration's word
    std::optional<std::string> revocability;   // the declaration's word
    std::optional<std::string> declaredScope;  // as written, untrimmed
    CredentialScopeState scope = CredentialScopeState::undeclared;
    std::string rationale;
    std::optional<std::string> declarationSource;
    std::optional<std::string> note;
    std::string riskFileSource;  // the catalog's source label
    std::string status = "ok";

    // The assessment of a coordinate under its declaration (or none), for a catalog from
    // `riskFileSource`.
    static CredentialRiskAssessment make(const CredentialCoordinate& coordinate,
                                         const std::optional<CredentialRiskDeclaration>& declaration, std::string riskFileSource);

    static constexpr auto fields() {
        using DocumentFields::field;
        using A = CredentialRiskAssessment;
        return std::make_tuple(field("coordinate", &A::coordinate), field("tier", &A::tier), field("blastRadius", &A::blastRadius),
                               field("revocability", &A::revocability), field("declaredScope", &A::declaredScope),
                               field("scope", &A::scope), field("rationale", &A::rationale),
                               field("declarationSource", &A::declarationSource), field("note", &A::note),
                               field("riskFileSource", &A::riskFileSource), field("status", &A::status));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static CredentialRiskAssessment decode(const nlohmann::json& json) { return DocumentFields::decode<CredentialRiskAssessment>(json); }
    friend bool operator==(const CredentialRiskAssessment&, const CredentialRiskAssessment&) = default;
};

}  // namespace vantle
