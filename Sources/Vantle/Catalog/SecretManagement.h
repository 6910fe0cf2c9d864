#pragma once

// Who supplies the value of a production field: a person through intake or replace, or the
// infrastructure's own rotation (which intake paths such as bulk handoff leave alone).

#include "VantleDocuments/EnumNames.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

enum class SecretManagement { intake, infraRotation };

constexpr auto enumNames(SecretManagement) {
    return std::to_array<EnumName<SecretManagement>>({
        {SecretManagement::intake, "intake"},
        {SecretManagement::infraRotation, "infra-rotation"},
    });
}

inline constexpr auto allSecretManagements = allValues<SecretManagement>();

}  // namespace vantle
