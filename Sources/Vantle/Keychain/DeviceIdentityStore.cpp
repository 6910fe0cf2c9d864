#include "Vantle/Keychain/DeviceIdentityStore.h"

#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "Vantle/Keychain/KeychainDeviceKeyStore.h"
#include "Vantle/Keychain/LoginKeychainDeviceKeyStore.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace vantle {

DeviceIdentityCache& DeviceIdentityCache::shared() {
    static DeviceIdentityCache cache;
    return cache;
}

namespace {

using enum DeviceIdentityProtection;

std::shared_ptr<const DeviceIdentity> identityOf(const SecretBytes& rawKey) {
    return std::make_shared<const DeviceIdentity>(rawKey.exposedView());
}

LoadedDeviceIdentity loaded(std::shared_ptr<const DeviceIdentity> identity, DeviceIdentityProtection protection, bool wasCreated = false) {
    return LoadedDeviceIdentity{std::move(identity), protection, wasCreated};
}

// Reads one place; a failure counts as no key. The first failure is kept for the decision on
// creating a key, and which places failed for the decision on moving one into them.
class Reader {
public:
    std::optional<SecretBytes> operator()(DeviceKeyStoring& place) {
        try {
            return place.loadRawKey();
        } catch (...) {
            if (!firstFailure_) firstFailure_ = std::current_exception();
            failed_.push_back(&place);
            return std::nullopt;
        }
    }
    const std::exception_ptr& firstFailure() const noexcept { return firstFailure_; }
    bool failedToRead(const DeviceKeyStoring& place) const noexcept {
        return std::find(failed_.begin(), failed_.end(), &place) != failed_.end();
    }

private:
    std::exception_ptr firstFailure_;
    std::vector<const DeviceKeyStoring*> failed_;
};

std::optional<SecretBytes> readOrNothing(DeviceKeyStoring& place) {
    try {
        return place.loadRawKey();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

DeviceIdentityStore::DeviceIdentityStore(const std::filesystem::path& appBundle)
    : DeviceIdentityStore(Backends{std::make_shared<KeychainDeviceKeyStore>(), std::make_shared<LoginKeychainDeviceKeyStore>(appBundle),
                                   std::make_shared<FileDeviceKeyStore>()},
                          DeviceIdentityCache::shared(), DeviceIdentityResolutionLock::application(),
                          DeviceIdentityStorage::current(appBundle) == DeviceIdentityStoragePosture::neither) {}

DeviceIdentityStore::DeviceIdentityStore(Backends backends, DeviceIdentityCache& cache, DeviceIdentityResolutionLock resolutionLock,
                                         bool prefersFileStore)
    : backends_(std::move(backends)), cache_(&cache), resolutionLock_(std::move(resolutionLock)), prefersFileStore_(prefersFileStore) {}

std::shared_ptr<const DeviceIdentity> DeviceIdentityStore::loadOrCreate() { return loadOrCreateWithProtection().identity; }

LoadedDeviceIdentity DeviceIdentityStore::loadOrCreateWithProtection() {
    if (auto cached = cache_->loaded()) return *cached;
    return resolutionLock_.withLock([&] {
        // Another thread or process may have finished while this one waited for the lock.
        if (auto cached = cache_->loaded()) return *cached;
        LoadedDeviceIdentity result = resolve();
        cache_->fill(result);
        return result;
    });
}

std::optional<LoadedDeviceIdentity> DeviceIdentityStore::loadExistingWithProtection() {
    if (auto cached = cache_->loaded()) return cached;
    return resolutionLock_.withLock([&]() -> std::optional<LoadedDeviceIdentity> {
        if (auto cached = cache_->loaded()) return cached;
        auto found = lookUp();
        if (found) cache_->fill(*found);
        return found;
    });
}

bool DeviceIdentityStore::exists() noexcept {
    try {
        return loadExistingWithProtection().has_value();
    } catch (...) {
        return false;
    }
}

LoadedDeviceIdentity DeviceIdentityStore::resolve() {
    DeviceKeyStoring& store = *backends_.store;
    DeviceKeyStoring& localKeychain = *backends_.localKeychain;
    DeviceKeyStoring& fallback = *backends_.fallback;
    Reader read;

    // 1. A key in the item store always wins, and is never taken out of it.
    if (auto key = read(store)) return loaded(identityOf(*key), dataProtectionKeychain);

    if (prefersFileStore_) {
        // 2. The file; then the custody record, pulled into the file.
        if (auto key = read(fallback)) return loaded(identityOf(*key), deviceOnlyFile);
        if (auto key = read(localKeychain)) {
            auto identity = identityOf(*key);  // a malformed key stops here, before anything moves
            // A file that could not be read may hold a key of its own: it is not written over.
            if (read.failedToRead(fallback)) return loaded(std::move(identity), loginKeychain);
            try {
                fallback.saveRawKey(*key);
            } catch (...) {
            }
            VANTLE_CRASH_POINT("device-identity.pull.saved");
            const auto readBack = readOrNothing(fallback);
            VANTLE_CRASH_POINT("device-identity.pull.read-back");
            // The record goes only once the file is known to hold the very same bytes.
            if (!readBack || !readBack->equals(*key)) return loaded(std::move(identity), loginKeychain);
            try {
                localKeychain.deleteRawKey();
            } catch (...) {
            }
            VANTLE_CRASH_POINT("device-identity.pull.deleted");
            return loaded(std::move(identity), deviceOnlyFile);
        }
        // Steps 3 and 4 would read the record and the file again, which found nothing a moment
        // ago under the same lock: a file-preferring build goes on to creation.
    } else {
        // 3. The custody record.
        if (auto key = read(localKeychain)) return loaded(identityOf(*key), loginKeychain);
        // 4. The file, pushed into the custody record.
        if (auto key = read(fallback)) {
            auto identity = identityOf(*key);
            // A record that could not be read may hold a key of its own: it is not written over.
            if (read.failedToRead(localKeychain)) return loaded(std::move(identity), fileFallback);
            try {
                localKeychain.saveRawKey(*key);
                VANTLE_CRASH_POINT("device-identity.push.saved");
                const auto readBack = localKeychain.loadRawKey();
                VANTLE_CRASH_POINT("device-identity.push.read-back");
                if (!readBack || !readBack->equals(*key)) return loaded(std::move(identity), fileFallback);
                fallback.deleteRawKey();
                VANTLE_CRASH_POINT("device-identity.push.deleted");
                return loaded(std::move(identity), loginKeychain);
            } catch (...) {
                return loaded(std::move(identity), fileFallback);
            }
        }
    }

    // 5. Nothing found. A place that could not be read may hold the key: never replace it.
    if (read.firstFailure()) std::rethrow_exception(read.firstFailure());
    auto identity = std::make_shared<const DeviceIdentity>();
    const SecretBytes& rawKey = identity->rawPrivateKey();
    struct Save {
        DeviceKeyStoring* place;
        DeviceIdentityProtection protection;
    };
    std::vector<Save> saves;
    if (prefersFileStore_) saves.push_back({&fallback, deviceOnlyFile});
    saves.push_back({&store, dataProtectionKeychain});
    saves.push_back({&localKeychain, loginKeychain});
    saves.push_back({&fallback, fileFallback});
    std::exception_ptr lastFailure;
    for (const Save& save : saves) {
        try {
            save.place->saveRawKey(rawKey);
            return loaded(identity, save.protection, true);
        } catch (...) {
            lastFailure = std::current_exception();
        }
    }
    std::rethrow_exception(lastFailure);
}

std::optional<LoadedDeviceIdentity> DeviceIdentityStore::lookUp() {
    struct Place {
        DeviceKeyStoring* place;
        DeviceIdentityProtection protection;
    };
    // Resolution's own order, so that what a creating load would use is what a lookup reports.
    std::vector<Place> order{{backends_.store.get(), dataProtectionKeychain}};
    if (prefersFileStore_) {
        order.push_back({backends_.fallback.get(), deviceOnlyFile});
        order.push_back({backends_.localKeychain.get(), loginKeychain});
    } else {
        order.push_back({backends_.localKeychain.get(), loginKeychain});
        order.push_back({backends_.fallback.get(), fileFallback});
    }
    for (const Place& place : order)
        if (auto key = readOrNothing(*place.place)) return loaded(identityOf(*key), place.protection);
    return std::nullopt;
}

}  // namespace vantle
