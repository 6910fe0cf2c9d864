#pragma once

// The production catalog: every project with the secret fields it declares, as the production
// tool lists them and as the catalog cache keeps them. The acceptance rules (version 1, at least
// one project, unique project names) are the reader's, applied after decoding
// (TollhouseOutput::decodeCatalog).

#include "Vantle/Catalog/SecretCatalogProject.h"
#include "VantleDocuments/BridgeJSON.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace vantle {

struct SecretCatalog {
    std::vector<SecretCatalogProject> projects;  // in the tool's order
    std::int64_t version = 0;

    // Lenient; throws DocumentError.
    static SecretCatalog fromJSON(const nlohmann::json& json);
    BridgeJSONValue toJSON() const;
};

}  // namespace vantle
