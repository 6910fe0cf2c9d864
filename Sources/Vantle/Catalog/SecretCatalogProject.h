#pragma once

// One project of the production catalog with the fields it declares. Identified by its name.

#include "Vantle/Catalog/SecretCatalogField.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantle {

struct SecretCatalogProject {
    std::vector<SecretCatalogField> fields;  // in the tool's order
    std::string project;

    const std::string& id() const noexcept { return project; }

    // Its fields are listed below the type (DocumentFields::FieldList): `fields` is a member.
    // Lenient; throws DocumentError.
    static SecretCatalogProject decode(const nlohmann::json& json);
    BridgeJSONValue toJSON() const;
};

template <>
struct DocumentFields::FieldList<SecretCatalogProject> {
    static constexpr auto get() {
        using DocumentFields::field;
        return std::make_tuple(field("fields", &SecretCatalogProject::fields), field("project", &SecretCatalogProject::project));
    }
};

inline BridgeJSONValue SecretCatalogProject::toJSON() const { return DocumentFields::encode(*this); }

inline SecretCatalogProject SecretCatalogProject::decode(const nlohmann::json& json) {
    return DocumentFields::decode<SecretCatalogProject>(json);
}

}  // namespace vantle
