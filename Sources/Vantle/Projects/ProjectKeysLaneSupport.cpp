/*
 * Gives the key lanes their common input, Keychain access and output. Input is collected into a
 * secret buffer under a size limit, and results and errors both leave through standard output. The
 * writers swallow failures, so a lane's exit status does not depend on whether its reader was
 * still there.
 */
#include "Vantle/Projects/ProjectKeysLaneSupport.h"

#include "Vantle/Operator/Credentials/OperatorIngest.h"
#include "Vantle/Operator/Credentials/OperatorInventory.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "VantleDocuments/ProjectKeyText.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"
#include "VantlePlatform/Base/SystemError.h"

#include <cerrno>

namespace vantle::ProjectKeysLaneSupport {

// An empty optional means too much input, while empty input gives an empty SecretBytes, so callers
// can tell the two apart.
std::optional<SecretBytes> readStandardInput(std::size_t limit) {
    Bytes bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = Descriptors::readSome(standardInputDescriptor, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives; that is neither an error nor
        // the end.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // errno is saved first because the calls that follow may overwrite it.
            const int error = errno;
            wipeBytes(bytes);
            wipeBytes(buffer, sizeof buffer);
            throw SystemError(error, "read", "standard input");
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Exactly limit bytes are accepted: with a limit of 10, 10 bytes pass and 11 are refused.
        // The check follows the insert, so the buffer can briefly exceed the limit by up to one
        // chunk.
        if (bytes.size() > limit) {
            wipeBytes(bytes);
            wipeBytes(buffer, sizeof buffer);
            return std::nullopt;
        }
    }
    wipeBytes(buffer, sizeof buffer);
    return SecretBytes::adopt(bytes);
}

// The three objects get the same backend and custody client, so what the writer stores is looked
// up in the same place by the reader and inspector.
KeychainAccess keychainAccess() {
    KeychainAccess access;
    const KeychainBackend backend = OperatorCredentialKeychain::current();
    const std::shared_ptr<CustodyBrokerRequesting> custody = OperatorCredentialKeychain::custodyClientFor(backend);
    access.reader = std::make_shared<KeychainOperatorCredentialReader>(backend, custody);
    access.writer = std::make_shared<KeychainOperatorCredentialWriter>(backend, custody);
    access.inspector = std::make_shared<KeychainOperatorCredentialInspector>(backend, custody);
    return access;
}

void writeError(std::string_view message, std::size_t maximum) noexcept {
    try {
        const std::string text = maximum == 0 ? std::string(message) : ProjectKeyText::prefix(message, maximum);
        ProtectedPipeWrite::writeResult(OperatorLaneOutput::encodedError(text), standardOutputDescriptor);
    } catch (...) {
    }
}

void writeDocument(Bytes document) noexcept {
    try {
        document.push_back('\n');
        ProtectedPipeWrite::writeResult(document, standardOutputDescriptor);
    } catch (...) {
    }
}

void writeValue(const SecretBytes& value) noexcept {
    try {
        // The value and its line feed are joined in a second secret buffer, so they go out in one
        // call: 3 bytes of value make a line of 4, with the line feed at index 3.
        SecretBytes line(value.size() + 1);
        std::copy(value.data(), value.data() + value.size(), line.data());
        line[value.size()] = '\n';
        ProtectedPipeWrite::writeResult(line.exposedView(), standardOutputDescriptor);
    } catch (...) {
    }
}

}  // namespace vantle::ProjectKeysLaneSupport
