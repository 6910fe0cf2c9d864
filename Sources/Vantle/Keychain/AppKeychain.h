#pragma once

// The app's own Keychain services as the running copy of the app reaches them: the backend its
// device-identity storage posture chooses, and the login Keychain through the custody broker of
// the running app bundle.

#include "Vantle/Keychain/KeychainStore.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"

#include <memory>
#include <string_view>

namespace vantle::AppKeychain {

// The app's custody client: a broker client over the running app bundle and the custody
// generation file in the user's support folder.
std::shared_ptr<CustodyBrokerRequesting> custodyClient();

// A Keychain service of the app under the app stores' routing rule (KeychainStore::backendFor);
// a posture that cannot be read counts as neither. The login Keychain is reached through
// custodyClient(); the data-protection backend opens the user's item store itself.
std::shared_ptr<KeychainStore> store(std::string_view service);

}  // namespace vantle::AppKeychain
