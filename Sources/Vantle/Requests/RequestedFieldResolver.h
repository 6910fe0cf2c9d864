#pragma once

// Binds the field names an agent asked for to the live production schema before a prompt opens,
// so that the person only ever types values for fields production declares, may write now, and
// are named unambiguously. Every refusal is RequestsError::invalid with its sentence, which
// the agent receives in its rejected receipt.

#include "Vantle/Catalog/SecretCatalogField.h"
#include "Vantle/Catalog/SecretField.h"
#include "VantleCredentialProofs/Plans/SecretFieldRemediation.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// A requested name matches the fields whose id equals it exactly or whose key equals it
// upper-cased. Initial intake needs exactly one match, written by intake (not infra-rotation),
// not yet present in production, and not already in the result.
std::vector<SecretCatalogField> resolveInitialIntakeFields(const std::vector<std::string>& requested,
                                                           const std::vector<SecretField>& schemaFields, const std::string& project);
// The same rules for a replacement, except that the field must already be present.
std::vector<SecretCatalogField> resolveReplacementFields(const std::vector<std::string>& requested,
                                                         const std::vector<SecretField>& schemaFields, const std::string& project);

}  // namespace vantle
