/*
 * Moves the window from stage to stage. A typical step checks the current stage, shows a working
 * stage, hands the blocking part to run and picks the next stage in the callback. Encryption goes
 * from chosen folder to preview, confirmation, owner's authentication and archive; decryption
 * follows the same path, with a detour through recovery when the phrase root at hand will not do.
 * The working stage doubles as a lock: the choosers and cancel return at once while it is set, and
 * the confirming steps accept only their own stage. A failed preview or job returns the stage to
 * idle together with a failure to show.
 */
#include "Vantle/ProtectedFiles/ProtectedFilesModel.h"

#include <exception>
#include <utility>

namespace vantle {

namespace fs = std::filesystem;

namespace {

// The finished line, and when the run first removed what interrupted runs had left, that too.
std::string finishedTitle(std::string_view done, std::int64_t removedLeftovers) {
    // Only whether something was removed matters, not how much: 0 gives "Encrypted", while 1 or 5
    // gives "Encrypted. Leftovers of an interrupted earlier run were removed."
    if (removedLeftovers <= 0) return std::string(done);
    return std::string(done) + ". " + std::string(ProtectedFilesTexts::removedLeftovers);
}

}  // namespace

namespace {

// Whether the device owner confirmed the job; a refusal and a failed check alike say no.
bool ownerConfirms(DeviceAuthenticationEvaluating& authenticator, const std::string& reason) {
    try {
        // The answer comes by exception: returning at all counts as a yes, and whatever is thrown
        // counts as a no.
        authenticator.evaluateDeviceOwner(reason);
        return true;
    } catch (...) {
        return false;
    }
}

// Passed to fail to name what was under way, so a failed check of a folder and a failed encryption
// of it are described differently.
const std::string kCheckingFolderAction = "Checking that folder";
const std::string kEncryptingAction = "Encrypting that folder";
const std::string kReadingArchiveAction = "Reading that archive";
const std::string kRestoringAction = "Restoring that archive";

}  // namespace

// Like the builders below, this starts from a default stage and sets only the fields of its case.
// The rest stay empty, so no data of an earlier stage lingers and the defaulted equality sees no
// stray differences.
ProtectedFilesStage ProtectedFilesStage::working(std::string text) {
    ProtectedFilesStage stage;
    stage.kind = Case::working;
    stage.text = std::move(text);
    return stage;
}

// Always sets the preview with the kind; the methods that find this kind dereference the optional
// without testing it. The same holds for confirmDecryptionOf.
ProtectedFilesStage ProtectedFilesStage::confirmEncryptionOf(ProtectedFilesEncryptionPreview preview) {
    ProtectedFilesStage stage;
    stage.kind = Case::confirmEncryption;
    stage.encryption = std::move(preview);
    return stage;
}

ProtectedFilesStage ProtectedFilesStage::confirmDecryptionOf(ProtectedFilesDecryptionPreview preview) {
    ProtectedFilesStage stage;
    stage.kind = Case::confirmDecryption;
    stage.decryption = std::move(preview);
    return stage;
}

ProtectedFilesStage ProtectedFilesStage::recoveryNeededFor(PhraseRootDomain domain, fs::path archive,
                                                           std::vector<std::string> openingKeyIds,
                                                           std::optional<bool> heldRootReplaceable) {
    ProtectedFilesStage stage;
    stage.kind = Case::recoveryNeeded;
    stage.domain = std::move(domain);
    stage.archive = std::move(archive);
    stage.openingKeyIds = std::move(openingKeyIds);
    stage.heldRootReplaceable = heldRootReplaceable;
    return stage;
}

ProtectedFilesStage ProtectedFilesStage::finished(std::string title, fs::path location) {
    ProtectedFilesStage stage;
    stage.kind = Case::finished;
    stage.text = std::move(title);
    stage.location = std::move(location);
    return stage;
}

std::shared_ptr<ProtectedFilesModel> ProtectedFilesModel::make(std::shared_ptr<ProtectedFilesCustody> custody,
                                                               std::shared_ptr<const ProtectedFilesOperation> operation,
                                                               std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                                               std::shared_ptr<ProtectedFilesJobs> jobs,
                                                               std::shared_ptr<ProtectedFilesChoosers> choosers) {
    // The constructor is private, so std::make_shared could not call it. The model must be owned
    // by a shared_ptr, since its methods call shared_from_this.
    std::shared_ptr<ProtectedFilesModel> model(new ProtectedFilesModel());
    model->custody_ = std::move(custody);
    model->operation_ = std::move(operation);
    model->authenticator_ = std::move(authenticator);
    model->jobs_ = std::move(jobs);
    model->choosers_ = std::move(choosers);
    return model;
}

void ProtectedFilesModel::changed() {
    // The callback may be unset, as it is until the window installs one.
    if (onChange_) onChange_();
}

void ProtectedFilesModel::setStage(ProtectedFilesStage stage) {
    // Stored before the notification, so a listener that reads the stage from its callback sees
    // the new one.
    stage_ = std::move(stage);
    changed();
}

// Records the choice only. A preview already on show stays as made for the earlier domain until
// rePreviewEncryptionForSelectedDomain is called.
void ProtectedFilesModel::setEncryptionDomain(const PhraseRootDomain& domain) {
    encryptionDomain_ = domain;
    changed();
}

void ProtectedFilesModel::clearFailure() {
    failure_.reset();
    changed();
}

// Runs work in the background and then calls exactly one of the two callbacks on the main thread.
// It captures the jobs but not the model, so a callback that needs the model must hold it itself,
// strongly or weakly. Value must be copyable although it is moved here, because std::function
// accepts only copyable closures.
template <typename Value>
void ProtectedFilesModel::run(std::function<Value()> work, std::function<void(Value)> onValue,
                              std::function<void(const std::exception&)> onError) {
    std::shared_ptr<ProtectedFilesJobs> jobs = jobs_;
    jobs->runInBackground([jobs, work = std::move(work), onValue = std::move(onValue), onError = std::move(onError)]() mutable {
        // The optional spares Value a default constructor. It is filled exactly when no error was
        // caught, which is why the callback below may dereference it after testing the error
        // alone.
        std::optional<Value> value;
        std::exception_ptr error;
        try {
            value.emplace(work());
        } catch (...) {
            // Caught here so that nothing escapes into the thread that runs the job; the pointer
            // carries the exception to the main thread with its type intact.
            error = std::current_exception();
        }
        jobs->postToMain([value = std::move(value), error, onValue = std::move(onValue), onError = std::move(onError)]() mutable {
            // Stands outside the try, so an exception from onValue itself does not reach onError.
            if (!error) return onValue(std::move(*value));
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& thrown) {
                onError(thrown);
            } catch (...) {
                // A thrown object that is no std::exception is replaced by one, so onError can
                // rely on its parameter type.
                onError(std::runtime_error("An unknown error occurred."));
            }
        });
    });
}

// The returned callback may be called from the job's thread, as it touches the model only through
// postToMain. Each report replaces the count rather than adding to it: 4096 and then 8192 leaves
// 8192. It holds the model strongly, which keeps it alive as long as the job keeps the callback.
PhraseFolderArchive::Progress ProtectedFilesModel::byteProgressCallback() {
    std::shared_ptr<ProtectedFilesModel> self = shared_from_this();
    return [self](std::int64_t bytes) {
        self->jobs_->postToMain([self, bytes] {
            self->completedBytes_ = bytes;
            self->changed();
        });
    };
}

void ProtectedFilesModel::fail(const std::exception& error, const std::string& action) {
    // Set directly rather than through setStage, which would notify listeners of the idle stage
    // before the failure is in place.
    stage_ = ProtectedFilesStage::idle();
    failure_ = ProtectedFilesFailure::describing(error, action);
    changed();
}

void ProtectedFilesModel::refresh(std::function<void()> done) {
    std::shared_ptr<ProtectedFilesModel> self = shared_from_this();
    std::shared_ptr<ProtectedFilesCustody> custody = custody_;
    run<bool>(
        [custody] {
            // Blocks, hence the background job; the rows are copied into the model only in the
            // callback, on the main thread.
            custody->refresh();
            return true;
        },
        [self, done](bool) {
            self->availableDomains_ = self->custody_->availableDomains();
            bool offered = false;
            for (const ProtectedFilesDomainRow& row : self->availableDomains_) offered = offered || row.domain == self->encryptionDomain_;
            // A selection that is still offered is kept. If the selected project has dropped out
            // of the rows, the first row takes its place, or the personal domain when there are no
            // rows at all.
            if (!offered)
                self->encryptionDomain_ =
                    self->availableDomains_.empty() ? PhraseRootDomain::personal() : self->availableDomains_.front().domain;
            self->changed();
            if (done) done();
        },
        [self, done](const std::exception&) {
            // The rows and the selection stay as they were, but done still runs, so a step chained
            // to the refresh, such as the retry after recovery, is not left hanging.
            if (done) done();
        });
}

