/*
 * Decides from reported facts whether a folder may be encrypted or an archive restored, and throws
 * the first broken rule as a typed refusal. planEncryption and planDecryption ask the provider
 * about the input, check it, then hand the standardized output to approveOutput, which judges the
 * folder the output will lie in. The path rules compare whole components of text and read no disk,
 * so they rely on the provider's canonical paths. Free space is a separate step that the planners
 * do not take.
 */
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vantle {

namespace {

using Denial = EncryptionSafeguardDenial;

constexpr std::string_view protectedSentence = "That location is protected. Choose a normal data folder.";

// Both sides must already be normalized: the first test compares plain text, and "/var/" against
// "/var" is neither equal nor a descendant.
bool equalsOrBelow(std::string_view path, std::string_view ancestor) {
    return path == ancestor || EncryptionSafeguards::isDescendant(path, ancestor);
}

// The extension of a path's last component as the platform names it: after the last dot, unless
// that dot begins the name; lower-cased.
std::string lowerExtension(std::string_view component) {
    // "a.tar.gz" gives "gz", ".config" gives nothing, and "name." gives an empty string too, so
    // callers test for empty before they look in a table.
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(component.substr(dot + 1));
    // The parameter is unsigned because std::tolower is undefined for a negative char, which a
    // byte of a non-ASCII name can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

// The removable media test must come first, since "/run" is a denied tree: "/run/media/ann/disk"
// passes, while "/run/user" is refused.
std::optional<Denial> systemTreeDenial(std::string_view path) {
    if (equalsOrBelow(path, EncryptionSafeguards::removableMediaContainer)) return std::nullopt;
    for (std::string_view tree : EncryptionSafeguards::deniedSystemTrees) {
        if (equalsOrBelow(path, tree)) return Denial::systemTree;
    }
    return std::nullopt;
}

// ".Trash-1000" matches; ".Trash-10a" does not. The size test refuses a bare ".Trash-", which
// all_of would accept because it is true for an empty range.
bool isMountTrash(std::string_view component) {
    const std::string_view prefix = EncryptionSafeguards::mountTrashPrefix;
    if (component.size() <= prefix.size() || component.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(component.begin() + static_cast<std::ptrdiff_t>(prefix.size()), component.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Looks at every component, so a folder deep inside a store is refused as well. Names must match
// exactly, but extensions are lower-cased first: "Disk.BackupDB" matches by its extension.
bool carriesBackupMarker(std::string_view path) {
    const std::vector<std::string> pieces = EncryptionSafeguards::components(path);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        if (listed(EncryptionSafeguards::backupMarkerComponents, piece)) return true;
        if (piece.starts_with(EncryptionSafeguards::timeMachinePrefix)) return true;
        // The name "timeshift" alone is no marker; "/mnt/d/timeshift/snapshots-daily" is one. The
        // index test keeps the look at the next component in range.
        if (piece == EncryptionSafeguards::timeshiftComponent && i + 1 < pieces.size() &&
            pieces[i + 1].starts_with(EncryptionSafeguards::timeshiftSnapshotsPrefix)) {
            return true;
        }
        const std::string extension = lowerExtension(piece);
        if (!extension.empty() && listed(EncryptionSafeguards::backupMarkerExtensions, extension)) return true;
    }
    return false;
}

// Only the last component counts here, unlike the backup markers: "/data/Old.app" matches,
// "/data/Old.app/notes" does not.
bool hasDeniedBundleExtension(std::string_view path) {
    const std::vector<std::string> pieces = EncryptionSafeguards::components(path);
    if (pieces.empty()) return false;
    const std::string extension = lowerExtension(pieces.back());
    return !extension.empty() && listed(EncryptionSafeguards::deniedBundleExtensions, extension);
}

// The subtrees are measured from the given home, but the trash name is sought in each component,
// so a mount's trash is found wherever the mount lies.
bool isUserLibrary(std::string_view path, std::string_view home) {
    for (std::string_view subtree : EncryptionSafeguards::userLibraryHomeSubtrees) {
        if (equalsOrBelow(path, EncryptionSafeguards::normalized(std::string(home) + "/" + std::string(subtree)))) return true;
    }
    const std::vector<std::string> pieces = EncryptionSafeguards::components(path);
    return std::any_of(pieces.begin(), pieces.end(), [](const std::string& piece) { return isMountTrash(piece); });
}

// The output must not exist yet, so the location rules run on its parent's facts. sourcePath must
// be canonical and normalized.
void approveOutput(const std::filesystem::path& output, std::string_view sourcePath, bool outputIsPlaintext,
                   const EncryptionSafeguardFactProviding& provider) {
    if (provider.exists(output)) throw EncryptionSafeguardError(Denial::destinationExists);
    const EncryptionSafeguardFacts parent = provider.facts(output.parent_path());
    if (!parent.isDirectory || parent.isSymbolicLink) throw EncryptionSafeguardError(Denial::linkTraversal);
    const std::string parentPath = EncryptionSafeguards::normalized(parent.canonicalPath);
    if (const auto denial = EncryptionSafeguards::outputParentDenial(parentPath)) throw EncryptionSafeguardError(*denial);
    if (parent.isReadOnlySnapshot) throw EncryptionSafeguardError(Denial::backupOrSnapshot);
    if (outputIsPlaintext && (parent.isCloudSynced || EncryptionSafeguards::isCloudSyncedPath(parentPath, parent.homePath))) {
        throw EncryptionSafeguardError(Denial::cloudSyncedDestination);
    }
    // The output has no canonical path of its own yet, so it takes its parent's plus its last
    // name. That puts it in the same form as sourcePath before the two are compared.
    const std::string canonicalOutput = (parentPath == "/" ? std::string() : parentPath) + "/" + output.filename().string();
    if (EncryptionSafeguards::overlaps(sourcePath, canonicalOutput)) throw EncryptionSafeguardError(Denial::pathOverlap);
}

}  // namespace

// The denial is kept beside the message because several denials share one sentence, so the text
// alone cannot tell them apart.
EncryptionSafeguardError::EncryptionSafeguardError(EncryptionSafeguardDenial denial)
    : RecoveryProductError(std::string(sentence(denial))), denial_(denial) {}

std::string_view EncryptionSafeguardError::sentence(EncryptionSafeguardDenial denial) noexcept {
    switch (denial) {
    case Denial::filesystemRoot:
    case Denial::systemTree:
    case Denial::containerRoot:
    case Denial::homeDirectory:
    case Denial::userLibrary:
    case Denial::volumeRoot:
    case Denial::backupOrSnapshot: return protectedSentence;
    case Denial::linkTraversal: return "That selection is a link or resolves outside itself. Choose the real folder.";
    case Denial::bundleOrPackage: return "That item is an app or library package. Export its data first, then encrypt the export.";
    case Denial::notADirectory: return "Choose a folder, not a file.";
    case Denial::notAFile: return "Choose an encrypted archive, not a folder.";
    case Denial::notOwnedByYou: return "That folder belongs to another user account.";
    case Denial::unreadableLocation: return "That location could not be read.";
    case Denial::destinationExists: return "Destination already exists.";
    case Denial::pathOverlap: return "The destination cannot be inside the source, and the source cannot be inside the destination.";
    case Denial::cloudSyncedDestination:
        return "Restoring there would upload the decrypted files to a cloud sync folder. Choose a local folder or an external drive.";
    case Denial::insufficientSpace: return "There is not enough free space to finish safely.";
    case Denial::unmeasurableSpace: return "Free space could not be measured, so the operation did not start.";
    }
    return protectedSentence;
}

namespace EncryptionSafeguards {

// "/a/b//" becomes "/a/b". The bound of two characters lets "///" stop at "/". Slashes inside the
// path stay, as do "." and "..".
std::string normalized(std::string_view path) {
    std::string text(path);
    while (text.size() >= 2 && text.back() == '/') text.pop_back();
    return text.empty() ? "/" : text;
}

// "/a//b" gives "a" and "b"; the root gives no pieces. The leading slash leaves no trace, so "a/b"
// and "/a/b" give the same result. The archive's restore also walks its relative paths with this.
std::vector<std::string> components(std::string_view path) {
    const std::string text = normalized(path);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return pieces;
}

// "/data/a/b" is below "/data/a", but "/data/ab" is not. The root has no components, so any other
// path is below it. The size test also keeps std::equal from reading past the shorter list.
bool isDescendant(std::string_view path, std::string_view ancestor) {
    const std::vector<std::string> below = components(path);
    const std::vector<std::string> above = components(ancestor);
    return above.size() < below.size() && std::equal(above.begin(), above.end(), below.begin());
}

bool overlaps(std::string_view sourcePath, std::string_view outputPath) {
    const std::string source = normalized(sourcePath);
    const std::string output = normalized(outputPath);
    return source == output || isDescendant(output, source) || isDescendant(source, output);
}

// While the table of subtrees is empty this returns false, and the refusal in approveOutput rests
// on the provider's isCloudSynced.
bool isCloudSyncedPath(std::string_view canonicalPath, std::string_view homePath) {
    const std::string path = normalized(canonicalPath);
    for (std::string_view subtree : cloudSyncedHomeSubtrees) {
        if (equalsOrBelow(path, normalized(normalized(homePath) + "/" + std::string(subtree)))) return true;
    }
    return false;
}

// The order decides which denial is reported when several hold: a "/var" that is a mount of
// another owner gives systemTree, not volumeRoot or notOwnedByYou.
std::optional<EncryptionSafeguardDenial> sourceDenial(const EncryptionSafeguardFacts& facts) {
    if (facts.isSymbolicLink) return Denial::linkTraversal;
    if (!facts.isDirectory) return Denial::notADirectory;
    const std::string path = normalized(facts.canonicalPath);
    const std::string home = normalized(facts.homePath);
    if (path == "/") return Denial::filesystemRoot;
    // Must precede the system trees: "/run/media" is exempt there and is refused only by this
    // exact match.
    if (listed(deniedContainerRoots, path)) return Denial::containerRoot;
    if (path == home) return Denial::homeDirectory;
    if (isUserLibrary(path, home)) return Denial::userLibrary;
    if (const auto denial = systemTreeDenial(path)) return denial;
    // The marker finds stores by name; the reported fact covers a read-only snapshot whose path
    // carries no such name.
    if (carriesBackupMarker(path) || facts.isReadOnlySnapshot) return Denial::backupOrSnapshot;
    if (facts.isVolumeRoot) return Denial::volumeRoot;
    if (facts.isPackage || hasDeniedBundleExtension(path)) return Denial::bundleOrPackage;
    if (!facts.isOwnedByEffectiveUser) return Denial::notOwnedByYou;
    return std::nullopt;
}

// Shorter than sourceDenial: the home itself and a mount's root are accepted as parents, so an
// archive can be placed directly in either.
std::optional<EncryptionSafeguardDenial> outputParentDenial(std::string_view canonicalParentPath) {
    const std::string path = normalized(canonicalParentPath);
    if (path == "/") return Denial::filesystemRoot;
    if (listed(deniedContainerRoots, path)) return Denial::containerRoot;
    if (const auto denial = systemTreeDenial(path)) return denial;
    if (carriesBackupMarker(path)) return Denial::backupOrSnapshot;
    return std::nullopt;
}

// For 100,000,000 bytes this is 105,000,000 plus the floor of 33,554,432, so 138,554,432; for zero
// it is the floor alone. Multiplying before dividing keeps the extra five percent, which integer
// 105 / 100 would lose, and the first test keeps that product from overflowing.
std::int64_t requiredCapacityBytes(std::int64_t plaintextBytes) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    if (plaintextBytes > largest / capacityOverheadNumerator) return largest;
    const std::int64_t scaled = plaintextBytes * capacityOverheadNumerator / capacityOverheadDenominator;
    if (scaled > largest - capacityFloorBytes) return largest;
    return scaled + capacityFloorBytes;
}

// Unknown space is refused, not taken as enough; exactly the required amount passes.
std::optional<EncryptionSafeguardDenial> capacityDenial(std::int64_t plaintextBytes, std::optional<std::int64_t> availableBytes) {
    if (!availableBytes) return Denial::unmeasurableSpace;
    if (*availableBytes >= requiredCapacityBytes(plaintextBytes)) return std::nullopt;
    return Denial::insufficientSpace;
}

void approveCapacity(std::int64_t plaintextBytes, const std::filesystem::path& writingTo, const EncryptionSafeguardFactProviding& facts) {
    if (const auto denial = capacityDenial(plaintextBytes, facts.availableCapacityBytes(writingTo))) {
        throw EncryptionSafeguardError(*denial);
    }
}

// ".." is resolved by text alone, so "/a/link/../b" becomes "/a/b" wherever the link points.
// lexically_normal keeps a trailing slash; if it stayed, filename() would be empty and
// parent_path() would name the folder itself, which would mislead approveOutput.
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::string text = std::filesystem::absolute(path).lexically_normal().string();
    return normalized(text);
}

// The source is judged before the output, so its denial wins when both are bad. The false marks
// the output as not plaintext, which lets an archive go into a cloud-synced folder.
EncryptionSafeguardPlan planEncryption(const std::filesystem::path& sourceFolder, const std::filesystem::path& archivePath,
                                       const EncryptionSafeguardFactProviding& facts) {
    const EncryptionSafeguardFacts source = facts.facts(sourceFolder);
    if (const auto denial = sourceDenial(source)) throw EncryptionSafeguardError(*denial);
    EncryptionSafeguardPlan plan{normalized(source.canonicalPath), standardized(archivePath)};
    approveOutput(plan.destination, normalized(source.canonicalPath), false, facts);
    return plan;
}

// Of the archive itself only a link or a folder is refused here; sourceDenial is not applied.
// Restoring "/d/a.vt" to "/d/a" is no overlap, since the last components differ.
EncryptionSafeguardPlan planDecryption(const std::filesystem::path& archivePath, const std::filesystem::path& destinationFolder,
                                       const EncryptionSafeguardFactProviding& facts) {
    const EncryptionSafeguardFacts archive = facts.facts(archivePath);
    if (archive.isSymbolicLink) throw EncryptionSafeguardError(Denial::linkTraversal);
    if (archive.isDirectory) throw EncryptionSafeguardError(Denial::notAFile);
    EncryptionSafeguardPlan plan{normalized(archive.canonicalPath), standardized(destinationFolder)};
    approveOutput(plan.destination, normalized(archive.canonicalPath), true, facts);
    return plan;
}

}  // namespace EncryptionSafeguards

}  // namespace vantle
