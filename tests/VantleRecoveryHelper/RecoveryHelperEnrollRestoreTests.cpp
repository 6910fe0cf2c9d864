/*
 * Runs the helper's model through whole enrollments and restores, with the test acting as app,
 * folder panel and window. An enrollment reads the app's inventory, writes two vault copies, shows
 * the words, and reports completion once they are typed back; a pending entry on disk lets a later
 * model resume or finish it. A restore opens a chosen folder with the words and hands the records
 * to the app, which must answer on another thread. Failures on the way are checked by the status
 * text and by what is left on disk.
 */
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryHelper/RecoveryHelperModel.h"
#include "VantleRecoveryProtocol/RecoveryRestoreReach.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "VantleRecoveryProtocol/RecoveryVaultFixture.h"
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentStore.h"
#include "support/FileContents.h"
#include "support/MemoryPendingKeychain.h"
#include "support/RecoveryHelperAppEnd.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <optional>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Result = RecoveryProcessCompletionResult;
using Kind = PersonalRecoveryPendingEnrollmentState::Kind;
using PersonalRecoveryFixture::diskA;
using PersonalRecoveryFixture::diskB;
using PersonalRecoveryFixture::TableResolver;

// One fixed time serves both the model's clock and the direct engine calls, so no result depends
// on when the tests run.
constexpr std::int64_t createdAt = 1767225600;

// What the app hands an enrollment: values the restore later gives back.
std::vector<RecoveryVaultInventoryInput> appInventory() {
    std::vector<RecoveryVaultInventoryInput> items;
    // One registry and one ordinary item, which is why a restore of this inventory later reports
    // "1 item and its groups are back" and not two items.
    items.push_back(RecoveryVaultFixture::item("dynamic:registry/groups", R"({"groups":[]})"));
    items.push_back(RecoveryVaultFixture::item("vt:release-signing", std::string(300, 'k')));
    return items;
}

// The app's end of one run (the test plays it) and the helper's connection; the app sends its
// inventory first in every enrollment run.
struct AppEnd : testing::RecoveryHelperAppEnd {
    explicit AppEnd(RecoveryIsolationPurpose purpose) : RecoveryHelperAppEnd(purpose) {
        // The inventory has to be in the pipe before a model asks for it. The enrollment tests run
        // on one thread, so a model reading an empty pipe would wait for ever. A restore run
        // begins with nothing sent.
        if (purpose == RecoveryIsolationPurpose::enrollPersonal) sendInventory();
    }
    // With one stored credential a restore leaves behind, as the app names it.
    void sendInventory() { main->send(RecoveryProcessInventoryPayload::make(appInventory(), {"vt:npm-publish-token"})); }
};

// A local store, two backup folders on two known failure domains and the pending store, all in
// one temporary tree, and the services that hand them to a model.
class EnrollmentWorld {
public:
    EnrollmentWorld() {
        for (const char* folder : {"a", "b", "c", "a2", "b2"}) fs::create_directory(tree() / folder);
        // The pairs a with b and a2 with b2 each span diskA and diskB, so both count as
        // independent drives. Folders that share a disk still differ in their last string, as
        // "posix|1|1" and "posix|1|2" do for a and a2. A new test folder needs an entry here as
        // well as in the list above.
        resolver_ = std::make_shared<TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
            {replicaA(), {replicaA(), RecoveryReplicaDomainKind::volume, diskA, "posix|1|1"}},
            {replicaB(), {replicaB(), RecoveryReplicaDomainKind::volume, diskB, "posix|2|1"}},
            {tree() / "a2", {tree() / "a2", RecoveryReplicaDomainKind::volume, diskA, "posix|1|2"}},
            {tree() / "b2", {tree() / "b2", RecoveryReplicaDomainKind::volume, diskB, "posix|2|3"}},
            {tree() / "c", {tree() / "c", RecoveryReplicaDomainKind::volume, diskB, "posix|2|2"}}});
    }
    fs::path tree() const { return temporary_.path(); }
    // The constructor does not create this folder, so a test can take its absence as proof that a
    // refused setup wrote nothing locally.
    fs::path local() const { return tree() / "local" / "PersonalRecovery"; }
    fs::path replicaA() const { return tree() / "a"; }
    fs::path replicaB() const { return tree() / "b"; }
    // Each call builds a new store object over the same folder, the same keychain and the same 32
    // bytes. That is how a test imitates a restart: what one store saved, the next one finds. The
    // crash injector is empty unless a test passes one.
    std::unique_ptr<PersonalRecoveryPendingEnrollmentStore> store(PersonalRecoveryPendingEnrollmentStore::CrashInjector crash = {}) const {
        return std::make_unique<PersonalRecoveryPendingEnrollmentStore>(
            tree() / "pending", keychain_, [] { return SecretBytes(ByteView(Bytes(32, 0x42))); }, std::move(crash));
    }
    std::shared_ptr<const RecoveryReplicaCoordinator> coordinator() const {
        return std::make_shared<const RecoveryReplicaCoordinator>(resolver_);
    }
    RecoveryHelperModelServices services(bool withStore = true) const {
        RecoveryHelperModelServices services;
        // The factories capture this, so the world must outlive every model that uses its
        // services. The tests declare the world first, which makes it the last to be destroyed.
        services.makePendingStore = [this, withStore]() -> std::unique_ptr<PersonalRecoveryPendingEnrollmentStore> {
            if (!withStore) return nullptr;
            return store();
        };
        services.coordinator = coordinator();
        services.localVaultPath = [this] { return std::optional<fs::path>(local()); };
        services.now = [] { return createdAt; };
        return services;
    }

