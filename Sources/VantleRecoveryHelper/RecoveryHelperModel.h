#pragma once

// The one state object of the recovery helper's window: it runs the purpose the app started the
// helper for, holds what the screens show, and owns the helper's side of the channel. Everything
// runs on the main thread; a change of the published state is announced through onChange.
//
// The four flows: create-phrase and record-phrase (only the root with its domain goes to the
// app), enroll-personal (the pending store, the two backup folders, the words shown once and
// confirmed by the engine's session) and restore-personal (the engine's restore, whose records
// and device key go to the app). The words never leave the helper, and each copy of words or a
// root made here is overwritten before it is released.
//
// What the model needs of the window is given to it as functions: the main-thread queue, the
// folder panel and the end of the application. Left unset they run work at once, choose nothing
// and do nothing, which is how the model's tests drive it.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantleRecoveryCore/PersonalRecoveryEnrollmentSession.h"
#include "VantleRecoveryHelper/RecoveryHelperProcessConnection.h"
#include "VantleRecoveryPersistence/RecoveryBackupFolders.h"
#include "VantleRecoveryPersistence/RecoveryReplicaCoordinator.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantle {

// What the helper says when the folder panel gave other than two folders: how to pick two.
inline constexpr std::string_view twoFoldersHint =
    "Select exactly two recovery folders: in the folder list click one, then Ctrl+click the other (or type both paths, each in "
    "double quotes), and press Choose Two Folders.";

// The last screen of a finished enroll-personal or restore-personal run: what now holds, as a
// title ("This computer is restored") and the line under it ("3 items, its groups and
// organizations are back."); the status then holds both as one sentence.
struct RecoveryHelperOutcome {
    std::string title;
    std::string line;
    // Empty, or what else the person should know (a backup folder the restore passed over).
    std::string note;
    // What a restore brings back and what stays behind: a setup's says which kinds come back and
    // why the others stay, a restore's names those it could not bring back.
    std::string reach;
    bool operator==(const RecoveryHelperOutcome&) const = default;
};

enum class PhraseCreationStep { displayPhrase, confirmPhrase, success };
enum class PhraseRecordingStep { enterPhrase, confirmPhrase, success };

class PersonalRecoveryPendingEnrollment;
struct PersonalRecoveryPendingEnrollmentState;
class PersonalRecoveryPendingEnrollmentStore;

// What the folder panel is asked to show and allow.
struct RecoveryFolderPanelRequest {
    std::string title;
    std::string prompt;
    std::string message;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = false;
};

// The parts of the enroll-personal and restore-personal flows that a test replaces; an empty
// member takes the system's.
struct RecoveryHelperModelServices {
    // The pending enrollment store; nothing when it cannot be made.
    std::function<std::unique_ptr<PersonalRecoveryPendingEnrollmentStore>()> makePendingStore;
    std::shared_ptr<const RecoveryReplicaCoordinator> coordinator;
    std::function<std::optional<std::filesystem::path>()> localVaultPath;
    std::function<std::int64_t()> now;
    // Keeps the record of both proven backup folders once the words are confirmed (the
    // protected state's RecoveryBackupFolders::save when empty).
    std::function<void(const RecoveryBackupFolders&)> recordBackupFolders;
};

// A chosen folder the model holds open: its path and a descriptor of the folder itself, so that
// the folder stays the one chosen while the model works in it.
struct RecoveryFolderAccess {
    std::filesystem::path path;
    std::optional<FolderHandle> folder;
};

// A folder's reference as the pending store keeps it: the folder's path and its identity (device
// and inode). It resolves to the same path only while the folder there is still that folder.
namespace RecoveryFolderIdentity {
Bytes make(const std::filesystem::path& folder);
// The path; `stale` set when another folder (or nothing) now stands there. Throws
// invalidAuthorityState for bytes that are not a folder identity.
std::filesystem::path resolve(ByteView identity, bool& stale);
}  // namespace RecoveryFolderIdentity

class RecoveryHelperModel {
public:
    static constexpr std::size_t phraseWordCount = 24;
    static constexpr std::size_t statusLimit = 480;

    // Sets the first status of the run's purpose; a phrase run receives the app's request (and
    // create-phrase generates its root) here.
    explicit RecoveryHelperModel(std::shared_ptr<RecoveryHelperProcessConnection> connection, RecoveryHelperModelServices services = {});
    ~RecoveryHelperModel();
    RecoveryHelperModel(const RecoveryHelperModel&) = delete;
    RecoveryHelperModel& operator=(const RecoveryHelperModel&) = delete;

