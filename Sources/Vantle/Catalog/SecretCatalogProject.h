#pragma once

// One project of the production catalog with the fields it declares. Identified by its name.

#include "Vantle/Catalog/SecretCatalogField.h"
#include "VantleDocuments/BridgeJSON.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantle {

struct SecretCatalogProject {
    std::vector<SecretCatalogField> fields;  // in the tool's order
    std::string project;

    const std::string& id() const noexcept { return project; }

    // Lenient; throws DocumentError.
    static SecretCatalogProject decode(const nlohmann::json& json);
    BridgeJSONValue toJSON() const;
};

}  // namespace vantle