private:
    testing::TemporaryFolder temporary_{"vt-helper-enroll"};
    std::shared_ptr<testing::MemoryPendingKeychain> keychain_ = std::make_shared<testing::MemoryPendingKeychain>();
    std::shared_ptr<TableResolver> resolver_;
};

// A model with the window's hooks recorded: the folder panel answers with `folders`.
struct Hooks {
    int panels = 0;
    int terminations = 0;
    std::optional<RecoveryFolderPanelRequest> lastPanel;
    std::vector<fs::path> folders;
    bool cancels = false;
    void attach(RecoveryHelperModel& model) {
        // The panel answers before it returns, so a test can check the model straight after the
        // choose call. A cancelled panel is one whose callback is never called; it is not called
        // with an empty list.
        model.openFolderPanel = [this](const RecoveryFolderPanelRequest& request, std::function<void(std::vector<fs::path>)> chosen) {
            ++panels;
            lastPanel = request;
            if (!cancels) chosen(folders);
        };
        model.terminate = [this] { ++terminations; };
    }
};

std::string wrongByOneWord(const std::string& phrase) {
    std::vector<std::string> words = PersonalRecoveryFixture::wordsOf(SecretBytes(ByteView(Bytes(phrase.begin(), phrase.end()))));
    // Index 7 is the eighth word. If it already is "zoo" it becomes "abandon", otherwise "zoo", so
    // the result always differs from the phrase in exactly one place. Both are words of the
    // English list, so the slip is not a misspelling.
    words[7] = words[7] == "zoo" ? "abandon" : "zoo";
    return PersonalRecoveryFixture::joined(words);
}

