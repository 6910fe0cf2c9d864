#pragma once

// What a personal enrollment carries into the recovery vault, gathered inside the app: the
// operator credentials the classification catalog marks for rewrap, the project keys the
// project-key registry declares, and the app's registry files (groups, organizations, project
// keys, recipient rosters, root receipts) as their bytes stand. All but the project key registry
// decide whom values reach or whose keys are trusted: they are read from the user's protected
// state folder only, never from the support folder in the home, which the person's agents may
// write (RecoveryRegistry::livesInProtectedState). It only reads.

#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/RecoveryClassification.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"
#include "VantleRecoveryWriter/RecoveryKeychainInventoryReaderError.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Where recovery keeps its protected items: the user's own item store, or custody behind the
// broker (one broker run per operation). The build's storage posture decides.
enum class RecoveryKeychainStorageBackend { dataProtection, privateBroker };

class RecoveryInventoryKeychainReading {
public:
    virtual ~RecoveryInventoryKeychainReading() = default;
    // The item's bytes, or nothing when no item is stored. Throws
    // RecoveryKeychainInventoryReaderError::keychain.
    virtual std::optional<SecretBytes> value(const std::string& service, const std::string& account) = 0;
};

// The user's own item store: a stored item with an empty value is keychain(0).
class SystemRecoveryInventoryKeychain final : public RecoveryInventoryKeychainReading {
public:
    std::optional<SecretBytes> value(const std::string& service, const std::string& account) override;
};

// Custody through the broker: every failure is keychain(-25291), whatever the broker said.
class BrokerRecoveryInventoryKeychain final : public RecoveryInventoryKeychainReading {
public:
    explicit BrokerRecoveryInventoryKeychain(std::shared_ptr<CustodyBrokerRequesting> client) : custody_(std::move(client)) {}
    std::optional<SecretBytes> value(const std::string& service, const std::string& account) override;

private:
    CustodyBrokerValueStore custody_;
};

class RecoveryKeychainInventoryReader {
public:
    static constexpr std::string_view operatorCredentialService = "brassfield.quillmark.operator-credentials";

    // The app's support folder (UserFolders::vantleSupport()); nothing when there is no home.
    static std::optional<std::filesystem::path> defaultSupportDirectoryPath();

    RecoveryKeychainInventoryReader(RecoveryKeychainStorageBackend storage, std::shared_ptr<CustodyBrokerRequesting> custodyClient,
                                    std::optional<std::filesystem::path> supportDirectoryPath);
    // A reader over another view of the store (tests, and callers that hold one).
    RecoveryKeychainInventoryReader(std::shared_ptr<RecoveryInventoryKeychainReading> keychain,
                                    std::optional<std::filesystem::path> supportDirectoryPath);

    // The whole inventory, ascending by source id; the first error ends it and nothing partial
    // is returned. Catalog errors pass on unchanged.
    std::vector<RecoveryVaultInventoryInput> inventory(const std::vector<RecoveryProjectKeyDeclaration>& projectKeys) const;

private:
    static std::optional<RecoveryVaultInventoryInput> registryInput(RecoveryRegistryKind kind,
                                                                    const std::filesystem::path& supportDirectory);
    std::vector<RecoveryVaultInventoryInput> projectKeyInventory(const std::vector<RecoveryProjectKeyDeclaration>& declarations) const;
    std::vector<RecoveryVaultInventoryInput> registryInventory() const;

    std::shared_ptr<RecoveryInventoryKeychainReading> keychain_;
    std::optional<std::filesystem::path> supportDirectoryPath_;
};

}  // namespace vantle
