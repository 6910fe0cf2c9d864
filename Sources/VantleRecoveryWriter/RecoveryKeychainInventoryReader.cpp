/*
 * Gathers operator credentials, declared project keys and registry files into one list of recovery
 * inputs, sorted by source id. Secrets from the keychain come through keychain_, which a
 * constructor binds to the system item store, to custody behind the broker, or to a reader the
 * caller supplies; registries are read from disk. Something that is not stored is skipped, while a
 * read that fails throws and ends the whole collection. The reader keeps no state between calls
 * beyond that keychain and the support folder path.
 */
#include "VantleRecoveryWriter/RecoveryKeychainInventoryReader.h"

#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryProtocol/RecoverySourceCatalog.h"

#include <algorithm>
#include <set>

namespace vantle {

using ReaderError = RecoveryKeychainInventoryReaderError;

std::optional<SecretBytes> SystemRecoveryInventoryKeychain::value(const std::string& service, const std::string& account) {
    std::optional<SecretBytes> found;
    try {
        found = KeychainItems().data(service, account);
    } catch (const KeychainItemsError& error) {
        // The store's own status is kept, so the error can carry the sentence that belongs to it.
        throw ReaderError::keychain(error.status());
    }
    if (!found) return std::nullopt;
    // An item that holds nothing is not a credential: enrolling it would restore an empty value.
    if (found->empty()) throw ReaderError::keychain(0);
    return found;
}

std::optional<SecretBytes> BrokerRecoveryInventoryKeychain::value(const std::string& service, const std::string& account) {
    try {
        return custody_.read(service, account);
    } catch (const std::exception&) {
        throw ReaderError::keychain(KeychainItems::statusNotAvailable);
    }
}

std::optional<std::filesystem::path> RecoveryKeychainInventoryReader::defaultSupportDirectoryPath() {
    // An unknown home is an expected state and gives nothing, as does a support folder that cannot
    // be worked out; the caller gets no exception for either.
    if (!UserFolders::homeIfKnown()) return std::nullopt;
    try {
        return UserFolders::vantleSupport();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RecoveryKeychainInventoryReader::RecoveryKeychainInventoryReader(RecoveryKeychainStorageBackend storage,
                                                                 std::shared_ptr<CustodyBrokerRequesting> custodyClient,
                                                                 std::optional<std::filesystem::path> supportDirectoryPath)
    : supportDirectoryPath_(std::move(supportDirectoryPath)) {
    // The custody client is used by the broker backend alone; with the other backend it is
    // ignored.
    if (storage == RecoveryKeychainStorageBackend::privateBroker) {
        keychain_ = std::make_shared<BrokerRecoveryInventoryKeychain>(std::move(custodyClient));
    } else {
        keychain_ = std::make_shared<SystemRecoveryInventoryKeychain>();
    }
}

RecoveryKeychainInventoryReader::RecoveryKeychainInventoryReader(std::shared_ptr<RecoveryInventoryKeychainReading> keychain,
                                                                 std::optional<std::filesystem::path> supportDirectoryPath)
    : keychain_(std::move(keychain)), supportDirectoryPath_(std::move(supportDirectoryPath)) {}

std::vector<RecoveryVaultInventoryInput>
RecoveryKeychainInventoryReader::inventory(const std::vector<RecoveryProjectKeyDeclaration>& projectKeys) const {
    // The catalog must be whole before anything is read: an enrollment against a half catalog
    // would leave credentials out without a word.
    std::vector<std::string> operatorIds;
    for (const RecoverySourceDeclaration& row : RecoveryClassificationCatalog::operatorSources()) operatorIds.push_back(row.sourceId());
    RecoveryClassificationCatalog::validateCompleteness(operatorIds);

    std::vector<RecoveryVaultInventoryInput> inputs;
    // The map is ordered by source id already.
    for (const auto& [sourceId, account] : RecoveryClassificationCatalog::rewrapOperatorKeychainAccounts()) {
        std::optional<SecretBytes> value = keychain_->value(std::string(operatorCredentialService), account);
        // A catalog account with nothing stored is normal and is passed over. Only a thrown error
        // stops the enrollment.
        if (!value) continue;
        inputs.push_back(RecoveryVaultInventoryInput{sourceId, std::move(value)});
    }
    for (RecoveryVaultInventoryInput& input : projectKeyInventory(projectKeys)) inputs.push_back(std::move(input));
    for (RecoveryVaultInventoryInput& input : registryInventory()) inputs.push_back(std::move(input));
    // Checked after all three sources have been asked, so a single registry file or project key is
    // enough to go on.
    if (inputs.empty()) throw ReaderError(ReaderError::Case::noRecoverableState);
    // Each of the three groups arrives in source id order, but joined end to end they are not, so
    // the whole list is sorted once more. The sort is stable: inputs with equal ids would keep the
    // order operator credential, project key, registry.
    std::stable_sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.sourceId < b.sourceId; });
    return inputs;
}

std::vector<RecoveryVaultInventoryInput>
RecoveryKeychainInventoryReader::projectKeyInventory(const std::vector<RecoveryProjectKeyDeclaration>& declarations) const {
    if (declarations.empty()) return {};
    // Every declaration is checked before the first project key is read, so one bad name ends the
    // run without touching the store for any of them.
    for (const RecoveryProjectKeyDeclaration& declaration : declarations) {
        if (!declaration.isRepresentable()) throw ReaderError(ReaderError::Case::unrepresentableProjectKey);
    }
    std::set<std::string> seen;
    for (const RecoveryProjectKeyDeclaration& declaration : declarations) {
        // Inputs are known by source id alone, so two declarations sharing one could not be told
        // apart at restore time. Both are refused rather than letting one win.
        if (!seen.insert(declaration.sourceId()).second) throw ReaderError(ReaderError::Case::ambiguousProjectKey);
    }
    std::vector<RecoveryProjectKeyDeclaration> sorted = declarations;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.sourceId() < b.sourceId(); });
    std::vector<RecoveryVaultInventoryInput> inputs;
    for (const RecoveryProjectKeyDeclaration& declaration : sorted) {
        // The store is asked by account, but the input is filed under the source id. The account
        // itself is not carried along; a restore finds it again by matching the id against the
        // project key registry.
        std::optional<SecretBytes> value = keychain_->value(std::string(operatorCredentialService), declaration.account());
        if (!value) continue;
        inputs.push_back(RecoveryVaultInventoryInput{declaration.sourceId(), std::move(value)});
    }
    return inputs;
}