TEST(RecoveryHelperEnrollment, AFreshSetupShowsTheWordsOnceBothCopiesAuthenticateAndEndsWhenTheyAreConfirmed) {
    EnrollmentWorld world;
    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    RecoveryHelperModel model(app.helper, world.services());
    Hooks hooks;
    hooks.attach(model);
    EXPECT_EQ(model.status(), "Choose two empty recovery folders on independent drives.");
    EXPECT_FALSE(model.isWorking());

    // One folder or three: nothing but the status changes.
    for (const std::vector<fs::path>& chosen :
         {std::vector<fs::path>{world.replicaA()}, std::vector<fs::path>{world.replicaA(), world.replicaB(), world.tree() / "c"}}) {
        hooks.folders = chosen;
        model.chooseReplicaRoots();
        EXPECT_EQ(model.status(),
                  "Select exactly two recovery folders: in the folder list click one, then Ctrl+click the other (or type both paths, "
                  "each in double quotes), and press Choose Two Folders.");
        EXPECT_FALSE(model.isWorking());
        // A wrong number of folders is refused before any local vault is made. The model is not
        // left working either, so the same model can go on to the valid choice below.
        EXPECT_FALSE(fs::exists(world.local()));
    }
    ASSERT_TRUE(hooks.lastPanel);
    EXPECT_EQ(hooks.lastPanel->title, "Choose Two Recovery Backup Folders");
    EXPECT_EQ(hooks.lastPanel->prompt, "Choose Two Folders");
    EXPECT_TRUE(hooks.lastPanel->allowsMultipleSelection);
    EXPECT_TRUE(hooks.lastPanel->canCreateDirectories);

    hooks.folders = {world.replicaA(), world.replicaB()};
    // No postToMainThread hook is set, so the work is finished when this returns: both copies
    // written and verified, the words ready. No thread plays the app because the inventory is
    // already in the pipe and this step needs no answer.
    model.chooseReplicaRoots();
    ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
    EXPECT_EQ(model.status(), "Both encrypted copies authenticated. Write down the 24 words, then type them again to confirm.");
    EXPECT_EQ(model.selectedReplicaCount(), 2);
    EXPECT_TRUE(model.holdsEnrollmentSession());
    EXPECT_EQ(model.accessedPaths(), (std::vector<fs::path>{world.replicaA(), world.replicaB()}));
    EXPECT_FALSE(model.isWorking());
    for (const fs::path& replica : {world.replicaA(), world.replicaB()}) EXPECT_TRUE(fs::exists(replica / "vault.json")) << replica;
    const std::string shown = *model.displayedPhrase();
    // Read through a store of its own, so this is what a later run would find. The entry is
    // prepared, not confirmed, for as long as the words have not been typed back; that is what
    // makes an interrupted setup resumable.
    auto pending = world.store()->state();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->kind, Kind::prepared);

    // While the words are shown the folders cannot be chosen again.
    const int panels = hooks.panels;
    model.chooseReplicaRoots();
    // An unchanged count means that the panel was not even opened. A second choice here could
    // otherwise replace the setup whose words are on the screen.
    EXPECT_EQ(hooks.panels, panels);

    // A wrong write-down keeps the words and empties the field; the right one ends the run.
    model.setPhrase(wrongByOneWord(shown));
    model.confirmEnrollmentWriteDown();
    EXPECT_EQ(model.status(), "The written recovery phrase did not match");
    EXPECT_TRUE(model.phrase().empty());
    EXPECT_EQ(model.displayedPhrase(), shown);
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(hooks.terminations, 0);

    EXPECT_FALSE(model.outcome());
    // Before there is an outcome, "Done" is refused, so the run cannot be ended past an
    // unconfirmed phrase.
    EXPECT_FALSE(model.finishPhraseFlow());

    // The right one ends the ceremony on what now holds, naming both folders; the person's
    // "Done" ends the run.
    model.setPhrase(shown);
    model.confirmEnrollmentWriteDown();
    // The app is told at the confirmation, not at "Done": the frame is already here while the
    // termination count is still zero. Someone who leaves the last screen open therefore does not
    // hold back the result.
    EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, Result::enrolled);
    EXPECT_EQ(hooks.terminations, 0);
    EXPECT_FALSE(model.isWorking());
    ASSERT_TRUE(model.outcome());
    EXPECT_EQ(model.outcome()->title, "Personal recovery is set up");
    EXPECT_EQ(model.outcome()->line, "Both backup folders, \u201C" + world.replicaA().string() + "\u201D and \u201C" +
                                         world.replicaB().string() +
                                         "\u201D, hold this computer's items; keep the 24 words safe: they are the only way to open them.");
    EXPECT_EQ(model.status(), "Personal recovery is set up. " + model.outcome()->line);
    // Its last screen says what a restore will bring back and what stays behind, naming the
    // stored credential the app said it leaves behind.
    EXPECT_EQ(model.outcome()->reach, RecoveryRestoreReach::comesBackSentence() + " " + RecoveryRestoreReach::staysBehindSentence() +
                                          "\n\n" + *RecoveryRestoreReach::storedLeftBehindSentence({"vt:npm-publish-token"}));
    // The check above compares with text built by the same functions the model may use, so it
    // would not notice a wrong name in them. This one spells the words out: "vt:npm-publish-token"
    // has to read as "the npm publish token".
    EXPECT_NE(model.outcome()->reach.find("not bring it back: the npm publish token."), std::string::npos);
    EXPECT_TRUE(model.finishPhraseFlow());
    EXPECT_FALSE(model.displayedPhrase().has_value());
    EXPECT_FALSE(model.holdsEnrollmentSession());
    EXPECT_FALSE(world.store()->state().has_value()) << "the confirmed entry is removed";
}

