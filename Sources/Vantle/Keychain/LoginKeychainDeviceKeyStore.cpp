/*
 * Loads, saves and deletes the raw device key as one custody record, each operation first asking
 * client() whether this run is served. A null client means it is not: a load then reports no key,
 * a delete returns quietly and a save throws. The verdict on a bundle is shared by the whole
 * process, while the client belongs to one store and is reused by its later calls.
 */
#include "Vantle/Keychain/LoginKeychainDeviceKeyStore.h"

#include "Vantle/Keychain/DeviceIdentityStoreError.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <map>
#include <mutex>

namespace vantle {

namespace {

// The bundle a process runs from does not change under it, and the check walks the whole bundle:
// it is made once per process.
bool isServedBundle(const std::filesystem::path& bundle) {
    static std::mutex lock;
    static std::map<std::filesystem::path, bool> decided;
    // Held across the check itself, so two threads asking at once about a bundle cause one walk; a
    // negative answer is kept too.
    std::lock_guard hold(lock);
    if (auto found = decided.find(bundle); found != decided.end()) return found->second;
    const bool served = CodeSignatureCheck::isProtectedInstall(bundle.string());
    decided.emplace(bundle, served);
    return served;
}

const std::string serviceText(LoginKeychainDeviceKeyStore::service);
const std::string accountText(LoginKeychainDeviceKeyStore::account);

}  // namespace

LoginKeychainDeviceKeyStore::LoginKeychainDeviceKeyStore(std::filesystem::path appBundle) : appBundle_(std::move(appBundle)) {}

// Starting as decided keeps client() from dereferencing appBundle_, which stays empty here.
LoginKeychainDeviceKeyStore::LoginKeychainDeviceKeyStore(std::shared_ptr<CustodyBrokerRequesting> client)
    : client_(std::move(client)), decided_(true) {}

std::shared_ptr<CustodyBrokerRequesting> LoginKeychainDeviceKeyStore::client() {
    if (!decided_) {
        if (isServedBundle(*appBundle_))
            client_ = std::make_shared<FrozenCustodyBrokerClient>(*appBundle_, CustodyGeneration::defaultPath(UserFolders::home()));
        // Set last: if the check or the client's construction throws, the next call tries again
        // instead of returning null as for a refused bundle.
        decided_ = true;
    }
    return client_;
}

std::optional<SecretBytes> LoginKeychainDeviceKeyStore::loadRawKey() {
    auto served = client();
    if (!served) return std::nullopt;
    return CustodyBrokerValueStore(std::move(served)).read(serviceText, accountText);
}

void LoginKeychainDeviceKeyStore::saveRawKey(const SecretBytes& rawKey) {
    auto served = client();
    // Thrown, so the caller cannot take an unstored key for a saved one.
    if (!served) throw DeviceIdentityStoreError::persistFailed(KeychainItems::statusNotAvailable);
    (void)CustodyBrokerValueStore(std::move(served)).upsert(rawKey.exposedView(), serviceText, accountText);
}

void LoginKeychainDeviceKeyStore::deleteRawKey() {
    auto served = client();
    if (!served) return;
    (void)CustodyBrokerValueStore(std::move(served)).remove(serviceText, accountText);
}

}  // namespace vantle
