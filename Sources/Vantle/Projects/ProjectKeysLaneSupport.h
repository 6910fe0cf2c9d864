#pragma once

// What the development-key lanes share: naming the caller for the audit, the Keychain access,
// reading standard input, and writing a lane's one output.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::ProjectKeysLaneSupport {

// The project-key lanes' own exit statuses beside the ones every lane shares (LaneExit).
inline constexpr int exitCancelled = 2;
inline constexpr int exitPartial = 4;

// The Keychain items of project-key values, in the flavour of the running build: the same
// reader, writer and inspector as the operator credentials, whose service they share.
struct KeychainAccess {
    std::shared_ptr<OperatorCredentialReading> reader;
    std::shared_ptr<OperatorCredentialWriting> writer;
    std::shared_ptr<OperatorCredentialInspecting> inspector;
};
KeychainAccess keychainAccess();

// Standard input up to `limit` bytes; nothing when more is there. Throws SystemError.
std::optional<SecretBytes> readStandardInput(std::size_t limit);

// The error document of a lane, the message cut to `maximum` characters (0: not cut).
void writeError(std::string_view message, std::size_t maximum = 500) noexcept;
// An encoded document and one line feed; a reader that went away changes nothing.
void writeDocument(Bytes document) noexcept;
// A value and one line feed, as they are: the one output of a read.
void writeValue(const SecretBytes& value) noexcept;

}  // namespace vantle::ProjectKeysLaneSupport