    RecoveryIsolationPurpose purpose() const noexcept { return purpose_; }
    const std::optional<std::string>& displayedPhrase() const noexcept { return displayedPhrase_; }
    PhraseCreationStep phraseCreationStep() const noexcept { return creationStep_; }
    PhraseRecordingStep phraseRecordingStep() const noexcept { return recordingStep_; }
    const std::vector<std::string>& confirmationWords() const noexcept { return confirmationWords_; }
    const std::vector<std::string>& recordedWords() const noexcept { return recordedWords_; }
    const std::set<int>& confirmationMismatchIndexes() const noexcept { return mismatches_; }
    const std::optional<std::filesystem::path>& selectedVault() const noexcept { return selectedVault_; }
    // The folders a restore reads: the chosen one, or both backup copies when two were chosen.
    const std::vector<std::filesystem::path>& selectedVaults() const noexcept { return selectedVaults_; }
    int selectedReplicaCount() const noexcept { return selectedReplicaCount_; }
    const std::string& phrase() const noexcept { return phrase_; }
    bool holdsEnrollmentSession() const noexcept { return enrollmentSession_ != nullptr; }
    std::vector<std::filesystem::path> accessedPaths() const;
    bool holdsPendingStore() const noexcept { return pendingEnrollmentStore_ != nullptr; }
    const std::optional<PhraseRootDomain>& phraseDomain() const noexcept { return phraseDomain_; }
    const std::string& status() const noexcept { return status_; }
    // Whether the status reports words that are wrong: marked positions, or a phrase that does
    // not open what it is recorded for. The screens show such a status in red.
    bool statusIsAlert() const noexcept { return !mismatches_.empty() || wrongWords_; }
    // The key ids the recorded root must open (the archive it is recorded for); empty for any.
    std::vector<std::string> openingKeyIds() const { return phraseRequest_ ? phraseRequest_->openingKeyIds : std::vector<std::string>{}; }
    bool isWorking() const noexcept { return isWorking_; }
    bool holdsPhraseRoot() const noexcept { return phraseRoot_.has_value(); }
    RecoveryHelperProcessConnection& connection() const noexcept { return *connection_; }

    // The grid's edit of one position; a position outside the slots is ignored, and an edit
    // takes the position's mismatch mark away.
    void setConfirmationWord(std::size_t index, const std::string& word);

    // The enrollment screen's confirmation field and the restore screen's phrase field; the old
    // text is overwritten.
    void setPhrase(const std::string& text);

    // Enroll-personal.
    void resumePendingEnrollmentIfPresent();
    void chooseReplicaRoots();
    void prepareOrResumeEnrollment(const std::vector<std::filesystem::path>& selectedRoots);
    void confirmEnrollmentWriteDown();

    // Restore-personal.
    void chooseVault();
    // One folder, or both backup copies of the vault (the restore then takes the newer).
    void selectVaults(const std::vector<std::filesystem::path>& chosen);
    void restore();

    void beginPhraseConfirmation();
    void confirmPhraseCreation();
    void acceptFirstPhraseEntry();
    void recordConfirmedPhrase();
    // Whether the run is over and the application may end ("Done"): a phrase run at its success
    // step, or an enrollment or restore that reached its outcome.
    bool finishPhraseFlow() const noexcept;
    // What a confirmed enrollment or a committed restore says holds now; nothing before.
    const std::optional<RecoveryHelperOutcome>& outcome() const noexcept { return outcome_; }
    // The enrollment's: both folders named, and the words the only way to open them; then what a
    // restore brings back and what stays behind, naming the stored credentials the app said it
    // leaves behind (source ids of the catalog).
    static RecoveryHelperOutcome enrollmentOutcome(const std::vector<std::filesystem::path>& folders,
                                                   const std::vector<std::string>& storedLeftBehind = {});
    // The restore's, from what the restored records were: the items, and the group and
    // organization registries when they came back.
    static RecoveryHelperOutcome restoreOutcome(const std::vector<std::string>& restoredSourceIds);

    void scrubDisplayedPhrase() noexcept;
    void scrubConfirmationWords() noexcept;
    void scrubRecordedWords() noexcept;
    void scrubPhraseRoot() noexcept;
    void releaseHeldFolders() noexcept;
    void scrubForTermination() noexcept;

