#pragma once

// Resolves the field names an agent request lists against a project's live production schema,
// in the request's order. A name matches a schema field whose id equals it, or whose key equals
// it upper-cased. An initial intake needs exactly one match per name, not managed by the
// infrastructure rotation and not yet present; a replacement exactly one match that is present.
// No field twice. The first failure ends the resolution as AgentBridgeError `invalid`.

#include "Vantle/VaultModel/SecretCatalogField.h"
#include "Vantle/VaultModel/SecretField.h"

#include <string>
#include <vector>

namespace vantle::IntakeFieldResolver {

std::vector<SecretCatalogField> resolveInitialIntakeFields(const std::vector<std::string>& names, const std::vector<SecretField>& schema,
                                                           const std::string& project);
std::vector<SecretCatalogField> resolveReplacementFields(const std::vector<std::string>& names, const std::vector<SecretField>& schema,
                                                         const std::string& project);

}  // namespace vantle::IntakeFieldResolver
