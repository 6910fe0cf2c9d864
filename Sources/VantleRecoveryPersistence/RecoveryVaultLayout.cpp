/*
 * Judges a store folder by the names and file status of its entries, without reading any contents.
 * The name rules sort entries into the store's own and foreign ones, and the file rule finds those
 * with a second name. The survey applies both to the root first and then to the two inner folders,
 * collecting what it finds into sorted lists. The sentence helpers at the end turn such lists into
 * text for a person.
 */
#include "VantleRecoveryPersistence/RecoveryVaultLayout.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderEntries.h"

#include <algorithm>
#include <cerrno>

namespace vantle::RecoveryVaultLayout {

// What stands between the two ends is not checked.
bool isTemporaryName(std::string_view name) noexcept { return name.starts_with(".vt-txn-") && name.ends_with(".tmp"); }

// Takes "12--<64 digits>.json" apart from the outside in: suffix off, split at the double hyphen,
// then each half checked. The name is judged alone; whether the digest matches the contents is not
// looked at.
bool looksLikeGenerationDigestFilename(std::string_view name, std::string_view suffix) noexcept {
    // The <= also refuses a bare ".json", which would leave an empty stem.
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    const std::size_t hyphen = stem.find('-');
    // The bounds test has to come before stem[hyphen + 1] is read.
    if (hyphen == std::string_view::npos || hyphen + 1 >= stem.size() || stem[hyphen + 1] != '-') return false;
    if (stem.find('-', hyphen + 2) != std::string_view::npos) return false;
    const std::string_view generation = stem.substr(0, hyphen);
    const std::string_view hex = stem.substr(hyphen + 2);
    // Refusing a leading zero gives each generation one spelling, and rules out generation 0.
    if (generation.empty() || generation.front() == '0' || generation.size() > 19) return false;
    if (!std::all_of(generation.begin(), generation.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Digit strings of equal length sort as their numbers do, so the largest 63-bit value can be
    // tested without a conversion that might overflow: "9223372036854775808" is refused.
    if (generation.size() == 19 && generation > "9223372036854775807") return false;
    return Hex::isLowerDigest(hex);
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

// Goes by the folder prefix alone: "manifests/x" gets the manifest limit although "x" is no valid
// name.
std::optional<std::int64_t> maximumBytesAt(std::string_view relativeName) noexcept {
    if (relativeName == descriptorName) return maximumDescriptorBytes;
    if (relativeName.starts_with("manifests/")) return maximumManifestBytes;
    if (relativeName.starts_with("snapshots/")) return maximumSnapshotBytes;
    return std::nullopt;
}

// The first broken rule wins. Type comes before link count because a directory commonly has
// several links and would otherwise be reported as secondName. A file of exactly maximumBytes
// passes.
FileFault fileFault(const FileStatus& status, std::int64_t maximumBytes) noexcept {
    if (!status.isRegular()) return FileFault::notRegular;
    if (status.linkCount != 1) return FileFault::secondName;
    if (status.size < 0 || status.size > maximumBytes) return FileFault::tooLarge;
    return FileFault::none;
}

namespace {

// Whether the entry, judged as the store reads a file, has a second name. A file the rule
// refuses for another reason is left to the reading that meets it.
bool hasSecondName(const FolderHandle& folder, std::string_view name, std::int64_t maximumBytes) {
    const std::optional<FileStatus> status = folder.entry(name);
    return status && fileFault(*status, maximumBytes) == FileFault::secondName;
}

// A folder of the root that holds a store's descriptor itself.
bool holdsBackupFolder(const FolderHandle& root, std::string_view name) {
    // An entry that is gone since the listing, is no directory or cannot be opened simply counts
    // as no backup folder.
    const std::optional<FileStatus> status = root.entry(name);
    if (!status || !status->isDirectory()) return false;
    const std::optional<FolderHandle> inner = root.openFolder(name);
    if (!inner) return false;
    const std::optional<FileStatus> descriptor = inner->entry(descriptorName);
    return descriptor && descriptor->isRegular();
}

}  // namespace

// Nothing is returned only when a listing or an inner folder's opening fails; a single entry that
// vanishes meanwhile does not end the survey.
std::optional<Survey> survey(const FolderHandle& root) {
    std::optional<std::vector<std::string>> names = FolderEntries::names(root);
    if (!names) return std::nullopt;
    Survey result;
    for (const std::string& name : *names) {
        if (!isRootEntryName(name)) {
            // A backup one level down is listed twice: it is foreign to this store, and also worth
            // naming by itself.
            result.foreignEntries.push_back(name);
            if (holdsBackupFolder(root, name)) result.backupFoldersInside.push_back(name);
        } else if (name == descriptorName) {
            // The name alone decides this, whatever kind of entry bears it.
            result.holdsVault = true;
            result.holdsDescriptor = true;
            if (hasSecondName(root, name, maximumDescriptorBytes)) result.linkedEntries.push_back(name);
        }
    }
    for (const std::string_view kind : {snapshotsName, manifestsName}) {
        // A missing inner folder is no failure, so an empty folder yields an empty survey.
        if (std::find(names->begin(), names->end(), kind) == names->end()) continue;
        const std::optional<FileStatus> status = root.entry(kind);
        // A link or a file in the folder's place is no stray to move out: the copy is damaged,
        // and the store's own refusal says so.
        if (!status || !status->isDirectory()) continue;
        const std::optional<FolderHandle> folder = root.openFolder(kind);
        // Skipping an unreadable folder would make its generation files look absent, so the whole
        // survey gives up.
        if (!folder) return std::nullopt;
        const std::optional<std::vector<std::string>> inside = FolderEntries::names(*folder);
        if (!inside) return std::nullopt;
        const bool manifests = kind == manifestsName;
        for (const std::string& name : *inside) {
            // This has to precede the name test below, which accepts temporaries too and would
            // count them as generation files.
            if (isTemporaryName(name)) continue;
            if (manifests ? isManifestEntryName(name) : isSnapshotEntryName(name)) {
                result.holdsVault = true;
                ++result.generationFiles;
                if (hasSecondName(*folder, name, manifests ? maximumManifestBytes : maximumSnapshotBytes))
                    result.linkedEntries.push_back(std::string(kind) + "/" + name);
            } else {
                result.foreignEntries.push_back(std::string(kind) + "/" + name);
            }
        }
    }
    // Sorting makes the result independent of the order in which the folder was listed.
    std::sort(result.foreignEntries.begin(), result.foreignEntries.end());
    std::sort(result.linkedEntries.begin(), result.linkedEntries.end());
    std::sort(result.backupFoldersInside.begin(), result.backupFoldersInside.end());
    return result;
}

// Expects at least one entry, and leaves the full stop to the caller.
std::string secondNameSentence(const std::vector<std::string>& linkedEntries) {
    const bool one = linkedEntries.size() == 1;
    return quotedEntries(linkedEntries) +
           (one ? " has a second name on this drive (a hard link): remove the other name"
                : " have second names on this drive (hard links): remove the other names") +
           ", or copy the folder with \u201Ccp -r\u201D";
}

std::string quotedEntries(const std::vector<std::string>& entries) {
    constexpr std::size_t named = 3;
    const auto quoted = [](const std::string& entry) { return "\u201C" + entry + "\u201D"; };
    std::string text;
    // Four entries are all shown, so the text never ends in "1 more"; five give three names and
    // "and 2 more".
    const std::size_t shown = entries.size() > named + 1 ? named : entries.size();
    for (std::size_t i = 0; i < shown; ++i) {
        // "and" goes before the last name only when nothing is left out; otherwise the count below
        // brings its own.
        if (i > 0) text += i + 1 == shown && shown == entries.size() ? " and " : ", ";
        text += quoted(entries[i]);
    }
    if (shown < entries.size()) text += " and " + std::to_string(entries.size() - shown) + " more";
    return text;
}

}  // namespace vantle::RecoveryVaultLayout
