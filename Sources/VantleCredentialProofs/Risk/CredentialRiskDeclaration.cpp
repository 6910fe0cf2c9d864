/*
 * Turns the bytes of a risk file into checked declarations. parse decodes the JSON first, then
 * refuses an unsupported schema label and a coordinate declared twice, so the file it returns
 * names each coordinate at most once.
 */
#include "VantleCredentialProofs/Risk/CredentialRiskDeclaration.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantlePlatform/Text/UnicodeProperties.h"

#include <unordered_set>

namespace vantle {

// A scope of nothing but white space counts as undeclared, as a missing one does.
CredentialScopeState CredentialRiskDeclaration::scopeState() const {
    if (declaredScope && !Unicode::trimmingWhitespaceAndNewlines(*declaredScope).empty()) return CredentialScopeState::declared;
    return CredentialScopeState::undeclared;
}

CredentialRiskDeclaration CredentialRiskDeclaration::decode(const nlohmann::json& object) {
    // Read member by member, in the declared order: a coordinate has no empty value to start from.
    CredentialRiskDeclaration declaration{CredentialCoordinate::Codec::read(object, "coordinate")};
    // Each index picks one entry of fields(), so a field added there is not read until it has its
    // own line here.
    DocumentFields::readField(object, declaration, std::get<1>(fields()));
    DocumentFields::readField(object, declaration, std::get<2>(fields()));
    DocumentFields::readField(object, declaration, std::get<3>(fields()));
    DocumentFields::readField(object, declaration, std::get<4>(fields()));
    DocumentFields::readField(object, declaration, std::get<5>(fields()));
    DocumentFields::readField(object, declaration, std::get<6>(fields()));
    return declaration;
}

CredentialRiskFile CredentialRiskFile::decode(const nlohmann::json& object) { return DocumentFields::decode<CredentialRiskFile>(object); }

CredentialRiskFile CredentialRiskFile::parse(ByteView bytes) {
    CredentialRiskFile file = decode(BridgeJSON::decode(bytes));
    if (file.schemaVersion != schemaVersionLabel) {
        CredentialError::refuse("Unsupported credential risk file schema '" + file.schemaVersion + "'");
    }
    std::unordered_set<CredentialCoordinate> seen;
    for (const CredentialRiskDeclaration& declaration : file.credentials) {
        // insert gives false in second when an equal coordinate is already in the set. covers is
        // not asked, so a wildcard may stand beside a coordinate it covers.
        if (!seen.insert(declaration.coordinate).second) {
            CredentialError::refuse("The credential risk file declares '" + declaration.coordinate.rendered() + "' twice");
        }
    }
    return file;
}

}  // namespace vantle
