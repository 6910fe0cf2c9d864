#pragma once

// The one-file registries of the recovery folder ("Recovery" in the user's protected state
// folder): the project recipient rosters and the project root receipts. They decide whose keys
// a project's archives are sealed to and which root a project's phrase must have, so they never
// lie where the person's other programs can write; only the app and its lanes, holding the
// protected group, reach them. Read whole by descriptor without following a link (the file the
// user's own and closed to others), their schema label checked, and written whole and atomically
// (folder 0700 when made, file 0600).

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The entries of the document's array `key`, each read by `entryOf`; none when there is no file.
// Throws as read does, and what `entryOf` throws.
template <class Entry, class EntryOf>
std::vector<Entry> entries(const std::filesystem::path& folder, std::string_view name, std::string_view schema, std::string_view key,
                           EntryOf&& entryOf) {
    std::vector<Entry> all;
    const std::optional<nlohmann::json> document = read(folder, name, schema);
    if (!document) return all;
    for (const nlohmann::json& item : BridgeJSON::requiredArray(*document, key)) all.push_back(entryOf(item));
    return all;
}

// The document of one entry per project: the stored entries of other projects and `entry`, in
// ascending order of project (Unicode scalars of the NFC form), under `key`.
// Hand-written: the registry's frame is two members, its schema label and the list under the
// name each registry gives it; the entries declare their own fields.
template <class Entry>
BridgeJSONValue documentReplacing(std::string_view schema, std::string_view key, std::vector<Entry> stored, const Entry& entry) {
    std::vector<Entry> kept;
    for (Entry& each : stored)
        if (each.project != entry.project) kept.push_back(std::move(each));
    kept.push_back(entry);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Entry& a, const Entry& b) { return Unicode::nfcScalarsLess(a.project, b.project); });
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("schemaVersion", schema);
    document.set(std::string(key), BridgeJSON::documentArray(kept));
    return document;
}

}  // namespace vantle::RecoveryRegistryFile