TEST(RecoveryHelperEnrollment, AnInterruptedSetupResumesTheSameTransactionAndAMovedFolderMustBeChosenAgain) {
    EnrollmentWorld world;
    std::string transactionId;
    {
        // The inner scope plays the interruption: model and connection are destroyed at its end
        // with the words shown but not confirmed, and only the store's entry and the folders carry
        // over to the next run.
        AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
        RecoveryHelperModel model(app.helper, world.services());
        Hooks hooks;
        hooks.attach(model);
        hooks.folders = {world.replicaA(), world.replicaB()};
        model.chooseReplicaRoots();
        ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
        transactionId = world.store()->state().value().enrollment->prepared().transactionId();
    }
    {
        // The next run finds it at start, reopens both folders and shows the words again, of the
        // same transaction.
        AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
        // The constructor does the resuming. No hooks are attached and no folder is chosen, yet
        // the words are there on the next line.
        RecoveryHelperModel model(app.helper, world.services());
        ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
        EXPECT_EQ(model.selectedReplicaCount(), 2);
        EXPECT_EQ(world.store()->state().value().enrollment->prepared().transactionId(), transactionId);
    }
    // The second folder replaced by another of the same name: its reference is stale.
    fs::rename(world.replicaB(), world.tree() / "b-moved");
    // The path is the same but the directory is a new one, so the path alone cannot tell them
    // apart. The model must notice it through what was kept about the original folder.
    fs::create_directory(world.replicaB());
    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    RecoveryHelperModel model(app.helper, world.services());
    Hooks hooks;
    hooks.attach(model);
    EXPECT_EQ(model.status(),
              "Recovery setup is preserved, but its exact folders could not be reopened. Choose the same two folders to continue. "
              "The pending recovery enrollment authorities disagree");
    EXPECT_FALSE(model.displayedPhrase().has_value());
    // The first folder has not changed, yet it is not kept either: when one of the two cannot be
    // reopened, the model holds access to neither.
    EXPECT_TRUE(model.accessedPaths().empty());
    EXPECT_FALSE(model.isWorking());

    hooks.folders = {world.replicaA(), world.replicaB()};
    model.chooseReplicaRoots();
    ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
    EXPECT_TRUE(fs::exists(world.replicaB() / "vault.json")) << "the same vault is written into the new folder";
    // Choosing the folders again carries on the preserved setup instead of starting another. A new
    // transaction would mean a new vault and would make words already written down worthless.
    EXPECT_EQ(world.store()->state().value().enrollment->prepared().transactionId(), transactionId);
}

TEST(RecoveryHelperEnrollment, AConfirmedEntryIsEndedAtStartWithoutShowingAnyWords) {
    EnrollmentWorld world;
    {
        const auto coordinator = world.coordinator();
        const PersonalRecoveryEngine engine(coordinator);
        // Builds the confirmed entry directly with engine and store, without a model. It is the
        // state of a run that stopped after the confirmation but before its entry was removed. The
        // entry must be prepared first, since markConfirmed refers to it by its transaction id.
        const auto admission = coordinator->admit(world.local(), {world.replicaA(), world.replicaB()});
        PersonalRecoveryPreparedEnrollment prepared =
            engine.prepareEnrollment(admission, RecoveryVaultFixture::sampleInventory(), createdAt);
        auto store = world.store();
        (void)store->prepare(prepared, {RecoveryFolderIdentity::make(world.replicaA()), RecoveryFolderIdentity::make(world.replicaB())});
        store->markConfirmed(prepared.transactionId());
    }
    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    // Ended before any window hook is set: the model keeps the request for the window.
    RecoveryHelperModel model(app.helper, world.services());
    EXPECT_TRUE(model.terminationRequested());
    EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, Result::enrolled);
    EXPECT_FALSE(model.displayedPhrase().has_value());
    EXPECT_FALSE(world.store()->state().has_value());
}

