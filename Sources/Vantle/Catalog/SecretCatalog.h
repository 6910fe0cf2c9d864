#pragma once

// The production catalog: every project with the secret fields it declares, as the production
// tool lists them and as the catalog cache keeps them. The acceptance rules (version 1, at least
// one project, unique project names) are the reader's, applied after decoding
// (TollhouseOutput::decodeCatalog).

#include "Vantle/Catalog/SecretCatalogProject.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace vantle {

struct SecretCatalog {
    std::vector<SecretCatalogProject> projects;  // in the tool's order
    std::int64_t version = 0;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("projects", &SecretCatalog::projects), field("version", &SecretCatalog::version));
    }
    // Lenient; throws DocumentError.
    static SecretCatalog decode(const nlohmann::json& json) { return DocumentFields::decode<SecretCatalog>(json); }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

}  // namespace vantle
