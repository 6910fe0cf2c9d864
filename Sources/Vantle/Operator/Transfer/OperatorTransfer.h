#pragma once

// `operator transfer`: the stored value of one operator credential copied to one of the
// destinations the built-in catalog declares for it, chosen by id alone. A path or a command
// never comes from the caller, so a value goes only where the source-controlled catalog says it
// may. The result is a value-free receipt with the number of bytes delivered.
//
// A file destination is written through a private temporary file in its folder, renamed over
// the file, so the file holds either its old contents or the whole new value (mode 0600). A
// command destination runs the declared program from a place only root can change, opened and
// started by descriptor, with the value and one line feed on its standard input and its output
// discarded; it must exit 0. An interrupt or termination meanwhile goes on to the command, which
// is always waited for.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class OperatorTransferErrorCase { unknownCredential, notStored, undeclaredDestination, keychainFailure, destinationFailure };

class OperatorTransferError : public CaseError<OperatorTransferErrorCase> {
public:
    static OperatorTransferError unknownCredential(std::string message);
    // "The <name> operator credential is not stored on this computer"
    static OperatorTransferError notStored(std::string_view name);
    static OperatorTransferError undeclaredDestination(std::string message);
    // "The operator credential could not be read: <detail>"
    static OperatorTransferError keychainFailure(std::string_view detail);
    static OperatorTransferError destinationFailure(std::string message);

private:
    OperatorTransferError(Case c, const std::string& sentence) : CaseError(c, sentence) {}
};

struct OperatorTransferReceipt {
    std::int64_t bytes = 0;  // the value's UTF-8 length and one for the line feed
    std::string destination;
    std::string name;
    std::string status = "transferred";
    std::optional<std::string> auditNote;  // when the operator audit could not keep the transfer

    OperatorTransferReceipt() = default;
    OperatorTransferReceipt(std::int64_t bytes, std::string destination, std::string name)
        : bytes(bytes), destination(std::move(destination)), name(std::move(name)) {}

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = OperatorTransferReceipt;
        return std::make_tuple(field("bytes", &R::bytes), field("destination", &R::destination), field("name", &R::name),
                               field("status", &R::status), field("auditNote", &R::auditNote));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static OperatorTransferReceipt decode(const nlohmann::json& object) { return DocumentFields::decode<OperatorTransferReceipt>(object); }
    friend bool operator==(const OperatorTransferReceipt&, const OperatorTransferReceipt&) = default;
};

class OperatorTransferDestinationWriting {
public:
    virtual ~OperatorTransferDestinationWriting() = default;
    // Delivers the value; the number of bytes delivered. Throws.
    virtual std::int64_t write(const SecretBytes& value, const OperatorTransferDestination& destination) = 0;
};

class DefaultOperatorTransferDestinationWriter final : public OperatorTransferDestinationWriting {
public:
    // `account`: the user database's entry of the real user, for a command's environment; none
    // means the current one.
    explicit DefaultOperatorTransferDestinationWriter(std::optional<UserAccount> account = std::nullopt);

    std::int64_t write(const SecretBytes& value, const OperatorTransferDestination& destination) override;

    // The value and a line feed in ".<file name>.<UUID>.tmp" beside the file, mode 0600, renamed
    // over it. The folder is opened by descriptor without following links and must be the
    // person's (or root's above it); a link in the file's place is refused and left as it is.
    // Throws OperatorTransferError::destinationFailure with the design's sentences.
    static std::int64_t writeToFile(const SecretBytes& value, const std::filesystem::path& path);
    // The value and a line feed on the standard input of the command, whose program must be an
    // absolute path to a file only root can change; waits for it, which must exit 0. Throws
    // OperatorTransferError::destinationFailure with the design's sentences.
    std::int64_t writeToStdin(const SecretBytes& value, const std::vector<std::string>& command) const;
    // A destination command's whole environment: its home and user for its own configuration, a
    // search path of folders only root can change, UTF-8 text and /tmp. Nothing of the agent's or
    // the session's reaches it.
    static std::vector<std::string> environment(const std::string& home, const std::string& user);

private:
    std::optional<UserAccount> account_;
};

class OperatorTransferOperation {
public:
    OperatorTransferOperation(std::shared_ptr<OperatorCredentialReading> reader, std::shared_ptr<OperatorTransferDestinationWriting> writer,
                              OperatorAuditJournal journal, const Clock& clock = Clock::system());

    // Looks the credential up by exact name, then as transfer(credential:...). Throws
    // OperatorTransferError; exactly one audit entry (lane transfer) either way.
    OperatorTransferReceipt transfer(std::string_view name, std::string_view destinationId, const std::string& caller) const;
    // An undeclared destination is refused before anything is read; the delivery class is not
    // consulted, since a declared destination is the credential's own.
    OperatorTransferReceipt transfer(const OperatorCredential& credential, std::string_view destinationId, const std::string& caller) const;

private:
    // Whether the audit kept the entry.
    bool record(const std::string& caller, std::string_view name, OperatorAuditOutcome outcome) const;

    std::shared_ptr<OperatorCredentialReading> reader_;
    std::shared_ptr<OperatorTransferDestinationWriting> writer_;
    OperatorAuditJournal journal_;
    const Clock& clock_;
};

}  // namespace vantle