// A second setup into two new folders, the run killed at each step after the person's Confirm:
// whichever run completes the confirmed entry leaves the record of the backup folders naming the
// new folders and the new vault, so the check watches the copies the new words open.
TEST(RecoveryHelperEnrollment, ASecondSetupKilledAfterItsConfirmationStillRecordsTheNewFolders) {
    using Point = PersonalRecoveryPendingEnrollmentCrashPoint;
    // Each point gets a world and a record list of its own, so nothing left by one kill can help
    // the next case to pass.
    for (const Point point : {Point::confirmedAuthorityStored, Point::encryptedFileRemoved, Point::authorityRemoved}) {
        SCOPED_TRACE(std::string(rawValue(point)));
        EnrollmentWorld world;
        std::vector<RecoveryBackupFolders> records;
        auto services = [&](PersonalRecoveryPendingEnrollmentStore::CrashInjector crash) {
            RecoveryHelperModelServices chosen = world.services();
            // Replaces the world's own factory so that the injector reaches the store the model
            // makes. It is captured by value because the factory may be called after this lambda
            // has returned.
            chosen.makePendingStore = [&world, crash] { return world.store(crash); };
            chosen.recordBackupFolders = [&records](const RecoveryBackupFolders& record) { records.push_back(record); };
            return chosen;
        };
        // One complete run as a person would do it: choose, read the words, type them back,
        // confirm. An ASSERT that fails in here leaves only this lambda, so the test itself
        // continues with the checks after the call.
        auto enroll = [&](const std::vector<fs::path>& folders, PersonalRecoveryPendingEnrollmentStore::CrashInjector crash) {
            AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
            RecoveryHelperModel model(app.helper, services(std::move(crash)));
            Hooks hooks;
            hooks.attach(model);
            hooks.folders = folders;
            model.chooseReplicaRoots();
            ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
            model.setPhrase(*model.displayedPhrase());
            model.confirmEnrollmentWriteDown();
            // A run stopped by the injected crash may not have sent its completion; it is then
            // closed with a cancel. A run that has finished is left alone.
            if (!app.helper->finished()) app.helper->cancelIfUnfinishedAndClose();
        };
        enroll({world.replicaA(), world.replicaB()}, {});
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].folders[0].path, world.replicaA().string());
        // The first, undisturbed setup gives the value to compare with. If a kill lost the new
        // record, the last one would still carry this vault id.
        const std::string firstVault = records[0].vaultId;

        // The second setup, killed at the point: the process ends there, as a kill would.
        enroll({world.tree() / "a2", world.tree() / "b2"}, [point](Point reached) {
            // The exception is raised only at the chosen point, so the steps before it have really
            // happened and the later ones have not. enroll does not catch it, so it must not
            // escape from the model.
            if (reached == point) throw PersonalRecoveryPendingEnrollmentError::injectedCrash(reached);
        });
        // The next run ends whatever the kill left of the confirmed entry.
        {
            AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
            // This store has no injector, so the constructor can complete a confirmed entry
            // undisturbed. If the killed run had left no entry, the model just begins a new
            // enrollment that nobody continues, and the line below closes it.
            RecoveryHelperModel next(app.helper, services({}));
            if (!app.helper->finished()) app.helper->cancelIfUnfinishedAndClose();
        }
        ASSERT_FALSE(records.empty());
        // Only the last record counts. Either the killed run or the one after it may have written
        // it, depending on the point, so the number of records is deliberately not checked.
        const RecoveryBackupFolders& last = records.back();
        ASSERT_EQ(last.folders.size(), 2u);
        EXPECT_EQ(last.folders[0].path, (world.tree() / "a2").string());
        EXPECT_EQ(last.folders[1].path, (world.tree() / "b2").string());
        EXPECT_NE(last.vaultId, firstVault) << "the record still names the first setup's vault";
        // Compared with the vault.json that is really in a2: the record has to name the copy on
        // disk, not merely differ from the first setup's.
        EXPECT_EQ(last.vaultId,
                  nlohmann::json::parse(testing::readText(world.tree() / "a2" / "vault.json")).at("vaultId").get<std::string>());
        EXPECT_FALSE(world.store()->state().has_value()) << "the confirmed entry is left behind";
    }
}

TEST(RecoveryHelperEnrollment, WithoutAPendingStoreNothingStarts) {
    EnrollmentWorld world;
    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    RecoveryHelperModel model(app.helper, world.services(false));
    EXPECT_FALSE(model.holdsPendingStore());
    EXPECT_EQ(model.status(), "The private recovery-resume boundary is unavailable. Close and relaunch Vantle.");
    // Calls the step behind the folder panel directly with two valid folders, so the refusal can
    // only come from the absent store and not from the choice.
    model.prepareOrResumeEnrollment({world.replicaA(), world.replicaB()});
    EXPECT_EQ(model.status(), "The private recovery-resume boundary is unavailable. Close and relaunch Vantle.");
    EXPECT_FALSE(fs::exists(world.local()));
}

TEST(RecoveryHelperEnrollment, ACompletionThatCannotBeSentLeavesTheEntryConfirmedAndTheWordsGone) {
    // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the process.
    // Ignored, the write fails with EPIPE, an error the model can report. The setting is
    // process-wide and stays in force for tests that run later.
    std::signal(SIGPIPE, SIG_IGN);
    EnrollmentWorld world;
    AppEnd app(RecoveryIsolationPurpose::enrollPersonal);
    RecoveryHelperModel model(app.helper, world.services());
    Hooks hooks;
    hooks.attach(model);
    hooks.folders = {world.replicaA(), world.replicaB()};
    model.chooseReplicaRoots();
    ASSERT_TRUE(model.displayedPhrase().has_value()) << model.status();
    const std::string shown = *model.displayedPhrase();
    // Closed after the words are shown and before they are confirmed, so the setup itself succeeds
    // and only the sending of the completion fails.
    app.mainPipe->close();
    model.setPhrase(shown);
    model.confirmEnrollmentWriteDown();
    EXPECT_EQ(model.status(), "Recovery was created, but secure teardown could not be recorded. Transports remain paused.");
    EXPECT_FALSE(model.displayedPhrase().has_value());
    EXPECT_FALSE(model.holdsEnrollmentSession());
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(hooks.terminations, 0);
    // The entry stays in the store as confirmed, not removed and not back to prepared. A later run
    // can then finish it at its start and report the enrollment without showing the words again.
    EXPECT_EQ(world.store()->state().value().kind, Kind::confirmed);
}

// A vault written by a real enrollment into a backup folder, and its words.
struct RestorableFolder {
    PersonalRecoveryFixture::AdmittedFolders folders;
    std::string phrase;
    // Takes the path the model takes, without pipe or pending store: prepare, write and verify the
    // copies, and only then ask for the words. The session ends unconfirmed, yet the folder can be
    // restored from, because a restore needs just the vault and its words.
    RestorableFolder() {
        const PersonalRecoveryEngine engine(folders.coordinator());
        PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(folders.admission(), appInventory(), createdAt);
        auto session = engine.resumeEnrollment(prepared, folders.admission(), [](const std::string&) {});
        (void)session->replicateAndVerify(createdAt);
        phrase = std::string(exposedText(session->phraseForSingleDisplay()));
    }
};

