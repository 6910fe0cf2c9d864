#pragma once

// The Keychain items of development-key values, through the app's Keychain store: directly in
// the user's item store, or through custody when the build keeps its stores there.

#include "Vantle/Keychain/KeychainStore.h"
#include "VantleAgentProtocol/ProjectKeyCustody.h"

#include <memory>

namespace vantle {

class KeychainProjectKeyCustody final : public ProjectKeyCustodyReading,
                                        public ProjectKeyCustodyWriting,
                                        public ProjectKeyCustodyInspecting {
public:
    KeychainProjectKeyCustody(KeychainBackend backend, std::shared_ptr<KeychainCustodyValues> custody)
        : backend_(backend), custody_(std::move(custody)) {}
    // The backend the running build uses, as every other Keychain store of the app chooses it.
    static std::shared_ptr<KeychainProjectKeyCustody> current();

    std::optional<SecretBytes> readCredential(std::string_view service, std::string_view account) override;
    void writeCredential(std::string_view service, std::string_view account, ByteView value) override;
    bool isStored(std::string_view service, std::string_view account) override;
    std::optional<std::set<std::string>> storedAccounts(std::string_view service) override;

private:
    KeychainStore store(std::string_view service) const { return KeychainStore(std::string(service), backend_, custody_); }

    KeychainBackend backend_;
    std::shared_ptr<KeychainCustodyValues> custody_;
};

}  // namespace vantle
