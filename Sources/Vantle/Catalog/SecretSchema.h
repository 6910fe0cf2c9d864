#pragma once

// The live production schema of one project. Decoded only; which schemas a caller accepts
// (its project, version 1 and plane "host") is the caller's rule, checked after decoding.

#include "Vantle/Catalog/SecretField.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

struct SecretSchema {
    std::vector<SecretField> fields;  // in the tool's order
    std::string mode;                 // carried as reported; nothing is decided by it
    std::string plane;
    std::string project;
    std::int64_t version = 0;

    // Lenient; throws DocumentError (a field's own failure included).
    static SecretSchema decode(const nlohmann::json& json);
};

}  // namespace vantle
