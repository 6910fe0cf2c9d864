#pragma once

// Reading an operator credential's stored value and deciding whether a caller may have it.
//
// Which Keychain backend this run uses: a provisioned build keeps the items directly in the
// user's item store (the data-protection Keychain); every other build reaches them only through
// the custody broker (the login Keychain). Every access goes through the core's one door,
// KeychainStore. KeychainOperatorCredentialReader: one read of one (service, account) in that
// backend, with no prompt and no cache. OperatorCredentialReadOperation: the gate of the
// delivery class, with a fixed sentence for every failure. Values stay in SecretBytes; no
// sentence holds one.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantleCustodyClient/CustodyBrokerRequesting.h"
#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "Vantle/Keychain/KeychainStore.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

namespace OperatorCredentialKeychain {

// The operator credentials' rule (KeychainRouting::directWhenProvisioned): dataProtection
// exactly for a provisioned build; loginKeychain for every other posture.
KeychainBackend forPosture(DeviceIdentityStoragePosture posture) noexcept;
// The backend of the running app bundle, from its provisioning profile alone. Never fails: an
// undecidable answer is loginKeychain.
KeychainBackend current() noexcept;
// The app's custody client (AppKeychain::custodyClient), made now, where `backend` is loginKeychain; none for dataProtection,
// whose items are never brokered.
std::shared_ptr<CustodyBrokerRequesting> custodyClientFor(KeychainBackend backend);
// The sentence of an item-store failure: the store's message for its code, else "status <n>".
std::string statusReason(int status);

// The KeychainStore of one operator credential service, made at its first use so that nothing
// is reached before an operation asks: loginKeychain over the custody client (the app's default
// one when none is given), dataProtection over the user's item store. Not shared between
// threads, as the reader, writer and inspector that hold one are not.
class LazyStore {
public:
    LazyStore(KeychainBackend backend, std::shared_ptr<CustodyBrokerRequesting> custodyClient);

    KeychainBackend backend() const noexcept { return backend_; }
    KeychainStore& store(std::string_view service);

private:
    KeychainBackend backend_;
    std::shared_ptr<CustodyBrokerRequesting> client_;
    std::optional<KeychainStore> store_;
};

}  // namespace OperatorCredentialKeychain

class KeychainOperatorCredentialReader final : public OperatorCredentialReading {
public:
    explicit KeychainOperatorCredentialReader(KeychainBackend backend, std::shared_ptr<CustodyBrokerRequesting> custodyClient = nullptr);
    // The reader of the running app's backend (OperatorCredentialKeychain::current()), with its
    // custody client made now.
    static std::shared_ptr<KeychainOperatorCredentialReader> ofRunningApp();

    // loginKeychain: the custody store's read; bytes that are not UTF-8 fail with OperatorError::io
    // "The brokered operator credential is not UTF-8"; the store's failures pass unchanged.
    // dataProtection: a missing item is nothing; any other failure, or bytes that are not UTF-8,
    // is OperatorError::io "The operator credential could not be read: <reason>".
    std::optional<SecretBytes> readOperatorCredential(std::string_view service, std::string_view account) override;

    KeychainBackend backend() const noexcept { return keychain_.backend(); }

private:
    OperatorCredentialKeychain::LazyStore keychain_;
};

enum class OperatorReadErrorCase { unknownCredential, deliveryPolicyRefused, notStored, keychainFailure };

class OperatorReadError : public CaseError<OperatorReadErrorCase> {
public:
    static OperatorReadError unknownCredential(std::string message);
    // "The <name> operator credential is <label> only and cannot be returned by operator read"
    static OperatorReadError deliveryPolicyRefused(const std::string& name, std::string_view deliveryClass);
    // "The <name> operator credential is not stored on this computer"
    static OperatorReadError notStored(const std::string& name);
    // "The operator credential could not be read: <message>"
    static OperatorReadError keychainFailure(const std::string& message);

    // The outcome the operator audit records for this refusal.
    OperatorAuditOutcome auditOutcome() const noexcept;

private:
    OperatorReadError(Case c, const std::string& sentence);
};

class OperatorCredentialReadOperation {
public:
    explicit OperatorCredentialReadOperation(std::shared_ptr<OperatorCredentialReading> reader) : reader_(std::move(reader)) {}

    // Promptless: legacy-raw credentials only.
    SecretBytes read(std::string_view name) const;
    // Internal-operation credentials whose declared operation is exactly `operationId`.
    SecretBytes readForInternalOperation(std::string_view name, std::string_view operationId) const;
    // Any delivery class, for code that never prints the value.
    SecretBytes readForValuePrivateMaintenance(std::string_view name) const;

private:
    enum class Gate { promptless, internalOperation, maintenance };
    SecretBytes gatedRead(std::string_view name, Gate gate, std::string_view operationId) const;

    std::shared_ptr<OperatorCredentialReading> reader_;
};

}  // namespace vantle
