#pragma once

// One declared field of a project in the production catalog: what the project list and the
// request form show before the live schema is fetched. Read from the production tool and
// written to (and read back from) the catalog cache.

#include "Vantle/Catalog/SecretGeneration.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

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

    static constexpr auto fields() {
        using DocumentFields::field;
        using F = SecretCatalogField;
        return std::make_tuple(field("generation", &F::generation), field("id", &F::id), field("key", &F::key),
                               field("optional", &F::optional));
    }
    // Lenient, as SecretField::decode; throws DocumentError.
    static SecretCatalogField decode(const nlohmann::json& json) { return DocumentFields::decode<SecretCatalogField>(json); }
    // The cache form: the same members, `generation` left out when absent.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }

    friend bool operator==(const SecretCatalogField&, const SecretCatalogField&) = default;
};

}  // namespace vantle

template <>
struct std::hash<vantle::SecretCatalogField> {
    std::size_t operator()(const vantle::SecretCatalogField& field) const noexcept;
};
