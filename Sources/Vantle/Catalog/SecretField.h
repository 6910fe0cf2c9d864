#pragma once

// One declared field of a project's live production schema, as the production tool reports it:
// where the value lives, whether production holds one now (and its key id), and which services
// read it. Value-free by construction: no member may carry a value.

#include "Vantle/Catalog/SecretGeneration.h"
#include "Vantle/Catalog/SecretManagement.h"
#include "VantleDocuments/DocumentFields.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct SecretField {
    std::vector<std::string> envKeys;
    std::optional<SecretGeneration> generation;
    std::string id;  // "host:<namespace>:<key>" for a field an intake may write; identifies the field
    std::string key;
    std::optional<std::string> keyId;  // absent when production holds no value
    SecretManagement management = SecretManagement::intake;
    std::string namespaceName;  // "namespace" in JSON
    bool optional = false;
    std::string plane;
    bool present = false;
    std::vector<std::string> services;

    // Lenient: members in any order, unknown members ignored, optional members absent or null.
    // Throws DocumentError for a missing required member, a mismatched JSON type or
    // an unknown generation or management text.
    static constexpr auto fields() {
        using DocumentFields::field;
        using F = SecretField;
        return std::make_tuple(field("envKeys", &F::envKeys), field("generation", &F::generation), field("id", &F::id),
                               field("key", &F::key), field("keyId", &F::keyId), field("management", &F::management),
                               field("namespace", &F::namespaceName), field("optional", &F::optional), field("plane", &F::plane),
                               field("present", &F::present), field("services", &F::services));
    }
    static SecretField decode(const nlohmann::json& json) { return DocumentFields::decode<SecretField>(json); }

    friend bool operator==(const SecretField&, const SecretField&) = default;
};

}  // namespace vantle

template <>
struct std::hash<vantle::SecretField> {
    std::size_t operator()(const vantle::SecretField& field) const noexcept;
};