    // Called after every change of the published state.
    std::function<void()> onChange;
    // Runs a task later on the main thread; unset, the task runs at once.
    std::function<void(std::function<void()>)> postToMainThread;
    // Shows the folder panel without blocking and calls back with the chosen folders, in the
    // panel's order, only when the person chose with OK.
    std::function<void(const RecoveryFolderPanelRequest&, std::function<void(std::vector<std::filesystem::path>)>)> openFolderPanel;
    // Asks the application to end (its end then runs scrubForTermination()). A request made
    // before it was set is kept: terminationRequested().
    std::function<void()> terminate;
    bool terminationRequested() const noexcept { return terminationRequested_; }

    // Word operations.
    static std::vector<std::string> normalized(const std::vector<std::string>& words);
    static bool isComplete(const std::vector<std::string>& words);
    static bool constantTimeEqual(ByteView a, ByteView b) noexcept;
    static std::set<int> mismatchPositions(const std::vector<std::string>& typed, const std::vector<std::string>& reference);
    static std::string mismatchMessage(const std::set<int>& positions);
    // The refusal of words that do not open the archive they are recorded for.
    static std::string wrongWordsMessage(const PhraseRootDomain& domain);
    // Names the position of the first typed word outside the word list.
    static std::string unknownWordMessage(const std::string& typed);

private:
    void changed();
    void setStatusFromFailure(const std::exception& failure);
    // A task on the main thread that does nothing once the model is gone.
    void post(std::function<void()> task);
    // `action`, made to do nothing once the model is gone: for what the window or a worker calls
    // back later.
    template <typename Action>
    auto whileAlive(Action action) const {
        return [alive = std::weak_ptr<bool>(alive_), action = std::move(action)](auto&&... arguments) {
            const auto living = alive.lock();
            if (living && *living) action(std::forward<decltype(arguments)>(arguments)...);
        };
    }
    // Publishes the positions where the typed words differ from the reference and, when there
    // are any, the message and the end of the work; true when there were.
    bool publishMismatches(const std::vector<std::string>& typed, const std::vector<std::string>& reference);
    void requestTermination();
    std::shared_ptr<const RecoveryReplicaCoordinator> coordinator();
    void activateEnrollment(PersonalRecoveryPendingEnrollment& pending, const RecoveryReplicaAdmission& admission,
                            std::vector<RecoveryFolderAccess>& accessed);
    void completeConfirmedEnrollment(const PersonalRecoveryPendingEnrollmentState& state);
    // Writes the record of the proven folders (and the known head of their vault); false when it
    // could not be kept.
    bool recordProvenBackupFolders();
    bool keepBackupFolders(const RecoveryBackupFolders& record);
    void finishEnrollment();
    void runPreparation(std::vector<std::filesystem::path> roots);
    void runRestore(std::vector<std::filesystem::path> vaults, std::shared_ptr<std::string> typed);

    RecoveryIsolationPurpose purpose_;
    std::shared_ptr<RecoveryHelperProcessConnection> connection_;
    std::optional<std::string> displayedPhrase_;
    PhraseCreationStep creationStep_ = PhraseCreationStep::displayPhrase;
    PhraseRecordingStep recordingStep_ = PhraseRecordingStep::enterPhrase;
    std::vector<std::string> confirmationWords_ = std::vector<std::string>(phraseWordCount);
    std::vector<std::string> recordedWords_ = std::vector<std::string>(phraseWordCount);
    std::set<int> mismatches_;
    std::string status_;
    bool isWorking_ = false;
    std::optional<SecretBytes> phraseRoot_;
    std::optional<PhraseRootDomain> phraseDomain_;
    std::optional<RecoveryProcessPhraseRequestPayload> phraseRequest_;
    bool wrongWords_ = false;
    std::optional<std::filesystem::path> selectedVault_;
    std::vector<std::filesystem::path> selectedVaults_;
    int selectedReplicaCount_ = 0;
    std::string phrase_;
    std::unique_ptr<PersonalRecoveryEnrollmentSession> enrollmentSession_;
    std::vector<RecoveryFolderAccess> accessed_;
    std::optional<RecoveryBackupFolders> provenBackupFolders_;
    RecoveryHelperModelServices services_;
    std::unique_ptr<PersonalRecoveryPendingEnrollmentStore> pendingEnrollmentStore_;
    bool terminationRequested_ = false;
    std::optional<RecoveryHelperOutcome> outcome_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantle
