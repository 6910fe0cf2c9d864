#pragma once

// The state behind the Protected Files window: which stage the window is in, the domain a new
// archive is made for, the plaintext bytes done by the running job and the last failure. File
// work (previews, encryption, restore, the owner's authentication) runs as background jobs; the
// model's state is read and written on the main thread only, where every result comes back. A
// running job cannot be stopped: cancelling while one runs changes nothing, so the archive writer
// and the restorer either finish their hidden temporary sibling and rename it into place, or fail
// and remove it. Progress is the plaintext byte count only, with no percentage or time estimate.

#include "Vantle/Recovery/Phrase/ProjectRootReceipt.h"
#include "Vantle/ProtectedFiles/ProtectedFilesOperation.h"
#include "Vantle/Recovery/Window/RecoveryFailure.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

struct ProtectedFilesStage {
    enum class Case { confirmEncryption, confirmDecryption, recoveryNeeded, working, finished, idle };
    Case kind = Case::idle;
    std::optional<ProtectedFilesEncryptionPreview> encryption;  // confirmEncryption
    std::optional<ProtectedFilesDecryptionPreview> decryption;  // confirmDecryption
    std::optional<PhraseRootDomain> domain;                     // recoveryNeeded
    std::filesystem::path archive;                              // recoveryNeeded
    std::vector<std::string> openingKeyIds;                     // recoveryNeeded: the archive's recipients
    // recoveryNeeded, when this computer holds another root for the domain: whether that root
    // opens nothing here and so may be replaced.
    std::optional<bool> heldRootReplaceable;
    std::string text;                // working; the title when finished
    std::filesystem::path location;  // finished

    static ProtectedFilesStage idle() { return {}; }
    static ProtectedFilesStage working(std::string text);
    static ProtectedFilesStage confirmEncryptionOf(ProtectedFilesEncryptionPreview preview);
    static ProtectedFilesStage confirmDecryptionOf(ProtectedFilesDecryptionPreview preview);
    static ProtectedFilesStage recoveryNeededFor(PhraseRootDomain domain, std::filesystem::path archive,
                                                 std::vector<std::string> openingKeyIds = {},
                                                 std::optional<bool> heldRootReplaceable = std::nullopt);
    static ProtectedFilesStage finished(std::string title, std::filesystem::path location);
    friend bool operator==(const ProtectedFilesStage&, const ProtectedFilesStage&) = default;
};

// What the window shows of a failure: the sentence in the alert, the cause under "Details".
using ProtectedFilesFailure = RecoveryFailure;

struct ProtectedFilesDomainRow {
    std::string id;
    std::string title;
    PhraseRootDomain domain = PhraseRootDomain::personal();
    friend bool operator==(const ProtectedFilesDomainRow&, const ProtectedFilesDomainRow&) = default;
};

// Phrase-root custody of this computer as the window needs it.
class ProtectedFilesCustody {
public:
    virtual ~ProtectedFilesCustody() = default;
    // Reloads; never fails. Blocking: called from a background job.
    virtual void refresh() = 0;
    // The personal row first, then ready project rows that are not retired.
    virtual std::vector<ProtectedFilesDomainRow> availableDomains() const = 0;
    // "Personal", else the project row's title, else the project identifier.
    virtual std::string displayName(const PhraseRootDomain& domain) const = 0;
    // The custody of a domain's row, or nothing when this computer has no row for it.
    virtual std::optional<ProjectRootCustodyState::Case> custody(const PhraseRootDomain& domain) const = 0;
};

// Where work runs: jobs off the main thread, results back on it. The window gives Qt's thread pool
// and queued calls; tests give a queue they drain by hand.
class ProtectedFilesJobs {
public:
    virtual ~ProtectedFilesJobs() = default;
    virtual void runInBackground(std::function<void()> work) = 0;
    virtual void postToMain(std::function<void()> work) = 0;
};

// The folder and archive choosers; nothing when the person closes them without a choice.
class ProtectedFilesChoosers {
public:
    virtual ~ProtectedFilesChoosers() = default;
    virtual std::optional<std::filesystem::path> chooseFolder(const std::string& title, const std::string& prompt) = 0;
    virtual std::optional<std::filesystem::path> chooseArchive(const std::string& title, const std::string& prompt,
                                                               const std::vector<std::string>& extensions) = 0;
};

