/*
 * Reads one operator credential by its catalog name: the catalog finds the entry, a gate checks
 * its delivery class, and only then does the reader fetch the value from the item store of the
 * running build's backend. The gate comes before the fetch, so a refused credential is not read at
 * all. A standard exception from the catalog or the reader becomes an OperatorReadError, whose
 * case also decides the audit outcome.
 */
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"

#include "VantlePlatform/Text/PlatformWords.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Credentials/OperatorError.h"
#include "Vantle/Keychain/AppKeychain.h"
#include "Vantle/Keychain/CustodyKeychainValues.h"

namespace vantle {

namespace OperatorCredentialKeychain {

KeychainBackend forPosture(DeviceIdentityStoragePosture posture) noexcept {
    return KeychainStore::backendFor(posture, KeychainRouting::directWhenProvisioned);
}

KeychainBackend current() noexcept {
    // Only a provisioned build answers differently, and the profile's presence decides that: the
    // running-code check would cost a hash of the app and could not change the answer.
    try {
        return forPosture(DeviceIdentityStorage::isProvisioned(Locations::mainBundlePath()) ? DeviceIdentityStoragePosture::provisioned
                                                                                            : DeviceIdentityStoragePosture::neither);
    } catch (...) {
        // The function is noexcept, so an exception let out here would end the process. A bundle
        // path or profile check that throws selects the login keychain instead.
        return KeychainBackend::loginKeychain;
    }
}

// Null for any other backend is harmless to LazyStore, which looks at its client only on the login
// keychain.
std::shared_ptr<CustodyBrokerRequesting> custodyClientFor(KeychainBackend backend) {
    return backend == KeychainBackend::loginKeychain ? AppKeychain::custodyClient() : nullptr;
}

// A code the store has no sentence for is still named: 7 without a sentence gives "status 7".
std::string statusReason(int status) {
    if (auto message = KeychainError::storeMessage(status)) return *message;
    return "status " + std::to_string(status);
}

LazyStore::LazyStore(KeychainBackend backend, std::shared_ptr<CustodyBrokerRequesting> custodyClient)
    : backend_(backend), client_(std::move(custodyClient)) {}

// Keeps one store at a time. Asking for the same service again returns it, while another service
// replaces it, so a reference from an earlier call must not be used after that.
KeychainStore& LazyStore::store(std::string_view service) {
    if (store_ && store_->service() == service) return *store_;
    std::shared_ptr<KeychainCustodyValues> custody;
    if (backend_ == KeychainBackend::loginKeychain) {
        // A client is fetched only when a login keychain store is first built without one, then
        // kept for the stores of later services.
        if (!client_) client_ = AppKeychain::custodyClient();
        custody = std::make_shared<CustodyKeychainValues>(client_);
    }
    store_.emplace(std::string(service), backend_, std::move(custody));
    return *store_;
}

}  // namespace OperatorCredentialKeychain

KeychainOperatorCredentialReader::KeychainOperatorCredentialReader(KeychainBackend backend,
                                                                   std::shared_ptr<CustodyBrokerRequesting> custodyClient)
    : keychain_(backend, std::move(custodyClient)) {}

std::shared_ptr<KeychainOperatorCredentialReader> KeychainOperatorCredentialReader::ofRunningApp() {
    const KeychainBackend backend = OperatorCredentialKeychain::current();
    return std::make_shared<KeychainOperatorCredentialReader>(backend, OperatorCredentialKeychain::custodyClientFor(backend));
}

std::optional<SecretBytes> KeychainOperatorCredentialReader::readOperatorCredential(std::string_view service, std::string_view account) {
    KeychainStore& store = keychain_.store(service);
    // The store's own failures keep this lane's sentences; the broker's pass unchanged.
    try {
        return store.value(account);
    } catch (const KeychainError& error) {
        // On the login keychain only a wrong encoding gets a new sentence. The bare throw passes
        // other errors on with their type and code intact.
        if (keychain_.backend() == KeychainBackend::loginKeychain) {
            if (error.kind() == KeychainError::Case::invalidEncoding)
                throw OperatorError::io("The brokered operator credential is not UTF-8");
            throw;
        }
        // A wrong encoding is given the decode status in place of the error's own code, so both
        // kinds of failure get their reason from statusReason().
        const int status = error.kind() == KeychainError::Case::invalidEncoding ? KeychainError::decodeStatus : error.code();
        throw OperatorError::io("The operator credential could not be read: " + OperatorCredentialKeychain::statusReason(status));
    }
}

OperatorReadError::OperatorReadError(Case c, const std::string& sentence) : CaseError(c, sentence) {}

OperatorAuditOutcome OperatorReadError::auditOutcome() const noexcept {
    switch (kind()) {
    case Case::unknownCredential: return OperatorAuditOutcome::unknownCredential;
    case Case::deliveryPolicyRefused: return OperatorAuditOutcome::policyRefused;
    case Case::notStored: return OperatorAuditOutcome::notStored;
    case Case::keychainFailure: return OperatorAuditOutcome::keychainError;
    }
    // Reached only by a value outside the enumeration, which is audited as a keychain error.
    return OperatorAuditOutcome::keychainError;
}

OperatorReadError OperatorReadError::unknownCredential(std::string message) { return OperatorReadError(Case::unknownCredential, message); }

OperatorReadError OperatorReadError::deliveryPolicyRefused(const std::string& name, std::string_view deliveryClass) {
    return OperatorReadError(Case::deliveryPolicyRefused, "The " + name + " operator credential is " + std::string(deliveryClass) +
                                                              " only and cannot be returned by operator read");
}

OperatorReadError OperatorReadError::notStored(const std::string& name) {
    return OperatorReadError(Case::notStored,
                             "The " + name + " operator credential is not stored on " + std::string(PlatformWords::thisComputer));
}

OperatorReadError OperatorReadError::keychainFailure(const std::string& message) {
    return OperatorReadError(Case::keychainFailure, "The operator credential could not be read: " + message);
}

SecretBytes OperatorCredentialReadOperation::read(std::string_view name) const { return gatedRead(name, Gate::promptless, {}); }

SecretBytes OperatorCredentialReadOperation::readForInternalOperation(std::string_view name, std::string_view operationId) const {
    return gatedRead(name, Gate::internalOperation, operationId);
}

// This gate checks no delivery class, so it returns values that read() refuses. The caller must
// keep the value private; an unknown name or an absent value still throws.
SecretBytes OperatorCredentialReadOperation::readForValuePrivateMaintenance(std::string_view name) const {
    return gatedRead(name, Gate::maintenance, {});
}

SecretBytes OperatorCredentialReadOperation::gatedRead(std::string_view name, Gate gate, std::string_view operationId) const {
    std::optional<OperatorCredential> found;
    try {
        found = OperatorCredentialCatalog::credential(name);
    } catch (const std::exception& error) {
        // Only the catalog's message is cut to the carried length, and it stands as the whole
        // sentence.
        throw OperatorReadError::unknownCredential(OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }
    const OperatorCredential& credential = *found;
    switch (gate) {
    case Gate::promptless:
        if (!credential.deliveryClass.allowsLegacyRawRead())
            throw OperatorReadError::deliveryPolicyRefused(credential.name, credential.deliveryClass.label());
        break;
    case Gate::internalOperation:
        // Any other class, or another operation, is refused with the internal-operation label.
        if (!credential.deliveryClass.allowsInternalOperation(operationId)) {
            // The refusal names the class that stands in the way. A credential of another class is
            // refused under its own label; one of the internal-operation class, asked for with an
            // operation id it does not allow, is refused as "internal-operation only".
            const bool otherClass = credential.deliveryClass.kind != OperatorCredentialDeliveryClass::Case::internalOperation;
            throw OperatorReadError::deliveryPolicyRefused(credential.name,
                                                           otherClass ? credential.deliveryClass.label() : "internal-operation");
        }
        break;
    case Gate::maintenance: break;
    }
    std::optional<SecretBytes> value;
    try {
        value = reader_->readOperatorCredential(OperatorCredentialCatalog::service, credential.account);
    } catch (const std::exception& error) {
        // Catches the reader's errors of every standard type, the broker's included, so callers
        // handle one error type. The cut applies to the cause alone; the fixed opening words are
        // added after it.
        throw OperatorReadError::keychainFailure(OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }
    // An item that exists but holds no bytes counts as not stored, so a caller never receives an
    // empty credential.
    if (!value || value->empty()) throw OperatorReadError::notStored(credential.name);
    return std::move(*value);
}

}  // namespace vantle
