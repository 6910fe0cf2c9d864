#pragma once

// Who supplies the value of a production field: a person through intake or replace, or the
// infrastructure's own rotation (which intake paths such as bulk handoff leave alone).

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

enum class SecretManagement { intake, infraRotation };

inline constexpr std::array<SecretManagement, 2> allSecretManagements{SecretManagement::intake,
                                                                       SecretManagement::infraRotation};

// "intake", "infra-rotation".
std::string_view rawValue(SecretManagement management) noexcept;
std::optional<SecretManagement> secretManagementFromRawValue(std::string_view raw) noexcept;
// A JSON string holding one of the texts above; AgentBridgeDecodingError otherwise.
SecretManagement decodeSecretManagement(const nlohmann::json& json);

}  // namespace vantle
