#pragma once

// The assist store folder, "Vidaze/v1" in the app's data folder (~/.local/share/Vantle/Vidaze/v1),
// plain state of this user: 0700, reached by descriptor from the home, every file in it 0600 and
// replaced whole by a temporary file, fsync and rename. Nothing here needs the protected group.
// It keeps only what decides nothing (the session log, receipts, the tunnel's public key): the
// records that decide whom a value reaches live in the protected state (AssistTrustFolder.h).

#include "Vantle/Assist/AssistError.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Files/HomeFolder.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// Throws UserFoldersError without a home. Creates nothing.
std::filesystem::path assistStoreDefaultDirectory();

namespace AssistStoreFolder {

// The largest store file any reader takes in: far above what a person's grants and requests fill.
inline constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

// The folder opened by descriptor, created 0700 (with missing parents) when absent and set back
// to 0700 when it is wider. Something other than a folder of this user at the path (a file, a
// symbolic link) throws AssistError::io "Assist store path is not a directory: <path>";
// other failures pass through.
HomeFolder secure(const std::filesystem::path& directory);
// The same for another store's private folder, refused with the store's own sentence.
HomeFolder secure(const std::filesystem::path& directory, const std::string& notDirectory);

// The file's bytes, or nothing when it does not exist; the folder itself is not created.
std::optional<Bytes> readIfExists(const std::filesystem::path& directory, std::string_view name);
// The folder opened by descriptor when it is a folder of this user; nothing when it is missing or
// something else (a file, a link) stands in its place. Nothing is created.
std::optional<HomeFolder> openIfExists(const std::filesystem::path& directory);

// Replaces the file whole (0600), through a temporary file, fsync and rename.
void write(const HomeFolder& folder, std::string_view name, ByteView bytes);
// Removes the store's own file `name` when the folder and the file exist; other failures pass
// through.
void removeIfExists(const std::filesystem::path& directory, std::string_view name);

// The small best-effort files of one JSON object each (the hold and tunnel-fault receipts, the
// key offer ledger), in `directory` or, when none is given, the assist store's folder. None of
// these creates the folder or reports a failure.
// The file's object; nothing when it is absent, unreadable or no object.
std::optional<nlohmann::json> readObject(const std::optional<std::filesystem::path>& directory, std::string_view name);
// Replaces the file with the object's text when the folder exists; a failure leaves the old file.
void writeObject(const std::optional<std::filesystem::path>& directory, std::string_view name, const nlohmann::json& object) noexcept;
// Removes the file; a failure leaves it.
void removeObject(const std::optional<std::filesystem::path>& directory, std::string_view name) noexcept;

}  // namespace AssistStoreFolder

}  // namespace vantle
