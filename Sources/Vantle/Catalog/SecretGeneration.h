#pragma once

// The format in which a new value of a production field is generated.

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

enum class SecretGeneration { base64url32, base64url48, hex32 };

inline constexpr std::array<SecretGeneration, 3> allSecretGenerations{
    SecretGeneration::base64url32, SecretGeneration::base64url48, SecretGeneration::hex32};

// "base64url-32", "base64url-48", "hex-32".
std::string_view rawValue(SecretGeneration generation) noexcept;
std::optional<SecretGeneration> secretGenerationFromRawValue(std::string_view raw) noexcept;
// A JSON string holding one of the texts above; AgentBridgeDecodingError otherwise.
SecretGeneration decodeSecretGeneration(const nlohmann::json& json);

}  // namespace vantle
