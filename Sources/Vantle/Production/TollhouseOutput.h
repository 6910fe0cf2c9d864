#pragma once

// Reading the production tool's standard output. The tool's documents are not canonical:
// camel-case keys in any order, unknown keys ignored, optional members absent or null. Its
// output must be value-free, and is refused whole, before any decoding, when an object at any
// depth has a key that, lower-cased, names a value. The checks run in this order, each failing
// with its own TollhouseOutputError:
//   1. the output is a JSON object or array, with no NUL byte anywhere (notJSON);
//   2. no key names a value (carriesValue);
//   3. it decodes into the expected type (undecodable);
//   4. for a catalog: version 1, at least one project, no two projects of the same name
//      (invalidCatalog).
// A schema's project, version and plane are checked by each caller, with the sentence of its use.

#include "Vantle/Catalog/SecretCatalog.h"
#include "Vantle/Catalog/SecretSchema.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vantle::TollhouseOutput {

// Steps 1 and 2: the parsed output.
nlohmann::json parseValueFree(std::string_view output);
// True when a key of an object at any depth is, lower-cased, "plaintext", "rawvalue", "secret",
// "secretvalue", "value" or "values".
bool carriesValue(const nlohmann::json& document);

// Steps 1 to 4.
SecretCatalog decodeCatalog(std::string_view output);
// Steps 1 to 3.
SecretSchema decodeSchema(std::string_view output);

}  // namespace vantle::TollhouseOutput