TEST(RecoveryHelperRestore, TheVaultIsChosenThenTheWordsOpenItAndOnlyRecordsAndTheDeviceKeyReachTheApp) {
    const RestorableFolder vault;
    AppEnd app(RecoveryIsolationPurpose::restorePersonal);
    // A restore model gets no services: it works from a folder and the words, without pending
    // store, clock or local vault path.
    RecoveryHelperModel model(app.helper);
    Hooks hooks;
    hooks.attach(model);
    EXPECT_EQ(model.status(), "Choose one authenticated recovery-vault folder.");

    // Nothing to restore yet, and a cancelled panel changes nothing.
    model.setPhrase(vault.phrase);
    // Without a chosen vault this does nothing at all and keeps the typed words. A refused phrase,
    // further down, does empty the field.
    model.restore();
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(model.phrase(), vault.phrase);
    hooks.cancels = true;
    model.chooseVault();
    EXPECT_FALSE(model.selectedVault().has_value());
    ASSERT_TRUE(hooks.lastPanel);
    EXPECT_EQ(hooks.lastPanel->title, "Choose Recovery Vault");
    EXPECT_EQ(hooks.lastPanel->prompt, "Choose Vault");
    EXPECT_TRUE(hooks.lastPanel->allowsMultipleSelection) << "both backup copies may be chosen; the restore takes the newer";
    EXPECT_FALSE(hooks.lastPanel->canCreateDirectories);
    hooks.cancels = false;
    hooks.folders = {vault.folders.replicaA()};
    model.chooseVault();
    EXPECT_EQ(model.selectedVault(), vault.folders.replicaA());
    EXPECT_EQ(model.status(), "Enter the 24 words exactly.");

    // A wrong phrase: refused, the field empty, the vault still chosen.
    struct Row {
        std::string phrase;
        std::string status;
    };
    // Freshly generated words form a valid phrase, so they pass the spelling check and fail only
    // at opening the vault. This reaches the "another backup's words" sentence and not the one
    // about a misspelled word.
    const SecretBytes otherWords = RecoveryMnemonic::encode(RecoveryMnemonic::generate().exposedView());
    const std::string wrongSet = "These words do not open the backup in \u201C" + vault.folders.replicaA().string() +
                                 "\u201D: they are another backup's words, or one of them was written down wrong. Check each "
                                 "word against the 24 words shown when personal recovery set up this backup.";
    // The second row swaps only the first word, since find(' ') gives its length, for one that is
    // not in the list. The status must say "Word 1" and must not repeat "qqqq", because a typed
    // word may be part of a real phrase.
    for (const Row& row : {Row{std::string(exposedText(otherWords)), wrongSet},
                           Row{std::string(vault.phrase).replace(0, vault.phrase.find(' '), "qqqq"),
                               // Named by its position, never by what was typed.
                               "Word 1 is not one of the English words that the backup's words of personal recovery are "
                               "drawn from. Check its spelling against your written copy."}}) {
        model.setPhrase(row.phrase);
        model.restore();
        EXPECT_EQ(model.status(), row.status);
        EXPECT_TRUE(model.phrase().empty());
        EXPECT_EQ(model.selectedVault(), vault.folders.replicaA());
        EXPECT_FALSE(model.isWorking());
    }
    // An empty folder chosen instead of the vault's: the sentence for a folder without a vault,
    // then what to choose.
    testing::TemporaryFolder empty{"vt-helper-restore-empty"};
    hooks.folders = {empty.path()};
    model.chooseVault();
    // The refusals before this emptied the field, so the right words are set again for each
    // folder. What is refused here is the folder, not the phrase.
    model.setPhrase(vault.phrase);
    model.restore();
    EXPECT_EQ(model.status(), "\u201C" + empty.path().string() +
                                  "\u201D holds no backup. Choose the folder of one encrypted vault copy that personal recovery "
                                  "wrote: the folder itself, not the one that holds it.");
    // A half copy (a setup that stopped before its descriptor): one sentence, one thing to do.
    const std::filesystem::path half = empty.path() / "half";
    // Everything but vault.json is kept, which sets this case apart from the empty folder above:
    // there is backup data, but no descriptor to open it by. The advice changes accordingly, to
    // the other backup folder.
    std::filesystem::copy(vault.folders.replicaA(), half, std::filesystem::copy_options::recursive);
    std::filesystem::remove(half / "vault.json");
    hooks.folders = {half};
    model.chooseVault();
    model.setPhrase(vault.phrase);
    model.restore();
    EXPECT_EQ(model.status(), "The copy in \u201C" + half.string() +
                                  "\u201D is incomplete: the write that made it stopped part way, so nothing can be restored from it. "
                                  "Choose the other backup folder.");
    hooks.folders = {vault.folders.replicaA()};
    model.chooseVault();

    model.setPhrase(vault.phrase);
    // restore waits for the app's answer to the records, so that answer has to come from another
    // thread. The body is wrapped in a try because an exception leaving a thread's function would
    // end the whole test program, for instance when the helper closes early and receive fails.
    std::thread appSide([&app] {
        try {
            RecoveryProcessRestorePayload restored = app.main->receive<RecoveryProcessRestorePayload>();
            std::vector<std::string> sources;
            for (const auto& record : restored.records) sources.push_back(record.sourceId);
            EXPECT_EQ(sources, (std::vector<std::string>{"dynamic:registry/groups", "vt:release-signing"}));
            EXPECT_TRUE(std::is_sorted(sources.begin(), sources.end()));
            EXPECT_NO_THROW((void)restored.deviceIdentity());
            // The head the records came from travels with them, for the app to keep.
            EXPECT_TRUE(restored.head && restored.head->vaultId.starts_with("vault_") && restored.head->head.generation >= 1);
            restored.scrub();
            app.main->send(RecoveryProcessCompletionPayload{Result::restored});
            // The helper's own completion follows the app's answer. The thread is joined before
            // finishPhraseFlow is called, so this frame has to come from restore itself and not
            // from "Done".
            EXPECT_EQ(app.main->receive<RecoveryProcessCompletionPayload>().result, Result::restored);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "app side: " << error.what();
        }
    });
    model.restore();
    // A restore that stopped before its write must not leave the app's end waiting.
    if (!app.helper->finished()) app.helper->cancelIfUnfinishedAndClose();
    appSide.join();
    // The ceremony ends on what came back (one item and the group registry); "Done" ends the run.
    ASSERT_TRUE(model.outcome()) << model.status();
    EXPECT_EQ(*model.outcome(), (RecoveryHelperOutcome{.title = "This computer is restored",
                                                       .line = "1 item and its groups are back.",
                                                       .note = {},
                                                       .reach = RecoveryRestoreReach::notBroughtBackSentence()}));
    EXPECT_EQ(model.status(), "This computer is restored: 1 item and its groups are back.");
    EXPECT_EQ(hooks.terminations, 0);
    EXPECT_TRUE(model.finishPhraseFlow());
    EXPECT_TRUE(app.helper->finished());
    EXPECT_TRUE(model.phrase().empty());
}

