#pragma once

// The device key as the custody record "brassfield.vantle.local-device-identity"/"v1", with no
// metadata, kept by the custody broker in the same protected item store and reached through
// CustodyBrokerValueStore, one broker process per call.
//
// The broker serves only the installed app. A run from a bundle that is not a protected install
// (the test build's own tree) cannot reach the record, and its failure would not mean that a key
// is hidden there: for such a run the record holds nothing, a save is refused and a delete does
// nothing, so the other places decide alone and nothing is ever saved into the record.

#include "Vantle/Keychain/DeviceKeyStoring.h"
#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantleCustodyProtocol/CustodyDeviceIdentityRecord.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class LoginKeychainDeviceKeyStore : public DeviceKeyStoring {
public:
    static constexpr std::string_view service = CustodyDeviceIdentityRecord::service;
    static constexpr std::string_view account = CustodyDeviceIdentityRecord::account;

    // The app's record: the broker of the bundle at `appBundle` (FrozenCustodyBrokerClient),
    // made at the first call. Whether the bundle is a protected install is decided once per
    // process, at the first call.
    explicit LoginKeychainDeviceKeyStore(std::filesystem::path appBundle);
    // The record behind a given client, always served.
    explicit LoginKeychainDeviceKeyStore(std::shared_ptr<CustodyBrokerRequesting> client);

    // The record's value; nothing when there is none. Broker failures are thrown.
    std::optional<SecretBytes> loadRawKey() override;
    // Upsert of the value. Without a broker that serves this run:
    // DeviceIdentityStoreError::persistFailed(KeychainItems::statusNotAvailable).
    void saveRawKey(const SecretBytes& rawKey) override;
    void deleteRawKey() override;

private:
    // The client when the run is served, else nothing.
    std::shared_ptr<CustodyBrokerRequesting> client();

    std::optional<std::filesystem::path> appBundle_;
    std::shared_ptr<CustodyBrokerRequesting> client_;
    bool decided_ = false;
};

}  // namespace vantle
