#pragma once

// The format in which a new value of a production field is generated.

#include "VantleDocuments/EnumNames.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

enum class SecretGeneration { base64url32, base64url48, hex32 };

constexpr auto enumNames(SecretGeneration) {
    return std::to_array<EnumName<SecretGeneration>>({
        {SecretGeneration::base64url32, "base64url-32"},
        {SecretGeneration::base64url48, "base64url-48"},
        {SecretGeneration::hex32, "hex-32"},
    });
}

inline constexpr auto allSecretGenerations = allValues<SecretGeneration>();

}  // namespace vantle
