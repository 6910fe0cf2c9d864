#pragma once

// Encrypting a folder into a new protected archive beside it, for a phrase domain, and restoring
// an archive into a new folder beside it. A preview picks a free name, passes the location
// safeguards, measures the folder and checks the free space, and for a project reports who will
// be able to open the archive; encrypting then insists that the recipient list was confirmed and
// holds every custodian the owning organization expects, and that this computer's root is the one
// the project's custodians recorded. The root is wiped on every way out.

#include "Vantle/Recovery/Phrase/PhraseRootStore.h"
#include "Vantle/Recovery/Phrase/ProjectRecipientRoster.h"
#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"
#include "Vantle/Projects/LocalOrganizationExpectations.h"
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"
#include "VantleRecoveryPersistence/PhraseFolderArchive.h"
#include "VantleRecoveryPersistence/PhraseFolderReceipt.h"
#include "VantleRecoveryProtocol/RecoveryProductError.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

enum class ProtectedFilesErrorCase { noLocalRoot, custodyMismatch, rosterUnconfirmed, rosterIncomplete, noAvailableName };

class ProtectedFilesError : public CaseError<ProtectedFilesErrorCase, RecoveryProductError> {
public:
    static ProtectedFilesError noLocalRoot(const PhraseRootDomain& domain);
    static ProtectedFilesError custodyMismatch(const std::string& project);
    static ProtectedFilesError rosterUnconfirmed(const std::string& project, const std::vector<std::string>& added, std::size_t removed);
    static ProtectedFilesError rosterIncomplete(const std::string& project, const std::vector<std::string>& missing);
    static ProtectedFilesError noAvailableName();

private:
    ProtectedFilesError(Case c, const std::string& sentence) : CaseError(c, sentence) {}
};

struct ProtectedFilesEncryptionPreview {
    PhraseRootDomain domain = PhraseRootDomain::personal();
    std::filesystem::path source;
    std::filesystem::path destination;
    PhraseFolderInventorySummary summary;
    std::vector<ProjectRecipient> additionalRecipients;
    bool rosterConfirmed = true;
    std::vector<std::string> expectedMissing;
    bool expectedUnknown = false;
    // What killed runs had left in the archive's folder, removed when it was looked at.
    std::int64_t removedLeftovers = 0;

    // "this computer" and the recipients, sorted by key id, as the roster's sentence names them.
    std::string openableByDescription() const;
    friend bool operator==(const ProtectedFilesEncryptionPreview&, const ProtectedFilesEncryptionPreview&) = default;
};

struct ProtectedFilesDecryptionPreview {
    PhraseRootDomain domain = PhraseRootDomain::personal();
    std::filesystem::path archive;
    std::filesystem::path destination;
    // The key ids of the archive's recipients: a phrase recorded for it must be one of them.
    std::vector<std::string> openingKeyIds;
    // Whether the root this computer holds for the domain opens it; nothing when it holds none
    // (or it could not be read). When it does not: whether that root opens nothing this
    // computer has, so that it may be replaced (PhraseRootReplacement.h).
    std::optional<bool> heldRootOpens;
    bool heldRootReplaceable = false;
    // What killed runs had left in the destination's folder, removed when it was looked at.
    std::int64_t removedLeftovers = 0;
    friend bool operator==(const ProtectedFilesDecryptionPreview&, const ProtectedFilesDecryptionPreview&) = default;
};

class ProtectedFilesOperation {
public:
    ProtectedFilesOperation(PhraseFolderArchive& engine, std::shared_ptr<PhraseRootLoading> rootStore,
                            std::shared_ptr<ProjectRootReceiptReading> receipts, std::shared_ptr<ProjectRecipientRosterReading> rosters,
                            std::shared_ptr<OrganizationCustodianExpectations> expectations,
                            std::shared_ptr<EncryptionSafeguardFactProviding> facts);

    ProtectedFilesEncryptionPreview previewEncryption(const std::filesystem::path& sourceFolder, const PhraseRootDomain& domain) const;
    // The progress callback goes to the archive engine unchanged: plaintext bytes done so far.
    PhraseFolderReceipt encrypt(const ProtectedFilesEncryptionPreview& preview, const PhraseFolderArchive::Progress& progress = {}) const;
    ProtectedFilesDecryptionPreview previewDecryption(const std::filesystem::path& archive) const;
    PhraseFolderReceipt decrypt(const ProtectedFilesDecryptionPreview& preview, const PhraseFolderArchive::Progress& progress = {}) const;

    static std::vector<std::string> missingCustodians(const std::optional<CustodianExpectation>& expectation,
                                                      const ProjectRecipientRoster& roster);

private:
    SecretBytes loadRoot(const PhraseRootDomain& domain, bool forUse = false) const;
    void requireRosterAgreement(const PhraseRootDomain& domain) const;
    void requireCustodyAgreement(const PhraseRootDomain& domain, const SecretBytes& root) const;

    PhraseFolderArchive& engine_;
    std::shared_ptr<PhraseRootLoading> rootStore_;
    std::shared_ptr<ProjectRootReceiptReading> receipts_;
    std::shared_ptr<ProjectRecipientRosterReading> rosters_;
    std::shared_ptr<OrganizationCustodianExpectations> expectations_;
    std::shared_ptr<EncryptionSafeguardFactProviding> facts_;
};

}  // namespace vantle
