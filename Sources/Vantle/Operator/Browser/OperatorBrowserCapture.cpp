/*
 * Takes one captured value through a fixed chain: kind check, validation, write, read-back,
 * comparison, receipt. Each step runs only when the one before it succeeded, so a receipt means
 * the reader returned exactly the bytes that were written. Whatever the writer or the reader
 * throws passes through one helper, so callers see an OperatorIngestError from both.
 */
#include "Vantle/Operator/Browser/OperatorBrowserCapture.h"

#include "VantleOperatorProtocol/OperatorIngestSource.h"
#include "VantlePlatform/Crypto/ConstantTime.h"
#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

namespace {

constexpr std::size_t keychainFailureCharacters = 200;

OperatorIngestError browserCaptureKeychainFailure(const std::exception& error) {
    // An ingest error keeps its own case and text; other exceptions become keychainFailure with
    // their message.
    if (const auto* ingest = dynamic_cast<const OperatorIngestError*>(&error)) return *ingest;
    std::string text = error.what();
    // The limit counts grapheme clusters, not bytes, so a cut never splits a visible character:
    // 200 clusters pass whole, 201 lose the last.
    const std::vector<std::string> characters = Unicode::isValidUTF8(text) ? Unicode::graphemeClusters(text) : std::vector<std::string>{};
    if (characters.size() > keychainFailureCharacters) {
        text.clear();
        for (std::size_t i = 0; i < keychainFailureCharacters; ++i) text += characters[i];
    }
    return OperatorIngestError(OperatorIngestError::Case::keychainFailure, text);
}

}  // namespace

OperatorIngestReceipt OperatorBrowserCaptureOperation::store(std::string_view value, const OperatorCredential& credential) const {
    if (credential.valueKind.kind != OperatorCredentialValueKind::Case::googleMailAppPassword)
        throw OperatorIngestError(OperatorIngestError::Case::ingestNotAllowed, credential.name);
    // Normalised, then one login against the declared mailbox; either refusal passes unchanged.
    const SecretBytes normalized = validator_.validate(viewOf(value), credential);
    try {
        writer_->writeOperatorCredential(OperatorCredentialCatalog::service, credential.account,
                                         ByteView(normalized.data(), normalized.size()));
    } catch (const std::exception& error) {
        throw browserCaptureKeychainFailure(error);
    }
    std::optional<SecretBytes> readBack;
    try {
        readBack = reader_->readOperatorCredential(OperatorCredentialCatalog::service, credential.account);
    } catch (const std::exception& error) {
        throw browserCaptureKeychainFailure(error);
    }
    // The comparison is with the normalised bytes, since those were written, not with the value as
    // captured.
    if (!readBack || !constantTimeEquals(ByteView(readBack->data(), readBack->size()), ByteView(normalized.data(), normalized.size()))) {
        throw OperatorIngestError(OperatorIngestError::Case::keychainFailure, "The credential could not be read back after storing");
    }
    return OperatorIngestReceipt(static_cast<std::int64_t>(normalized.size()), credential.name, true);
}

}  // namespace vantle
