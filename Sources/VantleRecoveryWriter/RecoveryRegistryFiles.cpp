/*
 * Reads, removes and creates single registry files in one of two places, the protected state
 * folder or the app's support folder. Each call takes a location and a relative path, checks that
 * path first, and then splits it into a parent folder to open and a file name within it. The only
 * state is the optional support folder, which calls for the protected state do not need.
 */
#include "VantleRecoveryWriter/RecoveryRegistryFiles.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleRecoveryProtocol/RecoveryClassification.h"
#include "VantleRecoveryWriter/RecoveryKeychainInventoryReader.h"

#include <stdexcept>

namespace vantle {
namespace {

using Location = RecoveryFinalizationFileLocation;

// A registry record is at most the registry limit; a larger file is none the restore wrote.
constexpr std::size_t registryFileReadLimit = static_cast<std::size_t>(RecoveryRegistry::maximumBytes);

// Accepts only a relative path with at least one folder and no step that could lead elsewhere:
// "a/b" passes, while "b", "/a/b", "a/../b" and "a/" (whose last part is empty) throw. The parent
// is required because callers open it as the folder that holds the file.
std::filesystem::path registryFileRelativePath(const std::string& path) {
    const std::filesystem::path relative(path);
    if (path.empty() || relative.is_absolute() || !relative.has_parent_path()) throw std::invalid_argument("registry file path");
    for (const std::filesystem::path& part : relative) {
        if (part == "." || part == ".." || part.empty()) throw std::invalid_argument("registry file path");
    }
    return relative;
}

}  // namespace

RecoveryRegistryFiles::RecoveryRegistryFiles(std::optional<std::filesystem::path> supportFolder)
    : supportFolder_(std::move(supportFolder)) {}

RecoveryRegistryFiles RecoveryRegistryFiles::forCurrentUser() {
    return RecoveryRegistryFiles(RecoveryKeychainInventoryReader::defaultSupportDirectoryPath());
}

// Without a support folder this throws rather than resolving the path against the working
// directory.
std::filesystem::path RecoveryRegistryFiles::supportPath(const std::string& path) const {
    if (!supportFolder_) throw std::runtime_error("no support folder");
    return *supportFolder_ / registryFileRelativePath(path);
}

// An absent folder and an absent file both give nullopt, whereas a malformed path throws, so
// nullopt can't hide a bad argument.
std::optional<SecretBytes> RecoveryRegistryFiles::read(Location location, const std::string& path) const {
    std::optional<Bytes> bytes;
    if (location == Location::protectedState) {
        const std::filesystem::path relative = registryFileRelativePath(path);
        const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(relative.parent_path());
        if (!folder) return std::nullopt;
        bytes = folder->readOwnPrivateIfExists(relative.filename().string(), registryFileReadLimit);
    } else {
        bytes = HomeFiles::readOwnPrivateIfExists(supportPath(path), registryFileReadLimit);
    }
    if (!bytes) return std::nullopt;
    return SecretBytes::adopt(*bytes);
}

// Results of the removal are discarded, so the caller can't tell from a normal return whether a
// file was there.
void RecoveryRegistryFiles::remove(Location location, const std::string& path) const {
    if (location == Location::protectedState) {
        const std::filesystem::path relative = registryFileRelativePath(path);
        if (const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(relative.parent_path()))
            (void)folder->remove(relative.filename().string());
        return;
    }
    const std::filesystem::path file = supportPath(path);
    // The predicate admits exactly this file's name, so no sibling in the folder qualifies.
    const std::string name = file.filename().string();
    (void)HomeFiles::remove(file, [&](std::string_view candidate) { return candidate == name; });
}

void RecoveryRegistryFiles::writeNew(Location location, const std::string& path, const SecretBytes& bytes) const {
    std::optional<ProtectedFolder> protectedFolder;
    std::optional<HomeFolder> homeFolder;
    std::string name;
    if (location == Location::protectedState) {
        const std::filesystem::path relative = registryFileRelativePath(path);
        protectedFolder.emplace(ProtectedFolder::open(relative.parent_path()));
        name = relative.filename().string();
    } else {
        const std::filesystem::path file = supportPath(path);
        // The folder has to exist before it can be opened on the next line.
        HomeFiles::ensureDirectory(file.parent_path(), PrivateFiles::ModePolicy::tighten);
        homeFolder.emplace(HomeFolder::open(file.parent_path()));
        name = file.filename().string();
    }
    // Exactly one of the two optionals is filled by now, and both outlive this reference.
    const HomeFolder& folder = protectedFolder ? protectedFolder->files() : *homeFolder;
    folder.writeNew(name, bytes.exposedView(), 0600);
    // The limit leaves room for one byte too many, 101 for a value of 100, so that extra content
    // is not cut off to look equal.
    Bytes read = folder.read(name, bytes.size() + 1);
    const SecretBytes back = SecretBytes::adopt(read);
    // A mismatch throws with the file left in place; undoing the write is up to the caller.
    if (!back.equals(bytes)) throw std::runtime_error("registry file read back differs");
}

}  // namespace vantle
