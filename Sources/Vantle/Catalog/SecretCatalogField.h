#pragma once

// One declared field of a project in the production catalog: what the project list and the
// request form show before the live schema is fetched. Read from the production tool and
// written to (and read back from) the catalog cache.

#include "Vantle/Catalog/SecretGeneration.h"
#include "VantleDocuments/BridgeJSON.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace vantle {

struct SecretCatalogField {
    std::optional<SecretGeneration> generation;
    std::string id;  // identifies the field
    std::string key;
    bool optional = false;

    // Lenient, as SecretField::fromJSON; throws DocumentError.
    static SecretCatalogField fromJSON(const nlohmann::json& json);
    // The cache form: the same members, `generation` left out when absent.
    BridgeJSONValue toJSON() const;

    friend bool operator==(const SecretCatalogField&, const SecretCatalogField&) = default;
};

}  // namespace vantle

template <>
struct std::hash<vantle::SecretCatalogField> {
    std::size_t operator()(const vantle::SecretCatalogField& field) const noexcept;
};
