/*
 * Fetches or creates a 32-byte key in one of two stores, chosen by a flag fixed at construction.
 * With the flag off, both lookups go straight to the keychain functions; with it on, they go
 * through the custody client under the same service and account names. load() turns a failure into
 * nothing, while loadOrCreate() builds on it and reports a failure as an exception.
 */
#include "Vantle/Recovery/RecoveryIsolationAuthenticationKeyStore.h"

#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "Vantle/Recovery/RecoveryIsolationKeychain.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantleRecoveryChannel/RecoveryIsolationLeaseError.h"

namespace vantle {
namespace {

// Being noreturn, it can end a function that must return a value, as loadOrCreate() does.
[[noreturn]] void unavailable() { throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::unavailable); }

}  // namespace

RecoveryIsolationAuthenticationKeyStore::RecoveryIsolationAuthenticationKeyStore(std::shared_ptr<CustodyBrokerRequesting> client,
                                                                                 bool usePrivateBroker)
    : custody_(std::move(client)), usePrivateBroker_(usePrivateBroker) {}

bool RecoveryIsolationAuthenticationKeyStore::postureUsesPrivateBroker() noexcept {
    try {
        return DeviceIdentityStorage::current(Locations::mainBundlePath()) == DeviceIdentityStoragePosture::privatelySigned;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<CustodyBrokerRequesting> RecoveryIsolationAuthenticationKeyStore::defaultCustodyClient() {
    std::filesystem::path bundle;
    std::filesystem::path generation;
    try {
        bundle = Locations::mainBundlePath();
        generation = Locations::custodyGeneration(UserFolders::home());
    } catch (...) {
        // Without a bundle or a home no broker can be reached; every request then fails closed.
    }
    return std::make_shared<FrozenCustodyBrokerClient>(bundle, generation);
}

// The posture is read a single time here, so client and flag agree: the client is null just when
// the flag keeps custody_ from being used.
RecoveryIsolationAuthenticationKeyStore RecoveryIsolationAuthenticationKeyStore::forCurrentPosture() {
    const bool broker = postureUsesPrivateBroker();
    return RecoveryIsolationAuthenticationKeyStore(broker ? defaultCustodyClient() : nullptr, broker);
}

std::optional<SecretBytes> RecoveryIsolationAuthenticationKeyStore::load() const noexcept {
    if (!usePrivateBroker_) return RecoveryIsolationKeychain::load();
    // The function is noexcept, so an exception from the client has to end here; let out, it would
    // terminate the process.
    try {
        std::optional<SecretBytes> key =
            custody_.read(std::string(RecoveryIsolationKeychain::service), std::string(RecoveryIsolationKeychain::account));
        // A record of another length, say 31 bytes, counts as no key.
        if (!key || key->size() != 32) return std::nullopt;
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

SecretBytes RecoveryIsolationAuthenticationKeyStore::loadOrCreate() const {
    if (!usePrivateBroker_) return RecoveryIsolationKeychain::loadOrCreate();
    if (std::optional<SecretBytes> key = load()) return std::move(*key);
    SecretBytes fresh = RecoveryIsolationKeychain::freshKey();
    const ByteView view = fresh.exposedView();
    bool created = false;
    // A lease error keeps its own case on the way out; other standard exceptions become
    // unavailable.
    try {
        created = custody_.create(view, std::string(RecoveryIsolationKeychain::service), std::string(RecoveryIsolationKeychain::account));
    } catch (const RecoveryIsolationLeaseError&) {
        throw;
    } catch (const std::exception&) {
        unavailable();
    }
    if (created) return fresh;
    // A racing process created it first: both end with its key.
    if (std::optional<SecretBytes> key = load()) return std::move(*key);
    unavailable();
}

}  // namespace vantle