void ProtectedFilesModel::chooseFolderToEncrypt() {
    // A second job would compete with the running one for the stage and the byte count.
    if (stage_.kind == ProtectedFilesStage::Case::working) return;
    const std::optional<fs::path> folder =
        choosers_->chooseFolder(std::string(ProtectedFilesTexts::folderPanelTitle), std::string(ProtectedFilesTexts::panelPrompt));
    // Closing the chooser leaves the stage and the count untouched, because nothing has been
    // changed yet.
    if (!folder || folder->empty()) return;
    // Copied now, since the picker may change the selection while the preview runs in the
    // background.
    const PhraseRootDomain domain = encryptionDomain_;
    completedBytes_ = 0;
    setStage(ProtectedFilesStage::working(std::string(ProtectedFilesTexts::checkingFolder)));
    // Held weakly, so a model dropped during the preview can go and its result is discarded.
    std::weak_ptr<ProtectedFilesModel> weak = weak_from_this();
    std::shared_ptr<const ProtectedFilesOperation> operation = operation_;
    run<ProtectedFilesEncryptionPreview>([operation, folder = *folder, domain] { return operation->previewEncryption(folder, domain); },
                                         [weak](ProtectedFilesEncryptionPreview preview) {
                                             if (auto self = weak.lock())
                                                 self->setStage(ProtectedFilesStage::confirmEncryptionOf(std::move(preview)));
                                         },
                                         [weak](const std::exception& error) {
                                             if (auto self = weak.lock()) self->fail(error, kCheckingFolderAction);
                                         });
}

void ProtectedFilesModel::rePreviewEncryptionForSelectedDomain() {
    if (stage_.kind != ProtectedFilesStage::Case::confirmEncryption) return;
    // A copy, because setStage below replaces the stage that owns this preview.
    const ProtectedFilesEncryptionPreview shown = *stage_.encryption;
    // Nothing to redo. This test also ends the chain of repeated calls made from the callback
    // below.
    if (shown.domain == encryptionDomain_) return;
    const PhraseRootDomain domain = encryptionDomain_;
    setStage(ProtectedFilesStage::working(std::string(ProtectedFilesTexts::checkingFolder)));
    std::shared_ptr<ProtectedFilesModel> self = shared_from_this();
    std::shared_ptr<const ProtectedFilesOperation> operation = operation_;
    run<ProtectedFilesEncryptionPreview>(
        [operation, source = shown.source, domain] { return operation->previewEncryption(source, domain); },
        [self, shown, domain](ProtectedFilesEncryptionPreview preview) {
            if (self->encryptionDomain_ == domain) return self->setStage(ProtectedFilesStage::confirmEncryptionOf(std::move(preview)));
            // The selection moved on while this ran: back to the earlier preview, then once more
            // for the domain selected now.
            self->setStage(ProtectedFilesStage::confirmEncryptionOf(shown));
            // Suppose the personal preview is shown, project A is picked, and then B while A's
            // preview runs. A's result is dropped, the personal preview returns and this call
            // previews B. Had the choice gone back to personal, the call would return at once with
            // the earlier preview on show. Without restoring it first, the call would find the
            // working stage and do nothing.
            self->rePreviewEncryptionForSelectedDomain();
        },
        [self](const std::exception& error) { self->fail(error, kCheckingFolderAction); });
}

