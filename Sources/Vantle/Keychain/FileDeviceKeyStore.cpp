/*
 * Keeps the device key in one small private file, opening the protected folder anew for each load,
 * save or delete, so no descriptor is held between calls.
 */
#include "Vantle/Keychain/FileDeviceKeyStore.h"

#include "VantlePlatform/ItemStore/ProtectedFolder.h"

namespace vantle {

namespace {

// An upper bound on reading only; the key's exact length is not checked in this class.
constexpr std::size_t maximumKeyFileBytes = 1024;

}  // namespace

std::filesystem::path FileDeviceKeyStore::deviceKeyPath() { return ProtectedFolder::pathOf(folder) / fileName; }

std::optional<SecretBytes> FileDeviceKeyStore::loadRawKey() {
    auto bytes = ProtectedFolder::open(folder).readOwnPrivateIfExists(fileName, maximumKeyFileBytes);
    if (!bytes) return std::nullopt;
    return SecretBytes::adopt(*bytes);
}

void FileDeviceKeyStore::saveRawKey(const SecretBytes& rawKey) {
    ProtectedFolder::open(folder).writeAtomically(fileName, rawKey.exposedView());
}

void FileDeviceKeyStore::deleteRawKey() { (void)ProtectedFolder::open(folder).remove(fileName); }

}  // namespace vantle