std::vector<RecoveryVaultInventoryInput> RecoveryKeychainInventoryReader::registryInventory() const {
    // The support path acts as the switch for all registries: without it none is read, those in
    // the protected state included.
    if (!supportDirectoryPath_) return {};
    std::vector<RecoveryRegistryKind> kinds(allRecoveryRegistryKinds.begin(), allRecoveryRegistryKinds.end());
    // Reads follow source id order whatever the order of the enum, so the registry that fails
    // first does not depend on how the kinds are declared.
    std::sort(kinds.begin(), kinds.end(),
              [](RecoveryRegistryKind a, RecoveryRegistryKind b) { return RecoveryRegistry::sourceId(a) < RecoveryRegistry::sourceId(b); });
    std::vector<RecoveryVaultInventoryInput> inputs;
    for (const RecoveryRegistryKind kind : kinds) {
        if (std::optional<RecoveryVaultInventoryInput> input = registryInput(kind, *supportDirectoryPath_))
            inputs.push_back(std::move(*input));
    }
    return inputs;
}

std::optional<RecoveryVaultInventoryInput> RecoveryKeychainInventoryReader::registryInput(RecoveryRegistryKind kind,
                                                                                          const std::filesystem::path& supportDirectory) {
    const std::string rawName(rawValue(kind));
    const std::filesystem::path relative(RecoveryRegistry::relativePath(kind));
    const std::string name = relative.filename().string();
    const std::size_t limit = static_cast<std::size_t>(RecoveryRegistry::maximumBytes);
    // The registries that decide whom a value reaches and whose key is trusted are the protected
    // state's alone: a copy in the home, where the person's agents write, is never read.
    const bool inProtectedState = RecoveryRegistry::livesInProtectedState(kind);
    // A directory in the file's place is no registry. The protected folder's files must also be
    // the user's own and closed to others.
    const auto readFrom = [&](const HomeFolder& folder) -> std::optional<Bytes> {
        const std::optional<FileStatus> entry = folder.entry(name);
        if (!entry || entry->isDirectory()) return std::nullopt;
        // One byte more than the limit is asked for, so that an oversized file shows itself. With
        // a limit of 100, a file of 101 bytes would come back longer than the limit and fail the
        // size check below, instead of passing for one of exactly 100.
        return inProtectedState ? folder.readOwnPrivateIfExists(name, limit + 1) : folder.read(name, limit + 1);
    };
    std::optional<Bytes> bytes;
    try {
        // Nothing is made: a computer without the registry has no folder for it either. The home
        // is the person's: its folder is opened by descriptor, never following a link.
        if (inProtectedState) {
            // For protected registries the relative folder is opened within the protected state,
            // and supportDirectory plays no part in the path. The other branch joins the same
            // relative path to the support folder.
            if (const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(relative.parent_path()))
                bytes = readFrom(folder->files());
        } else if (const std::optional<HomeFolder> folder = HomeFolder::openIfExists((supportDirectory / relative).parent_path())) {
            bytes = readFrom(*folder);
        }
    } catch (const std::exception&) {
        // Failures to open, inspect or read all end here under the registry's raw name; the
        // underlying cause is not passed on.
        throw ReaderError::registryUnreadable(rawName);
    }
    // A missing folder, a missing file and a directory in its place all leave bytes unset, which
    // means no registry rather than an error.
    if (!bytes) return std::nullopt;
    // A file of exactly the limit is accepted. An empty one is refused, since a registry that
    // exists but holds nothing is treated as unreadable, not as absent.
    if (bytes->empty() || bytes->size() > limit) {
        // Refused content is handed to a SecretBytes before the throw, just as accepted content is
        // on the return below, so it is treated as secret on both ways out.
        SecretBytes::adopt(*bytes);
        throw ReaderError::registryUnreadable(rawName);
    }
    return RecoveryVaultInventoryInput{RecoveryRegistry::sourceId(kind), SecretBytes::adopt(*bytes)};
}

}  // namespace vantle
