#pragma once

// The small pure rules of the secret request form: the key prefix a project's fields share and
// the fresh value of a generated field.

#include "Vantle/Catalog/SecretCatalogField.h"
#include "Vantle/Catalog/SecretGeneration.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle::SecretFormText {

// The project name upper-cased, with every character that is neither a letter nor a digit
// turned into "_", split at "_"; of the prefixes "P1_P2_…_Pn_" (longest first) the one that
// begins the most keys, the longer one on a tie. Nothing when no key begins with it, when there
// are no fields, or when the name holds no letter or digit.
std::optional<std::string> automaticPrefix(const std::string& project, const std::vector<SecretCatalogField>& fields);

// A fresh value from the secure random source: hex32 is 32 bytes as 64 lower-case hex digits,
// base64url32 and base64url48 are 32 or 48 bytes in unpadded base64url (43 or 64 characters).
// Throws when the random source fails.
SecretBytes generatedValue(SecretGeneration generation);

}  // namespace vantle::SecretFormText
