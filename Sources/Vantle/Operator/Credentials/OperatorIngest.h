#pragma once

// Ingest of one operator credential value from a file or standard input: the whole text or one
// string picked out of a JSON document with an RFC 6901 pointer, checked against the credential's
// format rules, stored after the device owner authenticated, and read back before a receipt is
// given. A value that does not read back is not left in place: the previous value (or no value,
// when there was none) is put back, so a failed ingest never costs the credential that worked.
// Every call leaves exactly one audit entry; no receipt, sentence or entry holds the value.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantleOperatorProtocol/OperatorIngestSource.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

class KeychainOperatorCredentialWriter final : public OperatorCredentialWriting {
public:
    explicit KeychainOperatorCredentialWriter(KeychainBackend backend, std::shared_ptr<CustodyBrokerRequesting> custodyClient = nullptr);

    // loginKeychain: the custody store's upsert (its errors pass unchanged). dataProtection: update the
    // item, or add it when there is none; a failure is OperatorError::io with the store's
    // sentence for its code, or "Keychain status <n>".
    void writeOperatorCredential(std::string_view service, std::string_view account, ByteView value) override;
    void removeOperatorCredential(std::string_view service, std::string_view account) override;

private:
    OperatorCredentialKeychain::LazyStore keychain_;
};

// What the incident register says of an incident that a new value would replace.
struct OperatorIngestIncident {
    std::string id;
    std::string credentialKey;  // the key of the incident's credential coordinate
    bool isResolved = false;
};

struct OperatorIngestIncidentBinding {
    std::string incidentId;
    // The incident's current state, nothing when the register holds none; throws when the
    // register cannot be read.
    std::function<std::optional<OperatorIngestIncident>(const std::string&)> lookup;
    // Records that the incident's credential was replaced by this value (the register keeps a
    // fingerprint, never the value); may throw.
    std::function<void(const std::string&, ByteView)> recordSuperseded;
};

struct OperatorIngestReceipt {
    std::int64_t bytes = 0;
    std::string name;
    bool readBackVerified = true;
    std::string status = "stored";
    std::optional<std::string> supersedesIncident;
    std::optional<bool> incidentSupersedeRecorded;
    std::optional<std::string> incidentBindingFailed;  // its first 400 characters
    std::optional<std::string> auditNote;              // when the operator audit could not keep the ingest

    OperatorIngestReceipt(std::int64_t bytes, std::string name, bool readBackVerified,
                          std::optional<std::string> supersedesIncident = std::nullopt,
                          std::optional<bool> incidentSupersedeRecorded = std::nullopt,
                          std::optional<std::string> incidentBindingFailed = std::nullopt);

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = OperatorIngestReceipt;
        return std::make_tuple(field("bytes", &R::bytes), field("name", &R::name), field("readBackVerified", &R::readBackVerified),
                               field("status", &R::status), field("supersedesIncident", &R::supersedesIncident),
                               field("incidentSupersedeRecorded", &R::incidentSupersedeRecorded),
                               field("incidentBindingFailed", &R::incidentBindingFailed), field("auditNote", &R::auditNote));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const OperatorIngestReceipt&, const OperatorIngestReceipt&) = default;
};

class OperatorIngestOperation {
public:
    using Journal = OperatorAuditJournal;

    OperatorIngestOperation(std::shared_ptr<OperatorCredentialWriting> writer, std::shared_ptr<OperatorCredentialReading> reader,
                            std::shared_ptr<DeviceAuthenticationEvaluating> authenticator, Journal journal);

    // Looks the name up, checks ingest is allowed, extracts and normalises the value, checks the
    // incident, authenticates the device owner, keeps the previous value aside, writes, reads
    // back and, when the read-back fails, puts the previous value back. Throws
    // OperatorIngestError; hands exactly one audit entry to the journal either way.
    OperatorIngestReceipt ingest(std::string_view name, ByteView sourceData, const OperatorIngestSource& source, const std::string& caller,
                                 const std::optional<OperatorIngestIncidentBinding>& binding) const;

private:
    std::shared_ptr<OperatorCredentialWriting> writer_;
    std::shared_ptr<OperatorCredentialReading> reader_;
    std::shared_ptr<DeviceAuthenticationEvaluating> authenticator_;
    Journal journal_;
};

class OperatorLaneAudit;

// The source of an ingest lane, read by the lane itself with the person's own permissions and
// before the item store is touched, so that the device owner's dialog then names the file actually
// read. A source that cannot be read leaves the lane's sourceError line, and its error is thrown
// on for the lane to tell.
OperatorIngestRead readIngestSource(const OperatorIngestSource& source, const OperatorLaneAudit& audit);

}  // namespace vantle