class ProtectedFilesModel : public std::enable_shared_from_this<ProtectedFilesModel> {
public:
    static std::shared_ptr<ProtectedFilesModel> make(std::shared_ptr<ProtectedFilesCustody> custody,
                                                     std::shared_ptr<const ProtectedFilesOperation> operation,
                                                     std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                                     std::shared_ptr<ProtectedFilesJobs> jobs,
                                                     std::shared_ptr<ProtectedFilesChoosers> choosers);

    const ProtectedFilesStage& stage() const noexcept { return stage_; }
    const PhraseRootDomain& encryptionDomain() const noexcept { return encryptionDomain_; }
    std::int64_t completedBytes() const noexcept { return completedBytes_; }
    const std::optional<ProtectedFilesFailure>& failure() const noexcept { return failure_; }
    const std::vector<ProtectedFilesDomainRow>& availableDomains() const noexcept { return availableDomains_; }
    const ProtectedFilesCustody& custody() const noexcept { return *custody_; }

    // Written by the window: the domain picker and the dismissed alert.
    void setEncryptionDomain(const PhraseRootDomain& domain);
    void clearFailure();
    // Called after every change of a published value, on the main thread.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    void refresh(std::function<void()> done = {});
    void chooseFolderToEncrypt();
    void rePreviewEncryptionForSelectedDomain();
    void confirmEncryption();
    void cancel();
    void chooseArchiveToDecrypt();
    void retryDecryptionAfterRecovery();
    void confirmDecryption();
    void finish();
    // The stage's location when finished, for the file browser; nothing otherwise.
    std::optional<std::filesystem::path> finishedItem() const;

private:
    ProtectedFilesModel() = default;
    template <typename Value>
    void run(std::function<Value()> work, std::function<void(Value)> onValue, std::function<void(const std::exception&)> onError);
    PhraseFolderArchive::Progress byteProgressCallback();
    // Asks the device owner with `reason` off the main thread; a refusal (or a failed ask) cancels,
    // else the stage becomes `workingText` and `start` runs with the byte progress callback.
    void askOwnerThenWork(std::string reason, std::string_view workingText, std::function<void(PhraseFolderArchive::Progress)> start);
    void presentDecryption(const ProtectedFilesDecryptionPreview& preview);
    void fail(const std::exception& error, const std::string& action);
    void setStage(ProtectedFilesStage stage);
    void changed();

    ProtectedFilesStage stage_;
    PhraseRootDomain encryptionDomain_ = PhraseRootDomain::personal();
    std::int64_t completedBytes_ = 0;
    std::optional<ProtectedFilesFailure> failure_;
    std::vector<ProtectedFilesDomainRow> availableDomains_;
    std::shared_ptr<ProtectedFilesCustody> custody_;
    std::shared_ptr<const ProtectedFilesOperation> operation_;
    std::shared_ptr<DeviceAuthenticationEvaluating> authenticator_;
    std::shared_ptr<ProtectedFilesJobs> jobs_;
    std::shared_ptr<ProtectedFilesChoosers> choosers_;
    std::function<void()> onChange_;
};

namespace ProtectedFilesTexts {
inline constexpr std::string_view folderPanelTitle = "Choose a folder to encrypt";
inline constexpr std::string_view archivePanelTitle = "Choose an encrypted archive";
inline constexpr std::string_view panelPrompt = "Choose";
inline constexpr std::string_view checkingFolder = "Checking folder\u2026";
inline constexpr std::string_view encrypting = "Encrypting\u2026";
inline constexpr std::string_view readingArchive = "Reading archive\u2026";
inline constexpr std::string_view restoring = "Restoring\u2026";
inline constexpr std::string_view encrypted = "Encrypted";
inline constexpr std::string_view restored = "Restored";
// Added to the finished line when the run first removed what interrupted runs had left.
inline constexpr std::string_view removedLeftovers = "Leftovers of an interrupted earlier run were removed.";
}  // namespace ProtectedFilesTexts

}  // namespace vantle
