/*
 * Adapts the custody broker's value store to the interface KeychainStore takes for its
 * login-Keychain values, so routing code can hold it without knowing the broker.
 */
#pragma once

// The login-Keychain backend of KeychainStore: every operation is one custody operation carried
// out by the custody broker.

#include "Vantle/Keychain/KeychainStore.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"

#include <memory>

namespace vantle {

class CustodyKeychainValues : public KeychainCustodyValues {
public:
    explicit CustodyKeychainValues(std::shared_ptr<CustodyBrokerRequesting> client);

    std::optional<SecretBytes> read(std::string_view service, std::string_view account) override;
    // Unlike create, replace and remove, this reports no result, so a caller that must know the
    // outcome of the write needs one of those.
    void upsert(ByteView value, std::string_view service, std::string_view account) override;
    bool create(ByteView value, std::string_view service, std::string_view account) override;
    bool replace(ByteView value, std::string_view service, std::string_view account) override;
    bool remove(std::string_view service, std::string_view account) override;
    bool exists(std::string_view service, std::string_view account) override;
    std::vector<std::string> accounts(std::string_view service) override;

private:
    // The sole state, built once from the constructor's client.
    CustodyBrokerValueStore store_;
};

}  // namespace vantle
