/*
 * Claims the per-user GUI lock and turns the ways the claim can fail into an OwnershipError.
 * acquire opens the lock file, tries the lock without waiting and moves it into the returned
 * object, so the claim lasts as long as that object does. Lock errors are translated by their
 * case; exceptions of other types pass through unchanged.
 */
#include "Vantle/Entry/GUIInstanceOwnership.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <cstring>

namespace vantle {

GUIInstanceOwnership::OwnershipError::OwnershipError(Case c, std::string stage, int status, const std::string& sentence)
    : Error(sentence), kind_(c), stage_(std::move(stage)), status_(status) {}

GUIInstanceOwnership::OwnershipError GUIInstanceOwnership::OwnershipError::unavailable(std::string stage, int status) {
    // The sentence copies the stage text here, before the next line moves stage away.
    std::string sentence = "The single-GUI lock could not be taken (" + stage + ": " + std::strerror(status) + ")";
    return OwnershipError(Case::unavailable, std::move(stage), status, sentence);
}

GUIInstanceOwnership::OwnershipError GUIInstanceOwnership::OwnershipError::alreadyOwned() {
    return OwnershipError(Case::alreadyOwned, {}, 0, "Another Vantle app is already running for this user");
}

GUIInstanceOwnership::OwnershipError GUIInstanceOwnership::OwnershipError::unsafePath() {
    return OwnershipError(Case::unsafePath, {}, 0, "The single-GUI lock file or its folder is not safe to use");
}

std::filesystem::path GUIInstanceOwnership::applicationLockFilePath() { return Locations::guiInstanceLock(); }

bool GUIInstanceOwnership::shouldClaim(const std::vector<std::string>& arguments, bool hasLaunchHealthRequest) {
    // A launch-health run claims the lock whatever its arguments are.
    if (hasLaunchHealthRequest || arguments.empty()) return true;
    // One other word is enough to refuse: "--show-setup" followed by "--diagnostics" gives false
    // at the second.
    for (const std::string& argument : arguments)
        if (argument != "--show-setup" && argument != "--show-secrets") return false;
    return true;
}

std::unique_ptr<GUIInstanceOwnership> GUIInstanceOwnership::acquire(const std::filesystem::path& lockFilePath) {
    using Case = FileLockError::Case;
    try {
        FileLock lock = FileLock::openPrivate(lockFilePath, FileLock::Kind::flock);
        // This is no FileLockError, so the handler below does not catch it and the caller sees
        // alreadyOwned.
        if (!lock.tryLock()) throw OwnershipError::alreadyOwned();
        // The constructor is private, so std::make_unique could not call it.
        return std::unique_ptr<GUIInstanceOwnership>(new GUIInstanceOwnership(std::move(lock)));
    } catch (const FileLockError& error) {
        switch (error.kind()) {
        case Case::folderUnavailable: throw OwnershipError::unavailable("directory", error.errorNumber());
        case Case::fileUnavailable: throw OwnershipError::unavailable("lock-file", error.errorNumber());
        case Case::notPrivate: throw OwnershipError::unsafePath();
        case Case::lockFailed: throw OwnershipError::unavailable("flock", error.errorNumber());
        }
        // Reached only for a kind outside the four cases; the FileLockError then goes on as it is.
        throw;
    }
}

}  // namespace vantle