void ProtectedFilesModel::confirmEncryption() {
    if (stage_.kind != ProtectedFilesStage::Case::confirmEncryption) return;
    const ProtectedFilesEncryptionPreview shown = *stage_.encryption;
    // The selection at the moment of confirming decides, both in the sentence shown to the owner
    // and in the archive. For a folder "Taxes" and the personal domain the sentence reads "Encrypt
    // Taxes with your Personal Recovery Phrase."
    const PhraseRootDomain domain = encryptionDomain_;
    const std::string reason =
        "Encrypt " + shown.source.filename().string() + " with your " + custody_->displayName(domain) + " Recovery Phrase.";
    std::shared_ptr<ProtectedFilesModel> self = shared_from_this();
    askOwnerThenWork(reason, ProtectedFilesTexts::encrypting, [self, shown, domain](PhraseFolderArchive::Progress progress) {
        std::shared_ptr<const ProtectedFilesOperation> operation = self->operation_;
        // The archive is made from a fresh preview for the selected domain, never the shown one.
        self->run<std::pair<ProtectedFilesEncryptionPreview, std::int64_t>>(
            [operation, source = shown.source, domain, progress, removedAtPreview = shown.removedLeftovers] {
                ProtectedFilesEncryptionPreview fresh = operation->previewEncryption(source, domain);
                const PhraseFolderReceipt receipt = operation->encrypt(fresh, progress);
                // Either preview or the encryption itself may have removed leftovers. If the shown
                // preview removed 1 and the later steps 0, the sum of 1 still adds the note to the
                // finished line.
                const std::int64_t removed = removedAtPreview + fresh.removedLeftovers + receipt.removedLeftovers;
                // The fresh preview is moved only after encrypt has used it. It travels on because
                // the finished stage takes its destination, which may differ from the one shown
                // earlier.
                return std::make_pair(std::move(fresh), removed);
            },
            [self](std::pair<ProtectedFilesEncryptionPreview, std::int64_t> done) {
                self->setStage(
                    ProtectedFilesStage::finished(finishedTitle(ProtectedFilesTexts::encrypted, done.second), done.first.destination));
            },
            [self](const std::exception& error) { self->fail(error, kEncryptingAction); });
    });
}

// The stage is left at the confirmation while the owner is asked and turns to working only after a
// yes. That is what lets a refusal go through cancel, which ignores a working stage.
void ProtectedFilesModel::askOwnerThenWork(std::string reason, std::string_view workingText,
                                           std::function<void(PhraseFolderArchive::Progress)> start) {
    std::shared_ptr<ProtectedFilesModel> self = shared_from_this();
    std::shared_ptr<DeviceAuthenticationEvaluating> authenticator = authenticator_;
    run<bool>([authenticator, reason = std::move(reason)] { return ownerConfirms(*authenticator, reason); },
              [self, working = std::string(workingText), start = std::move(start)](bool authenticated) {
                  if (!authenticated) return self->cancel();
                  // Zeroed before the stage changes, so the working stage does not open with the
                  // count of an earlier job.
                  self->completedBytes_ = 0;
                  self->setStage(ProtectedFilesStage::working(working));
                  // Started last, so the job's progress and result are posted after the working
                  // stage is in place.
                  start(self->byteProgressCallback());
              },
              [self](const std::exception&) { self->cancel(); });
}

void ProtectedFilesModel::cancel() {
    // The job would go on regardless, and its callback would later replace an idle stage with a
    // result. From the other stages this returns to idle and drops the preview or archive they
    // held.
    if (stage_.kind == ProtectedFilesStage::Case::working) return;
    setStage(ProtectedFilesStage::idle());
}

void ProtectedFilesModel::chooseArchiveToDecrypt() {
    if (stage_.kind == ProtectedFilesStage::Case::working) return;
    const std::optional<fs::path> archive = choosers_->chooseArchive(
        std::string(ProtectedFilesTexts::archivePanelTitle), std::string(ProtectedFilesTexts::panelPrompt), {"vtarchive", "vtphrase"});
    if (!archive || archive->empty()) return;
    completedBytes_ = 0;
    setStage(ProtectedFilesStage::working(std::string(ProtectedFilesTexts::readingArchive)));
    std::weak_ptr<ProtectedFilesModel> weak = weak_from_this();
    std::shared_ptr<const ProtectedFilesOperation> operation = operation_;
    run<ProtectedFilesDecryptionPreview>([operation, archive = *archive] { return operation->previewDecryption(archive); },
                                         [weak](ProtectedFilesDecryptionPreview preview) {
                                             if (auto self = weak.lock()) self->presentDecryption(preview);
                                         },
                                         [weak](const std::exception& error) {
                                             if (auto self = weak.lock()) self->fail(error, kReadingArchiveAction);
                                         });
}

