#pragma once

// The key of the isolation lease and the restore journal for the storage posture of this build:
// in the privately signed build a custody record behind the broker (service
// "brassfield.quillmark.recovery-isolation", account "lease-hmac-v1", no metadata), in every
// other the item of RecoveryIsolationKeychain.

#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <optional>

namespace vantle {

class RecoveryIsolationAuthenticationKeyStore {
public:
    RecoveryIsolationAuthenticationKeyStore(std::shared_ptr<CustodyBrokerRequesting> client, bool usePrivateBroker);
    // For this build: the default custody client, and the broker exactly in the privately signed
    // posture (read afresh at each call).
    static RecoveryIsolationAuthenticationKeyStore forCurrentPosture();
    // Whether this build keeps its recovery state behind the broker.
    static bool postureUsesPrivateBroker() noexcept;
    // The app's custody client: the broker of the running bundle.
    static std::shared_ptr<CustodyBrokerRequesting> defaultCustodyClient();

    // The key; nothing on any failure.
    std::optional<SecretBytes> load() const noexcept;
    // The key, made on first use; RecoveryIsolationLeaseError::unavailable when none can be had.
    SecretBytes loadOrCreate() const;

private:
    CustodyBrokerValueStore custody_;
    bool usePrivateBroker_;
};

}  // namespace vantle
