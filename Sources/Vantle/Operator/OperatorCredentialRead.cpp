/*
 * Fetches the value of one operator credential by name, refusing it when its delivery class does
 * not fit the way it was asked for. The three public reads differ only in the gate they hand to
 * gatedRead, which looks the name up in the catalogue, applies the gate and only then calls the
 * reader. The reader goes to the custody broker or to the keychain items, depending on the backend
 * it was built with. Failures of the lookup, the gate and the store come out as separate cases of
 * OperatorReadError, so a caller can tell them apart.
 */
#include "Vantle/Operator/OperatorCredentialRead.h"

#include "VantlePlatform/PlatformWords.h"

#include "VantlePlatform/BundleLayout.h"
#include "Vantle/Operator/OperatorTextCut.h"
#include "VantleDocuments/AgentBridgeError.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantlePlatform/Unicode.h"
#include "VantlePlatform/UserFolders.h"

namespace vantle {

namespace {

// Checks the bytes where they lie, through a view, so no second copy of the secret is made.
bool isText(const SecretBytes& value) {
    return Unicode::isValidUTF8(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

}  // namespace

namespace OperatorCredentialKeychain {

// Every posture other than provisioned maps to login, including one added to the enumeration
// later.
OperatorCredentialKeychainBackend forPosture(DeviceIdentityStoragePosture posture) noexcept {
    return posture == DeviceIdentityStoragePosture::provisioned ? OperatorCredentialKeychainBackend::dataProtection
                                                                 : OperatorCredentialKeychainBackend::login;
}

OperatorCredentialKeychainBackend current() noexcept {
    // Only a provisioned build answers differently, and the profile's presence decides that: the
    // running-code check would cost a hash of the app and could not change the answer.
    try {
        return DeviceIdentityStorage::isProvisioned(Locations::mainBundleURL()) ? OperatorCredentialKeychainBackend::dataProtection
                                                                                : OperatorCredentialKeychainBackend::login;
    } catch (...) {
        // The function is noexcept, so a failed look at the bundle has to become an answer: it
        // counts as not provisioned.
        return OperatorCredentialKeychainBackend::login;
    }
}

std::shared_ptr<CustodyBrokerRequesting> defaultCustodyClient() {
    return std::make_shared<FrozenCustodyBrokerClient>(Locations::mainBundleURL(), CustodyGeneration::defaultURL(UserFolders::home()));
}

// Falls back to the bare number when the status has no message, for example "status -5", so the
// sentence built around it never ends empty.
std::string statusReason(int status) {
    if (auto message = KeychainItems::statusMessage(status)) return *message;
    return "status " + std::to_string(status);
}

}  // namespace OperatorCredentialKeychain

// Either pointer may be null: the one the backend needs is then made on the first read and kept
// for later ones. The backend itself is fixed here and is not worked out again per read.
KeychainOperatorCredentialReader::KeychainOperatorCredentialReader(OperatorCredentialKeychainBackend backend,
                                                                   std::shared_ptr<CustodyBrokerRequesting> custodyClient,
                                                                   std::shared_ptr<KeychainItems> items)
    : backend_(backend), client_(std::move(custodyClient)), items_(std::move(items)) {}

// An empty optional from the store is passed on as it is, meaning no value; a value that is not
// UTF-8 is an error instead. Both errors raised here describe the problem without quoting any of
// the value's bytes.
std::optional<SecretBytes> KeychainOperatorCredentialReader::readOperatorCredential(std::string_view service, std::string_view account) {
    if (backend_ == OperatorCredentialKeychainBackend::login) {
        if (!client_) client_ = OperatorCredentialKeychain::defaultCustodyClient();
        auto value = CustodyBrokerValueStore(client_).read(std::string(service), std::string(account));
        if (value && !isText(*value)) throw AgentBridgeError::io("The brokered operator credential is not UTF-8");
        return value;
    }
    if (!items_) items_ = std::make_shared<KeychainItems>();
    std::optional<SecretBytes> value;
    try {
        value = items_->data(service, account);
    } catch (const KeychainItemsError& error) {
        throw AgentBridgeError::io("The operator credential could not be read: " + OperatorCredentialKeychain::statusReason(error.status()));
    }
    // Bytes that are not text are reported under the decode status, so they read like any other
    // failed keychain read.
    if (value && !isText(*value))
        throw AgentBridgeError::io("The operator credential could not be read: " +
                                   OperatorCredentialKeychain::statusReason(KeychainItems::statusDecode));
    return value;
}

OperatorReadError::OperatorReadError(Case c, const std::string& sentence) : Error(sentence), kind_(c) {}

OperatorReadError OperatorReadError::unknownCredential(std::string message) { return OperatorReadError(Case::unknownCredential, message); }

// The class label is placed straight before "only": a label of "internal-operation" gives "The
// NAME operator credential is internal-operation only and cannot be returned by operator read".
OperatorReadError OperatorReadError::deliveryPolicyRefused(const std::string& name, std::string_view deliveryClass) {
    return OperatorReadError(Case::deliveryPolicyRefused, "The " + name + " operator credential is " + std::string(deliveryClass) +
                                                              " only and cannot be returned by operator read");
}

OperatorReadError OperatorReadError::notStored(const std::string& name) {
    return OperatorReadError(Case::notStored, "The " + name + " operator credential is not stored on " + std::string(PlatformWords::thisComputer));
}

OperatorReadError OperatorReadError::keychainFailure(const std::string& message) {
    return OperatorReadError(Case::keychainFailure, "The operator credential could not be read: " + message);
}

// The operation id is left empty because gatedRead looks at it only for the internal-operation
// gate.
SecretBytes OperatorCredentialReadOperation::read(std::string_view name) const { return gatedRead(name, Gate::promptless, {}); }

SecretBytes OperatorCredentialReadOperation::readForInternalOperation(std::string_view name, std::string_view operationId) const {
    return gatedRead(name, Gate::internalOperation, operationId);
}

SecretBytes OperatorCredentialReadOperation::readForValuePrivateMaintenance(std::string_view name) const {
    return gatedRead(name, Gate::maintenance, {});
}

// The order matters: the gate is applied before the reader is called, so a refused request never
// touches the store and learns nothing about whether a value is stored. Each outside call has its
// own try block, which keeps an unknown name apart from a store failure.
SecretBytes OperatorCredentialReadOperation::gatedRead(std::string_view name, Gate gate, std::string_view operationId) const {
    std::optional<OperatorCredential> found;
    try {
        found = OperatorCredentialCatalog::credential(name);
    } catch (const std::exception& error) {
        // The catalogue's own description is passed on, cut to a fixed number of characters.
        throw OperatorReadError::unknownCredential(OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }
    // Refers into the local optional, which stays alive and unchanged until the function returns.
    const OperatorCredential& credential = *found;
    switch (gate) {
    case Gate::promptless:
        if (!credential.deliveryClass.allowsLegacyRawRead())
            throw OperatorReadError::deliveryPolicyRefused(credential.name, credential.deliveryClass.label());
        break;
    case Gate::internalOperation:
        // Any other class, or another operation, is refused with the internal-operation label.
        if (!credential.deliveryClass.allowsInternalOperation(operationId)) {
            // When the class is internal-operation but the id does not match, the fixed word is
            // used; for any other class its own label is. A mismatch of operation is therefore
            // worded as a refusal by class, and the requested id is not mentioned.
            const bool otherClass = credential.deliveryClass.kind != OperatorCredentialDeliveryClass::Case::internalOperation;
            throw OperatorReadError::deliveryPolicyRefused(credential.name,
                                                           otherClass ? credential.deliveryClass.label() : "internal-operation");
        }
        break;
    // No delivery class is examined here, so a credential the other two gates refuse is still read
    // and its value returned. Choosing this entry point is the whole decision.
    case Gate::maintenance:
        break;
    }
    std::optional<SecretBytes> value;
    try {
        value = reader_->readOperatorCredential(OperatorCredentialCatalog::service, credential.account);
    } catch (const std::exception& error) {
        throw OperatorReadError::keychainFailure(OperatorTextCut::prefix(error.what(), OperatorTextCut::carriedCharacters));
    }
    // A stored but empty value is treated like a missing one, so a caller that gets a value back
    // always has at least one byte.
    if (!value || value->empty()) throw OperatorReadError::notStored(credential.name);
    return std::move(*value);
}

}  // namespace vantle
