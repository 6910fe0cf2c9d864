#pragma once

// The one-file registries of the user's recovery folder: read whole by descriptor without
// following a link, their schema label checked, and written whole and atomically (folder 0700
// when made, file 0600).

#include "VantleDocuments/BridgeJSON.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantle::RecoveryRegistryFile {

inline constexpr std::size_t maximumBytes = 16 * 1024 * 1024;

// The document, or nothing when there is no file. Throws on a file that cannot be read, is not
// JSON, or whose schemaVersion is not `schema`.
std::optional<nlohmann::json> read(const std::filesystem::path& file, std::string_view schema);
// Encodes with the bridge encoder (no trailing newline) and replaces the file. Throws.
void write(const std::filesystem::path& file, const BridgeJSONValue& document);

}  // namespace vantle::RecoveryRegistryFile
