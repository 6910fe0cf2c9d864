#include "VantleRecoveryPersistence/RecoveryVaultLayout.h"

#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderEntries.h"

#include <algorithm>
#include <cerrno>

namespace vantle::RecoveryVaultLayout {

bool isTemporaryName(std::string_view name) noexcept { return name.starts_with(".vt-txn-") && name.ends_with(".tmp"); }

bool looksLikeGenerationDigestFilename(std::string_view name, std::string_view suffix) noexcept {
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    const std::size_t hyphen = stem.find('-');
    if (hyphen == std::string_view::npos || hyphen + 1 >= stem.size() || stem[hyphen + 1] != '-') return false;
    if (stem.find('-', hyphen + 2) != std::string_view::npos) return false;
    const std::string_view generation = stem.substr(0, hyphen);
    const std::string_view hex = stem.substr(hyphen + 2);
    if (generation.empty() || generation.front() == '0' || generation.size() > 19) return false;
    if (!std::all_of(generation.begin(), generation.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (generation.size() == 19 && generation > "9223372036854775807") return false;
    return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isRootEntryName(std::string_view name) noexcept {
    return name == descriptorName || name == snapshotsName || name == manifestsName || isTemporaryName(name);
}

bool isManifestEntryName(std::string_view name) noexcept {
    return isTemporaryName(name) || looksLikeGenerationDigestFilename(name, ".json");
}

bool isSnapshotEntryName(std::string_view name) noexcept {
    return isTemporaryName(name) || looksLikeGenerationDigestFilename(name, ".vtvault");
}

std::optional<Survey> survey(const FolderHandle& root) {
    std::optional<std::vector<std::string>> names = FolderEntries::names(root);
    if (!names) return std::nullopt;
    Survey result;
    for (const std::string& name : *names) {
        if (!isRootEntryName(name)) {
            result.foreignEntries.push_back(name);
        } else if (name == descriptorName) {
            result.holdsVault = true;
        }
    }
    for (const std::string_view kind : {snapshotsName, manifestsName}) {
        if (std::find(names->begin(), names->end(), kind) == names->end()) continue;
        const std::optional<FileStatus> status = root.entry(kind);
        // A link or a file in the folder's place is no stray to move out: the copy is damaged,
        // and the store's own refusal says so.
        if (!status || !status->isDirectory()) continue;
        const std::optional<FolderHandle> folder = root.openFolder(kind);
        if (!folder) return std::nullopt;
        const std::optional<std::vector<std::string>> inside = FolderEntries::names(*folder);
        if (!inside) return std::nullopt;
        const bool manifests = kind == manifestsName;
        for (const std::string& name : *inside) {
            if (isTemporaryName(name)) continue;
            if (manifests ? isManifestEntryName(name) : isSnapshotEntryName(name)) {
                result.holdsVault = true;
                ++result.generationFiles;
            } else {
                result.foreignEntries.push_back(std::string(kind) + "/" + name);
            }
        }
    }
    std::sort(result.foreignEntries.begin(), result.foreignEntries.end());
    return result;
}

std::string quotedEntries(const std::vector<std::string>& entries) {
    constexpr std::size_t named = 3;
    const auto quoted = [](const std::string& entry) { return "\u201C" + entry + "\u201D"; };
    std::string text;
    const std::size_t shown = entries.size() > named + 1 ? named : entries.size();
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += i + 1 == shown && shown == entries.size() ? " and " : ", ";
        text += quoted(entries[i]);
    }
    if (shown < entries.size()) text += " and " + std::to_string(entries.size() - shown) + " more";
    return text;
}

}  // namespace vantle::RecoveryVaultLayout
