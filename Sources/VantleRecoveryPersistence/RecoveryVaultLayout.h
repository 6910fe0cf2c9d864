#pragma once

// Which entries of a vault store's folder are the store's own: the one judgement that the store's
// open, the backup folders' check and the restore's sentences share, so that a folder the check
// calls whole is one the restore opens. The root holds "vault.json", "snapshots", "manifests"
// and the store's temporaries; "manifests" holds "<G>--<H>.json" files, "snapshots"
// "<G>--<H>.vtvault" files, each beside temporaries. Anything else, a dot file a desktop leaves
// included, is foreign: the store refuses the folder while it is there (decision REC-52).

#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::RecoveryVaultLayout {

inline constexpr std::string_view descriptorName = "vault.json";
inline constexpr std::string_view snapshotsName = "snapshots";
inline constexpr std::string_view manifestsName = "manifests";

// ".vt-txn-" … ".tmp": a temporary sibling of a store write, in any of the three folders.
bool isTemporaryName(std::string_view name) noexcept;
// "<G>--<H><suffix>": G a decimal generation without a leading zero that fits 63 bits, H 64
// lower-case hexadecimal digits.
bool looksLikeGenerationDigestFilename(std::string_view name, std::string_view suffix) noexcept;
bool isRootEntryName(std::string_view name) noexcept;
bool isManifestEntryName(std::string_view name) noexcept;
bool isSnapshotEntryName(std::string_view name) noexcept;

// Largest file of each kind, in bytes.
inline constexpr std::int64_t maximumDescriptorBytes = 65536;
inline constexpr std::int64_t maximumManifestBytes = 1048576;
inline constexpr std::int64_t maximumSnapshotBytes = 67108908;
// The limit of a file by its place relative to the folder: "vault.json", "manifests/…",
// "snapshots/…"; nothing for any other place.
std::optional<std::int64_t> maximumBytesAt(std::string_view relativeName) noexcept;

// The one rule by which a file of the store is read, by the store's open and by the backup
// check alike: a regular file (never a link), with exactly one name, within its kind's limit.
// A second name would let a write through the other name change a file the store holds as
// written once, so the store refuses it however equal its bytes are.
enum class FileFault { none, notRegular, secondName, tooLarge };
FileFault fileFault(const FileStatus& status, std::int64_t maximumBytes) noexcept;

struct Survey {
    // Entries the store does not own, relative to the folder ("README.txt", "snapshots/x.vtvault"),
    // sorted. A link or a file in the place of "snapshots" or "manifests" is not one of them: it
    // is a damaged copy, not a stray to move out.
    std::vector<std::string> foreignEntries;
    // Whether the folder holds a store's descriptor, or any generation file.
    bool holdsVault = false;
    // The well-named generation files of "manifests" and "snapshots", temporaries left out.
    std::size_t generationFiles = 0;
    // The store's own files ("vault.json", generation files) that break the file rule by having
    // a second name on the drive (a hard link: `cp -al`, `rsync --link-dest`, a deduplicating
    // tool), relative to the folder and sorted.
    std::vector<std::string> linkedEntries;
    // Whether "vault.json" is there (beside generation files or not).
    bool holdsDescriptor = false;
    // Folders in the root that hold a store's descriptor themselves: the backup's folder one
    // level down, when the folder that holds it was chosen. Sorted.
    std::vector<std::string> backupFoldersInside;
};

// The folder's entries as the store judges them, listed without following a link; nothing when
// a folder of the layout cannot be listed (errno says why).
std::optional<Survey> survey(const FolderHandle& root);

// The sentence's end for linked entries: "“vault.json” has a second name on this drive (a hard
// link): remove the other name, or copy the folder with “cp -r”", for more entries in the plural.
std::string secondNameSentence(const std::vector<std::string>& linkedEntries);

// "“README.txt”", "“README.txt” and “snapshots/x”", "“a”, “b” and 3 more": the first entries,
// each quoted.
std::string quotedEntries(const std::vector<std::string>& entries);

}  // namespace vantle::RecoveryVaultLayout
