#pragma once

// The one-file registries of the recovery folder ("Recovery" in the user's protected state
// folder): the project recipient rosters and the project root receipts. They decide whose keys
// a project's archives are sealed to and which root a project's phrase must have, so they never
// lie where the person's other programs can write; only the app and its lanes, holding the
// protected group, reach them. Read whole by descriptor without following a link (the file the
// user's own and closed to others), their schema label checked, and written whole and atomically
// (folder 0700 when made, file 0600).

#include "VantleDocuments/BridgeJSON.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantle::RecoveryRegistryFile {

inline constexpr std::size_t maximumBytes = 16 * 1024 * 1024;
// The folder below the user's protected state folder (tests name their own).
inline constexpr std::string_view defaultFolder = "Recovery";

// The document at `name` in `folder`, or nothing when there is no file (nothing is made). Throws
// on a file that cannot be read, is not JSON, or whose schemaVersion is not `schema`.
std::optional<nlohmann::json> read(const std::filesystem::path& folder, std::string_view name, std::string_view schema);
// Encodes with the bridge encoder (no trailing newline) and replaces the file. Throws.
void write(const std::filesystem::path& folder, std::string_view name, const BridgeJSONValue& document);

}  // namespace vantle::RecoveryRegistryFile