TEST(RecoveryHelperRestore, TheLastLineCountsTheItemsAndSaysWhichRegistriesCameBack) {
    struct Row {
        std::vector<std::string> sourceIds;
        std::string line;
    };
    const std::string groups = "dynamic:registry/groups";
    const std::string organizations = "dynamic:registry/organizations";
    // Rosters come back too but are not mentioned. In the first row five ids give "2 items", the
    // signing item and the project key, then the groups and organizations by name, and the fifth
    // id leaves no trace in the line.
    const std::string rosters = "dynamic:registry/project-recipient-rosters";
    for (const Row& row :
         {Row{{"vt:release-signing", "dynamic:project-key/demo/token", groups, organizations, rosters},
              "2 items, its groups and organizations are back."},
          Row{{"vt:release-signing", organizations}, "1 item and its organizations are back."},
          Row{{"vt:release-signing", "dynamic:project-key/demo/token"}, "2 items are back."},
          // A record this build cannot place is not counted back, as the app's receipt does not count it.
          Row{{"vt:release-signing", "vt:npm-publish-token"}, "1 item is back."}, Row{{"vt:release-signing"}, "1 item is back."}}) {
        // The sentence depends on the source ids alone, so the table needs no vault, pipe or
        // model.
        const RecoveryHelperOutcome outcome = RecoveryHelperModel::restoreOutcome(row.sourceIds);
        EXPECT_EQ(outcome.title, "This computer is restored");
        EXPECT_EQ(outcome.line, row.line);
    }
}

TEST(RecoveryHelperRestore, AWriteTheAppRefusesIsShownAndTheVaultChooserActsOnlyForARestore) {
    const RestorableFolder vault;
    AppEnd app(RecoveryIsolationPurpose::restorePersonal);
    RecoveryHelperModel model(app.helper);
    Hooks hooks;
    hooks.attach(model);
    hooks.folders = {vault.folders.replicaA()};
    model.chooseVault();
    model.setPhrase(vault.phrase);
    // The window's queue: before the restore runs, the field is empty and the status says so.
    std::vector<std::function<void()>> queued;
    // Holding the task back lets the test look at the model between the request and the work. In
    // the other tests the hook is not set and restore has done its work when it returns.
    model.postToMainThread = [&queued](std::function<void()> task) { queued.push_back(std::move(task)); };
    model.restore();
    EXPECT_TRUE(model.phrase().empty());
    EXPECT_TRUE(model.isWorking());
    EXPECT_EQ(model.status(), "Authenticating recovery ciphertext…");
    model.setPhrase(vault.phrase);
    model.restore();
    ASSERT_EQ(queued.size(), 1u) << "no second restore while one runs";
    // The ignored second call leaves the newly typed words alone, whereas the first one emptied
    // the field as it took them.
    EXPECT_EQ(model.phrase(), vault.phrase);
    std::thread appSide([&app] {
        RecoveryProcessRestorePayload restored = app.main->receive<RecoveryProcessRestorePayload>();
        restored.scrub();
        app.main->send(RecoveryProcessCompletionPayload{Result::writeRefused});
    });
    // The app's thread is already waiting when the held task runs. The task itself waits for the
    // app's refusal, so running it before that thread exists would block the test.
    queued.front()();
    appSide.join();
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(model.status(), "Vantle refused the protected write transaction");
    EXPECT_EQ(hooks.terminations, 0);
    // A refused write ends neither the run nor the window: no completion is sent and no
    // termination requested, and the person reads the reason in the status.
    EXPECT_FALSE(app.helper->finished());

    EnrollmentWorld world;
    AppEnd enroll(RecoveryIsolationPurpose::enrollPersonal);
    RecoveryHelperModel enrollment(enroll.helper, world.services());
    Hooks enrollHooks;
    enrollHooks.attach(enrollment);
    // The panel would answer with a real vault folder. That no panel opens shows that the run's
    // purpose stops the chooser, not the folder.
    enrollHooks.folders = {vault.folders.replicaA()};
    enrollment.chooseVault();
    EXPECT_EQ(enrollHooks.panels, 0);
    EXPECT_FALSE(enrollment.selectedVault().has_value());
}

}  // namespace
}  // namespace vantle
