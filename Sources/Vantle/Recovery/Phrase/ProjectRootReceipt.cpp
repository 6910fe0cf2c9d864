/*
 * Turns stored JSON into typed receipts, checks a new receipt and saves it, and compares a local
 * root key id with an expected one. The store supplies the list, while the base class searches it
 * for one project, so another source of receipts need only provide the list. Nothing is cached:
 * each lookup and each record reads the file again through RecoveryRegistryFile.
 */
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"

#include "Vantle/Recovery/Phrase/ProjectRecipientRoster.h"
#include "Vantle/Recovery/Phrase/RecoveryRegistryFile.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "Vantle/Recovery/Phrase/PhraseError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <stdexcept>

namespace vantle {

namespace {

constexpr std::int64_t receiptProjectLength = 128;

// Used by the store as the entry reader. One bad entry throws and so fails the whole read, because
// no entry is skipped. The two source spellings must stay those of enumNames in the header.
ProjectRootReceipt receiptOf(const nlohmann::json& object) {
    ProjectRootReceipt receipt;
    receipt.project = BridgeJSON::requiredString(object, "project");
    receipt.rootKeyId = BridgeJSON::requiredString(object, "rootKeyId");
    const std::string source = BridgeJSON::requiredString(object, "source");
    if (source == "custodian")
        receipt.source = ProjectRootReceiptSource::custodian;
    else if (source == "sealed")
        receipt.source = ProjectRootReceiptSource::sealed;
    else
        throw std::runtime_error("unknown receipt source");
    receipt.recordedAt = BridgeJSON::requiredDate(object, "recordedAt");
    return receipt;
}

}  // namespace

ProjectRootCustodyState ProjectRootCustodyState::derive(const std::optional<std::string>& local,
                                                        const std::optional<std::string>& expected) {
    // This test must come first, since the next line dereferences local without checking it.
    if (expected && !local) return {Case::awaitingRecord, std::nullopt, expected};
    if (expected && *local == *expected) return {Case::ready, local, std::nullopt};
    // With local "sha256:a" and expected "sha256:b" both ids are kept, so a caller can show them
    // side by side. With no expected id, any local root counts as ready.
    if (expected) return {Case::mismatch, local, expected};
    if (local) return {Case::ready, local, std::nullopt};
    return {};
}

std::string_view ProjectRootCustodyState::label() const noexcept {
    switch (kind) {
    case Case::awaitingRecord: return "awaiting-record";
    case Case::ready: return "ready";
    case Case::mismatch: return "mismatch";
    case Case::notSetUp: break;
    }
    return "not-set-up";
}

ProjectRootReceiptStoreError::ProjectRootReceiptStoreError(Case c)
    : CaseError(c, c == Case::unreadable ? "The project root receipts could not be read" : "The project root receipt could not be saved") {}

std::optional<ProjectRootReceipt> ProjectRootReceiptReading::receipt(std::string_view project) const {
    // Project names match by canonical equivalence, so a precomposed "é" finds an entry stored as
    // "e" plus a combining accent. The first match wins.
    for (ProjectRootReceipt& receipt : receipts())
        if (Unicode::canonicallyEquivalent(receipt.project, project)) return receipt;
    return std::nullopt;
}

ProjectRootReceiptStore::ProjectRootReceiptStore(std::optional<std::filesystem::path> folder)
    : folder_(folder ? std::move(*folder) : std::filesystem::path(RecoveryRegistryFile::defaultFolder)) {}

std::filesystem::path ProjectRootReceiptStore::filePath() const { return ProtectedFolder::pathOf(folder_) / std::string(fileName); }

std::vector<ProjectRootReceipt> ProjectRootReceiptStore::receipts() const {
    try {
        // A missing file gives an empty list, not an error. Failures in opening, decoding, the
        // schema check or an entry all become the single case unreadable.
        return RecoveryRegistryFile::entries<ProjectRootReceipt>(folder_, fileName, schema, "receipts", receiptOf);
    } catch (...) {
        throw ProjectRootReceiptStoreError(ProjectRootReceiptStoreError::Case::unreadable);
    }
}

ProjectRootReceipt ProjectRootReceiptStore::record(const ProjectRootReceipt& receipt) const {
    if (!AgentGrammar::isIdentifier(receipt.project, receiptProjectLength)) throw PhraseError::invalid("The project identifier is invalid");
    if (!RecoveryVaultProfile::validateDigest(receipt.rootKeyId))
        throw PhraseError::invalid("A root key ID must be a sha256: digest as printed by `phrase receipt`");
    // The current list is read outside the try below, so an unreadable file keeps its own error
    // case and stops the record before anything is overwritten.
    const BridgeJSONValue document = RecoveryRegistryFile::documentReplacing(schema, "receipts", receipts(), receipt);
    try {
        RecoveryRegistryFile::write(folder_, fileName, document);
    } catch (...) {
        throw ProjectRootReceiptStoreError(ProjectRootReceiptStoreError::Case::unwritable);
    }
    return receipt;
}

}  // namespace vantle