// Chooses the stage after an archive has been read, for a first choice and for a retry alike. The
// held root's verdict is tested before custody, because a row can be ready and still hold a root
// that does not open this archive.
void ProtectedFilesModel::presentDecryption(const ProtectedFilesDecryptionPreview& preview) {
    const std::optional<ProjectRootCustodyState::Case> custody = custody_->custody(preview.domain);
    // A held root that does not open the archive cannot restore it: the sheet asks for the words
    // that do, and says whether the held root may give way to them.
    if (preview.heldRootOpens == false)
        return setStage(
            ProtectedFilesStage::recoveryNeededFor(preview.domain, preview.archive, preview.openingKeyIds, preview.heldRootReplaceable));
    // Both states go on to the confirmation. The others, including no row for the domain, fall
    // through to recovery.
    if (custody == ProjectRootCustodyState::Case::ready || custody == ProjectRootCustodyState::Case::mismatch)
        return setStage(ProtectedFilesStage::confirmDecryptionOf(preview));
    // heldRootReplaceable is left empty here, which keeps this case apart from the one above,
    // where a held root failed to open the archive.
    setStage(ProtectedFilesStage::recoveryNeededFor(preview.domain, preview.archive, preview.openingKeyIds));
}

void ProtectedFilesModel::retryDecryptionAfterRecovery() {
    if (stage_.kind != ProtectedFilesStage::Case::recoveryNeeded) return;
    // Copied out because the working stage set below overwrites the stage that holds the path.
    const fs::path archive = stage_.archive;
    std::shared_ptr<ProtectedFilesModel> self = shared_from_this();
    // Custody has to be reloaded before the new preview is presented; judged by the old rows, a
    // domain just recovered could be sent back to recovery. The preview is made anew too, as the
    // earlier one was read before the recovery.
    refresh([self, archive] {
        self->setStage(ProtectedFilesStage::working(std::string(ProtectedFilesTexts::readingArchive)));
        std::shared_ptr<const ProtectedFilesOperation> operation = self->operation_;
        self->run<ProtectedFilesDecryptionPreview>([operation, archive] { return operation->previewDecryption(archive); },
                                                   [self](ProtectedFilesDecryptionPreview preview) { self->presentDecryption(preview); },
                                                   [self](const std::exception& error) { self->fail(error, kReadingArchiveAction); });
    });
}

void ProtectedFilesModel::confirmDecryption() {
    if (stage_.kind != ProtectedFilesStage::Case::confirmDecryption) return;
    // Copied, since the working stage replaces the one that holds it while the job and its
    // callback still need the preview.
    const ProtectedFilesDecryptionPreview shown = *stage_.decryption;
    const std::string reason =
        "Restore " + shown.archive.filename().string() + " with your " + custody_->displayName(shown.domain) + " Recovery Phrase.";
    std::shared_ptr<ProtectedFilesModel> self = shared_from_this();
    askOwnerThenWork(reason, ProtectedFilesTexts::restoring, [self, shown](PhraseFolderArchive::Progress progress) {
        std::shared_ptr<const ProtectedFilesOperation> operation = self->operation_;
        // Unlike encryption, the restore uses the shown preview itself, so the destination the
        // person confirmed is the one passed to decrypt and later reported. The result is the sum
        // of both removals: 2 at the preview and 1 in the restore give 3.
        self->run<std::int64_t>(
            [operation, shown, progress] { return shown.removedLeftovers + operation->decrypt(shown, progress).removedLeftovers; },
            [self, shown](std::int64_t removedLeftovers) {
                self->setStage(
                    ProtectedFilesStage::finished(finishedTitle(ProtectedFilesTexts::restored, removedLeftovers), shown.destination));
            },
            [self](const std::exception& error) { self->fail(error, kRestoringAction); });
    });
}

// The count is cleared before the stage so that one notification covers both. The refresh then
// reloads the rows in the background with no follow-up step, and the window is already idle
// meanwhile.
void ProtectedFilesModel::finish() {
    completedBytes_ = 0;
    setStage(ProtectedFilesStage::idle());
    refresh();
}

std::optional<fs::path> ProtectedFilesModel::finishedItem() const {
    // In other stages location is just an empty path, so the kind decides whether there is an item
    // to show.
    if (stage_.kind != ProtectedFilesStage::Case::finished) return std::nullopt;
    return stage_.location;
}

}  // namespace vantle
