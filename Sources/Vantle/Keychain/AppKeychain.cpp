/*
 * Builds the app's Keychain access objects on request, keeping no instance between calls. The
 * storage posture of the main bundle picks a store's backend, and a custody client over that same
 * bundle path is handed in whatever the posture says.
 */
#include "Vantle/Keychain/AppKeychain.h"

#include "Vantle/Keychain/CustodyKeychainValues.h"
#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <exception>
#include <string>

namespace vantle::AppKeychain {

std::shared_ptr<CustodyBrokerRequesting> custodyClient() {
    return std::make_shared<FrozenCustodyBrokerClient>(Locations::mainBundlePath(), CustodyGeneration::defaultPath(UserFolders::home()));
}

std::shared_ptr<KeychainStore> store(std::string_view service) {
    // Set before the try because a throwing posture read never reaches the assignment, so this
    // value is what backendFor then receives.
    DeviceIdentityStoragePosture posture = DeviceIdentityStoragePosture::neither;
    try {
        posture = DeviceIdentityStorage::current(Locations::mainBundlePath());
    } catch (const std::exception&) {
    }
    return std::make_shared<KeychainStore>(std::string(service), KeychainStore::backendFor(posture),
                                           std::make_shared<CustodyKeychainValues>(custodyClient()));
}

}  // namespace vantle::AppKeychain
