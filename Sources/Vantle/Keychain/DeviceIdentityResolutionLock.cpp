/*
 * Takes a file lock for device-identity resolution and holds it for the lifetime of a Held object.
 * acquire opens the protected folder, locks the named file in it and gives the descriptor to Held,
 * whose destructor closes it. Folder errors are turned into this lock's own error type.
 */
#include "Vantle/Keychain/DeviceIdentityResolutionLock.h"

#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

namespace vantle {

namespace {

std::string sentenceFor(DeviceIdentityResolutionLockError::Case c, std::int32_t errorNumber) {
    if (c == DeviceIdentityResolutionLockError::Case::unsafePath) return "The device-identity migration lock path is unsafe.";
    return "The device-identity migration lock is unavailable (" + std::to_string(errorNumber) + ").";
}

}  // namespace

DeviceIdentityResolutionLockError::DeviceIdentityResolutionLockError(Case c, std::int32_t errorNumber)
    : CaseDetailError(c, sentenceFor(c, errorNumber), errorNumber) {}

DeviceIdentityResolutionLockError DeviceIdentityResolutionLockError::unavailable(std::int32_t errorNumber) {
    return {Case::unavailable, errorNumber};
}

// The 0 only fills the detail; the unsafe-path sentence leaves the number out.
DeviceIdentityResolutionLockError DeviceIdentityResolutionLockError::unsafePath() { return {Case::unsafePath, 0}; }

DeviceIdentityResolutionLock DeviceIdentityResolutionLock::application() {
    return DeviceIdentityResolutionLock(std::filesystem::path(FileDeviceKeyStore::folder), "identity.lock");
}

std::optional<std::filesystem::path> DeviceIdentityResolutionLock::lockFilePath() const {
    if (!folder_) return std::nullopt;
    return ProtectedFolder::pathOf(*folder_) / name_;
}

DeviceIdentityResolutionLock::Held::~Held() {
    // Closing the only descriptor of the open file releases its flock.
    FileDescriptor closing(descriptor_);
}

DeviceIdentityResolutionLock::Held DeviceIdentityResolutionLock::acquire() const {
    // Without a folder there is nothing to lock, so the caller gets an empty Held, not an error.
    if (!folder_) return Held();
    try {
        const ProtectedFolder folder = ProtectedFolder::open(*folder_);
        // release() gives up ownership; otherwise the temporary would close the descriptor at the
        // end of this statement and drop the lock.
        return Held(folder.lockFile(name_).release());
    } catch (const ProtectedFolderError& error) {
        if (error.kind() == ProtectedFolderError::Case::unsafe) throw DeviceIdentityResolutionLockError::unsafePath();
        // The number survives into the message: 13 ends it with "(13)."
        throw DeviceIdentityResolutionLockError::unavailable(error.errorNumber());
    }
}

}  // namespace vantle
