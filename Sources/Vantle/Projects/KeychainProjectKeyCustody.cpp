/*
 * Keeps project credentials in a keychain, addressed by service and account. The backend is picked
 * once, when the shared object is made, and each operation then goes through the store for its
 * service.
 */
#include "Vantle/Projects/KeychainProjectKeyCustody.h"

#include "Vantle/Keychain/CustodyKeychainValues.h"
#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/BundleResources.h"
#include "VantlePlatform/UserFolders.h"

namespace vantle {

std::shared_ptr<KeychainProjectKeyCustody> KeychainProjectKeyCustody::current() {
    // Two steps up from the resources folder: /a/b/c gives /a.
    const std::filesystem::path bundle = BundleResources::resourcesFolder().parent_path().parent_path();
    const KeychainBackend backend = KeychainStore::backendFor(DeviceIdentityStorage::current(bundle));
    // Stays null for any backend but the login keychain, which alone gets a broker client.
    std::shared_ptr<KeychainCustodyValues> custody;
    if (backend == KeychainBackend::loginKeychain) {
        auto client = std::make_shared<FrozenCustodyBrokerClient>(bundle, Locations::custodyGeneration(UserFolders::home()));
        custody = std::make_shared<CustodyKeychainValues>(std::move(client));
    }
    return std::make_shared<KeychainProjectKeyCustody>(backend, std::move(custody));
}

std::optional<SecretBytes> KeychainProjectKeyCustody::readCredential(std::string_view service, std::string_view account) {
    return store(service).value(account);
}

void KeychainProjectKeyCustody::writeCredential(std::string_view service, std::string_view account, ByteView value) {
    // The view carries an explicit size, so a zero byte inside the value does not cut it short.
    store(service).set(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), account);
}

bool KeychainProjectKeyCustody::isStored(std::string_view service, std::string_view account) {
    // Reads the value itself, so a read that throws also throws here instead of answering false.
    return store(service).value(account).has_value();
}

std::optional<std::set<std::string>> KeychainProjectKeyCustody::storedAccounts(std::string_view service) {
    try {
        return store(service).accounts();
    } catch (const std::exception&) {
        // A listing that fails is no listing: the inventory then asks per key.
        return std::nullopt;
    }
}

}  // namespace vantle
