#pragma once

// This machine's one device identity: the single place that loads its key, creates it the first
// time, decides where it is kept, moves it between places and says how well it is protected.
//
// New callers: DeviceIdentityStore(bundle).loadOrCreateWithProtection() where a feature needs the
// identity and may make it; loadExistingWithProtection() where it must only report it (status
// and continuity lanes). Stores are cheap to make: the storage posture is decided once per
// process, and after the first success every load is answered by the process-wide cache under
// one mutex, with no lock file, item store read or broker process.
//
// The key may be in three places (DeviceKeyStoring): the protected item store (`store`), the
// custody record (`localKeychain`) and the protected device file (`fallback`). Every first load
// runs under the resolution lock (file lock first, then the cache's mutex, briefly).
//
// Resolution (loadOrCreate*), the first step that yields a key ending it:
//   1. the item store: dataProtectionKeychain;
//   2. only when the build prefers the file: the file (deviceOnlyFile); then the custody record,
//      whose key is pulled into the file (save, read back, and only on an equal read-back the
//      record deleted: deviceOnlyFile; otherwise the record stays: loginKeychain);
//   3. otherwise the custody record: loginKeychain;
//   4. otherwise the file, whose key is pushed into the custody record (save, read back, and only
//      on an equal read-back the file deleted: loginKeychain; any failure: fileFallback);
//   5. nothing anywhere: a fresh key, saved to the first place that takes it: the file when the
//      build prefers it (deviceOnlyFile), the item store, the custody record, the file
//      (fileFallback); when every save fails the file's error is thrown.
// A read that fails counts as no key while looking and migrating. But a key that could not be
// read must never be replaced by a fresh one, so when nothing was found after such a failure,
// resolution throws that read error instead of creating a key, and a migration never writes into a
// place whose read failed. Bytes that are not a valid
// P-256 scalar stop everything with DeviceIdentityError(invalidPublicKey): nothing is created,
// moved or deleted.
//
// Lookup without creation (loadExistingWithProtection) reads in resolution's own order (the item
// store first for every build, so that a key that resolution would use is never reported
// missing), takes the first key found with the protection resolution gives a key at rest there,
// and never saves, moves or deletes anything. Read failures count as no key.

#include "Vantle/Keychain/DeviceIdentityCache.h"
#include "Vantle/Keychain/DeviceIdentityResolutionLock.h"
#include "Vantle/Keychain/DeviceKeyStoring.h"
#include "Vantle/Keychain/LoadedDeviceIdentity.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vantle {

class DeviceIdentityStore {
public:
    // The three places of a store, in the order of its fields.
    struct Backends {
        std::shared_ptr<DeviceKeyStoring> store;          // the protected item store
        std::shared_ptr<DeviceKeyStoring> localKeychain;  // the custody record
        std::shared_ptr<DeviceKeyStoring> fallback;       // the protected device file
    };

    // The app's store for the bundle it runs from: KeychainDeviceKeyStore,
    // LoginKeychainDeviceKeyStore(appBundle) and FileDeviceKeyStore, the shared cache, the
    // application lock, and the file preferred exactly when the bundle's storage posture is
    // `neither` (DeviceIdentityStorage::current, decided once per process).
    explicit DeviceIdentityStore(const std::filesystem::path& appBundle);
    // Everything given (tests, and callers that bring their own places).
    DeviceIdentityStore(Backends backends, DeviceIdentityCache& cache, DeviceIdentityResolutionLock resolutionLock, bool prefersFileStore);

    bool prefersFileStore() const noexcept { return prefersFileStore_; }

    // The identity, made and stored when there is none.
    std::shared_ptr<const DeviceIdentity> loadOrCreate();
    // The cache when it is filled; otherwise, under the lock, the cache again, then resolution,
    // whose result fills the cache. Throws the lock's errors, a read error that may hide a key,
    // the last save error and DeviceIdentityError.
    LoadedDeviceIdentity loadOrCreateWithProtection();
    // The cache when it is filled; otherwise, under the lock, the cache again, then the lookup; a
    // found identity fills the cache with wasCreated false. Nothing when no place holds a key.
    // Throws the lock's errors and DeviceIdentityError.
    std::optional<LoadedDeviceIdentity> loadExistingWithProtection();
    // Whether loadExistingWithProtection finds an identity; false also when it throws.
    bool exists() noexcept;

private:
    LoadedDeviceIdentity resolve();
    std::optional<LoadedDeviceIdentity> lookUp();

    Backends backends_;
    DeviceIdentityCache* cache_;
    DeviceIdentityResolutionLock resolutionLock_;
    bool prefersFileStore_;
};

}  // namespace vantle
