/*
 * Runs the Protected Files model through encrypting and restoring, with a real archive engine
 * working on real files in a temporary folder, while custody, phrase roots, the owner's
 * authentication, the file panels and the threads are fakes. The fixture joins them into one
 * operation and one model. A test sets a fake's fields, calls the model, lets the queued jobs run
 * and then looks at the stage, the failure and the disk. Results reach the model through the
 * queues, so a stage read before they are drained is the one shown while work is under way.
 */
#include "Vantle/ProtectedFiles/ProtectedFilesModel.h"

#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/ArchiveWorkBase.h"
#include "support/FileContents.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <stdexcept>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Background jobs and main-thread posts wait in two queues the test drains by hand, so each step
// of the stage machine can be looked at between them.
class QueuedJobs final : public ProtectedFilesJobs {
public:
    // Only stores the work. Nothing runs until the test calls step or drain, and then on the
    // test's own thread.
    void runInBackground(std::function<void()> work) override { background.push_back(std::move(work)); }
    void postToMain(std::function<void()> work) override { main.push_back(std::move(work)); }
    // Runs one job and says whether there was one. Background work goes first, so a post to the
    // main thread waits until the background queue is empty.
    bool step() {
        if (!background.empty()) {
            // The job leaves the queue before it runs, so work that queues or steps further jobs
            // does not find itself still at the front.
            auto work = std::move(background.front());
            background.pop_front();
            work();
            return true;
        }
        if (!main.empty()) {
            auto work = std::move(main.front());
            main.pop_front();
            work();
            return true;
        }
        return false;
    }
    // Also runs the jobs that other jobs queue on the way, so one call carries a whole chain of
    // background work and main-thread answers to its end.
    void drain() {
        while (step()) {
        }
    }
    // Open to the tests, which check that background is empty to show that a call started no job.
    std::deque<std::function<void()>> background, main;
};

// Refreshing only counts the call. Rows and states are read afresh on each query, so a test can
// change them between two steps of the model.
class FakeCustody final : public ProtectedFilesCustody {
public:
    void refresh() override { ++refreshes; }
    std::vector<ProtectedFilesDomainRow> availableDomains() const override { return rows; }
    // Personal has a fixed name, another domain takes its row's title, and a domain without a row
    // falls back to its identifier, as "team" does in the recovery test.
    std::string displayName(const PhraseRootDomain& domain) const override {
        if (domain.kind() == PhraseRootDomain::Kind::personal) return "Personal";
        for (const auto& row : rows)
            if (row.domain == domain) return row.title;
        return domain.identifier();
    }
    // No entry in states gives nullopt, which is different from an entry saying that the root is
    // not set up.
    std::optional<ProjectRootCustodyState::Case> custody(const PhraseRootDomain& domain) const override {
        const auto found = states.find(domain.identifier());
        if (found == states.end()) return std::nullopt;
        return found->second;
    }
    int refreshes = 0;
    std::vector<ProtectedFilesDomainRow> rows;
    std::map<std::string, ProjectRootCustodyState::Case> states;
};

class FakeRoots final : public PhraseRootLoading {
public:
    SecretBytes load(const PhraseRootDomain& domain) override {
        // Checked before the lookup, so a test can make loading fail even for a root that is
        // present. This general error and notFound below end in different failure sentences.
        if (failWith) throw std::runtime_error(*failWith);
        if (!roots.contains(domain.identifier())) throw PhraseRootStoreError::notFound();
        return SecretBytes(ByteView(roots.at(domain.identifier())));
    }
    std::map<std::string, Bytes> roots;
    std::optional<std::string> failWith;
};

class NoOrganizations final : public OrganizationCustodianExpectations {
public:
    std::optional<CustodianExpectation> expectation(std::string_view) const override { return std::nullopt; }
};

// Returning means the owner was authenticated and throwing means refusal. The reason is recorded
// first, so a refused prompt is recorded too.
class FakeAuthenticator final : public DeviceAuthenticationEvaluating {
public:
    void evaluateDeviceOwner(const std::string& reason) override {
        reasons.push_back(reason);
        if (refuse) throw std::runtime_error("refused");
    }
    bool refuse = false;
    std::vector<std::string> reasons;
};

// An unset path stands for a panel closed without a choice. Each opened panel adds one entry to
// titles, so their number shows whether a call opened one.
class FakeChoosers final : public ProtectedFilesChoosers {
public:
    std::optional<fs::path> chooseFolder(const std::string& title, const std::string& prompt) override {
        titles.push_back(title + "|" + prompt);
        return folder;
    }
    std::optional<fs::path> chooseArchive(const std::string& title, const std::string& prompt,
                                          const std::vector<std::string>& extensions) override {
        titles.push_back(title + "|" + prompt);
        // Checked inside the fake, so every opening of the archive panel in these tests has to
        // offer both extensions.
        EXPECT_EQ(extensions, (std::vector<std::string>{"vtarchive", "vtphrase"}));
        return archive;
    }
    std::optional<fs::path> folder, archive;
    std::vector<std::string> titles;
};

// The tests look at sizes, not at the text, so the content is a run of one letter.
void writeFile(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

class ProtectedFilesModelTest : public ::testing::Test {
protected:
    // Each test starts with a personal root that is ready and a Docs folder of 3000 + 5 = 3005
    // plaintext bytes. The fakes are filled before the model is made and refreshed, so its first
    // read already sees them.
    ProtectedFilesModelTest() {
        roots->roots["personal"] = Bytes(32, 0x2a);
        custody->rows = {{"personal", "Your Recovery Phrase", PhraseRootDomain::personal()}};
        custody->states["personal"] = ProjectRootCustodyState::Case::ready;
        fs::create_directory(home.path() / "Docs");
        writeFile(home.path() / "Docs" / "a.txt", 3000);
        writeFile(home.path() / "Docs" / "b.txt", 5);
        operation = std::make_shared<ProtectedFilesOperation>(
            engine, roots, std::make_shared<ProjectRootReceiptStore>(), std::make_shared<ProjectRecipientRosterStore>(),
            std::make_shared<NoOrganizations>(), std::make_shared<SystemEncryptionSafeguardFacts>());
        model = ProtectedFilesModel::make(custody, operation, authenticator, jobs, choosers);
        model->setOnChange([this] { bytesSeen.push_back(model->completedBytes()); });
        model->refresh();
        // Leaves both queues empty, so a test that finds a job in them knows that its own calls
        // put it there.
        jobs->drain();
    }

    testing::TemporaryFolder home{"vt-protfiles", testing::archiveWorkBase()};
    // Declared ahead of the operation and the model, so it exists before the constructor body
    // makes the two stores and is destroyed after everything that holds them.
    testing::ProtectedStateStandIn state;  // where the rosters and receipts live
    PhraseFolderArchive engine;
    std::shared_ptr<FakeRoots> roots = std::make_shared<FakeRoots>();
    std::shared_ptr<FakeCustody> custody = std::make_shared<FakeCustody>();
    std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
    std::shared_ptr<QueuedJobs> jobs = std::make_shared<QueuedJobs>();
    std::shared_ptr<FakeChoosers> choosers = std::make_shared<FakeChoosers>();
    std::shared_ptr<ProtectedFilesOperation> operation;
    std::shared_ptr<ProtectedFilesModel> model;
    std::vector<std::int64_t> bytesSeen;
};

TEST_F(ProtectedFilesModelTest, EncryptsThenRestoresThroughEveryStage) {
    choosers->folder = home.path() / "Docs";
    model->chooseFolderToEncrypt();
    // The stage changes within the call itself, before any queued job has run.
    EXPECT_EQ(model->stage(), ProtectedFilesStage::working("Checking folder\u2026"));
    jobs->drain();
    // An ASSERT, because the next line dereferences a preview that is expected only in this stage.
    ASSERT_EQ(model->stage().kind, ProtectedFilesStage::Case::confirmEncryption);
    // A copy, since the stage that holds the preview is replaced as soon as encryption starts, and
    // the destination is still needed after that.
    const ProtectedFilesEncryptionPreview preview = *model->stage().encryption;
    EXPECT_EQ(preview.destination.filename(), "Docs.vtarchive");
    EXPECT_EQ(preview.summary.fileCount, 2U);
    EXPECT_EQ(preview.summary.plaintextBytes, 3005);
    EXPECT_EQ(preview.openableByDescription(), "this computer");

    model->confirmEncryption();
    EXPECT_EQ(model->stage().kind, ProtectedFilesStage::Case::confirmEncryption) << "stays while the prompt is up";
    // Stepped by hand to stop between two jobs. The first step asks the owner in the background;
    // the second, with that queue empty, runs the answer on the main side. The encryption itself
    // has not run yet, so the stage is working with zero bytes done.
    jobs->step();  // the owner's authentication
    jobs->step();  // its answer on the main thread
    EXPECT_EQ(authenticator->reasons.back(), "Encrypt Docs with your Personal Recovery Phrase.");
    EXPECT_EQ(model->stage(), ProtectedFilesStage::working("Encrypting\u2026"));
    EXPECT_EQ(model->completedBytes(), 0);
    model->cancel();
    EXPECT_EQ(model->stage().kind, ProtectedFilesStage::Case::working) << "a running job cannot be cancelled";
    // Now the encryption runs, with its progress reports and its final result.
    jobs->drain();
    EXPECT_EQ(model->stage(), ProtectedFilesStage::finished("Encrypted", preview.destination));
    EXPECT_EQ(model->finishedItem(), preview.destination);
    EXPECT_EQ(model->completedBytes(), 3005) << "the last report is every plaintext byte";
    EXPECT_TRUE(fs::is_regular_file(preview.destination));

    model->finish();
    EXPECT_EQ(model->stage(), ProtectedFilesStage::idle());
    EXPECT_EQ(model->completedBytes(), 0);
    // Anything finish queued runs here, before the next choice is made.
    jobs->drain();

    // The archive just written is the input for the second half, so restoring is tested on the
    // model's own output.
    choosers->archive = preview.destination;
    model->chooseArchiveToDecrypt();
    EXPECT_EQ(model->stage(), ProtectedFilesStage::working("Reading archive\u2026"));
    jobs->drain();
    ASSERT_EQ(model->stage().kind, ProtectedFilesStage::Case::confirmDecryption);
    const fs::path restoredTo = model->stage().decryption->destination;
    // The name comes from the archive without its extension, and a number is added when that name
    // is taken: Docs.vtarchive gives Docs, which exists, so the result is "Docs 2".
    EXPECT_EQ(restoredTo.filename(), "Docs 2") << "Docs itself is still there";
    model->confirmDecryption();
    jobs->drain();
    EXPECT_EQ(authenticator->reasons.back(), "Restore Docs.vtarchive with your Personal Recovery Phrase.");
    EXPECT_EQ(model->stage(), ProtectedFilesStage::finished("Restored", restoredTo));
    EXPECT_EQ(fs::file_size(restoredTo / "a.txt"), 3000U);
    EXPECT_FALSE(model->failure().has_value());
}

// What killed runs left beside the archive and the restored folder (a part-written archive, a
// folder of decrypted files) is removed by the next run, and the finished line says so.
TEST_F(ProtectedFilesModelTest, TheWindowSaysWhenARunRemovedWhatInterruptedRunsLeft) {
    // A leftover's name is a dot, the target's name, a marker for the kind of run and an id. The
    // second one belongs to a restore into "Docs 2", which the encryption below does not write,
    // and yet that encryption has to remove it.
    const fs::path encryptLeftover = home.path() / ".Docs.vtarchive.vt-encrypt-0123ABCD-0000-4000-8000-000000000001";
    const fs::path decryptLeftover = home.path() / ".Docs 2.vt-decrypt-0123ABCD-0000-4000-8000-000000000002";
    testing::writeText(encryptLeftover, "part of an archive");
    fs::create_directories(decryptLeftover / "sub");
    testing::writeText(decryptLeftover / "sub" / "plain.txt", "decrypted before the kill");

    choosers->folder = home.path() / "Docs";
    model->chooseFolderToEncrypt();
    jobs->drain();
    ASSERT_EQ(model->stage().kind, ProtectedFilesStage::Case::confirmEncryption);
    const fs::path archive = model->stage().encryption->destination;
    model->confirmEncryption();
    jobs->drain();
    EXPECT_EQ(model->stage(), ProtectedFilesStage::finished("Encrypted. Leftovers of an interrupted earlier run were removed.", archive));
    EXPECT_FALSE(fs::exists(encryptLeftover));
    EXPECT_FALSE(fs::exists(decryptLeftover)) << "a killed run's folder is cleared whatever target it was for";
    model->finish();
    jobs->drain();

    // The encryption has already cleared this folder, so it is made again; otherwise the restore
    // would find nothing to remove and its finished line would be the plain one.
    fs::create_directories(decryptLeftover / "sub");
    testing::writeText(decryptLeftover / "sub" / "plain.txt", "decrypted before the kill");
    choosers->archive = archive;
    model->chooseArchiveToDecrypt();
    jobs->drain();
    ASSERT_EQ(model->stage().kind, ProtectedFilesStage::Case::confirmDecryption);
    const fs::path restoredTo = model->stage().decryption->destination;
    // The hidden leftover for "Docs 2" does not count as "Docs 2" itself, so the name is still
    // free.
    ASSERT_EQ(restoredTo.filename(), "Docs 2");
    model->confirmDecryption();
    jobs->drain();
    EXPECT_EQ(model->stage(), ProtectedFilesStage::finished("Restored. Leftovers of an interrupted earlier run were removed.", restoredTo));
    EXPECT_FALSE(fs::exists(decryptLeftover));
}

TEST_F(ProtectedFilesModelTest, RefusedAuthenticationReturnsToIdleAndKeepsAnEarlierFailure) {
    // The root path has an empty file name, so there is nothing to build an archive name from.
    // This gives the test a failure to hold on to.
    choosers->folder = fs::path("/");
    model->chooseFolderToEncrypt();
    jobs->drain();
    ASSERT_TRUE(model->failure().has_value());
    const ProtectedFilesFailure earlier = *model->failure();
    EXPECT_EQ(earlier.sentence, "Vantle could not propose a free name next to that item");
    EXPECT_FALSE(earlier.cause.has_value()) << "the product's own refusal carries no cause";

    // A second, valid choice goes as far as the prompt, and only the authentication is refused.
    choosers->folder = home.path() / "Docs";
    model->chooseFolderToEncrypt();
    jobs->drain();
    authenticator->refuse = true;
    model->confirmEncryption();
    jobs->drain();
    EXPECT_EQ(model->stage(), ProtectedFilesStage::idle());
    // A refusal by the owner is not recorded as a failure. The earlier one is still there, neither
    // replaced nor cleared.
    EXPECT_EQ(model->failure(), earlier);
    // Authentication comes before any writing, so a refusal leaves no archive behind.
    EXPECT_FALSE(fs::exists(home.path() / "Docs.vtarchive"));
}

TEST_F(ProtectedFilesModelTest, AnotherErrorNamesTheActionAndKeepsItsTextAsTheCause) {
    choosers->folder = home.path() / "Docs";
    model->chooseFolderToEncrypt();
    jobs->drain();
    // Set once the preview is done, so it can reach only the confirmed run.
    roots->failWith = "the broker did not answer";
    model->confirmEncryption();
    jobs->drain();
    EXPECT_EQ(model->stage(), ProtectedFilesStage::idle());
    ASSERT_TRUE(model->failure().has_value());
    // The sentence is the model's own and names the action. The text of the foreign error appears
    // only as the cause, unlike the product's own refusals, which have none.
    EXPECT_EQ(model->failure()->sentence, "Encrypting that folder could not be completed on this computer.");
    EXPECT_EQ(model->failure()->cause, "the broker did not answer");
    EXPECT_FALSE(fs::exists(home.path() / "Docs.vtarchive"));
    model->clearFailure();
    EXPECT_FALSE(model->failure().has_value());
}

TEST_F(ProtectedFilesModelTest, AnArchiveWithoutALocalRootNeedsRecoveryAndTheRetryReadsItAgain) {
    const fs::path archive = home.path() / "Team.vtarchive";
    const Bytes teamRoot(32, 0x07);
    // Made with the engine directly, because neither the fake roots nor the fake custody know
    // "team". The archive is valid, yet this computer has nothing to open it with.
    engine.encrypt(home.path() / "Docs", archive, PhraseRootDomain("team"), ByteView(teamRoot), {});
    choosers->archive = archive;
    model->chooseArchiveToDecrypt();
    jobs->drain();
    ASSERT_EQ(model->stage().kind, ProtectedFilesStage::Case::recoveryNeeded);
    EXPECT_EQ(model->stage().domain, PhraseRootDomain("team"));
    EXPECT_EQ(model->custody().displayName(*model->stage().domain), "team");

    // Compared with a count taken here, since the fixture and the steps above may already have
    // refreshed.
    const int before = custody->refreshes;
    model->retryDecryptionAfterRecovery();
    jobs->drain();
    EXPECT_EQ(custody->refreshes, before + 1);
    EXPECT_EQ(model->stage().kind, ProtectedFilesStage::Case::recoveryNeeded) << "still no phrase";

    // Custody now reports a root that differs from the recorded one. That is enough to leave
    // recoveryNeeded, as the archive may have been made with that root.
    custody->states["team"] = ProjectRootCustodyState::Case::mismatch;  // a root is here: its archives open
    model->retryDecryptionAfterRecovery();
    jobs->drain();
    EXPECT_EQ(model->stage().kind, ProtectedFilesStage::Case::confirmDecryption);
    model->retryDecryptionAfterRecovery();  // not in recoveryNeeded: nothing
    EXPECT_TRUE(jobs->background.empty());

    // Custody was changed but the fake roots were not, so loading the root still throws notFound.
    // The confirmed run must therefore handle a missing root itself, even after custody has let it
    // through.
    model->confirmDecryption();
    jobs->drain();
    ASSERT_TRUE(model->failure().has_value());
    EXPECT_EQ(model->failure()->sentence, "This computer does not hold the Recovery Phrase for team, so it cannot open this archive");
    EXPECT_FALSE(fs::exists(home.path() / "Team"));
}

TEST_F(ProtectedFilesModelTest, AnUnconfirmedProjectRosterIsRefusedBeforeAnythingIsWritten) {
    roots->roots["team"] = Bytes(32, 0x07);
    custody->rows.push_back({"team", "Team", PhraseRootDomain("team")});
    model->refresh();
    jobs->drain();
    ProjectRecipient recipient;
    recipient.displayName = "Ann";
    const Bytes annRoot(32, 0x09);
    // Key text and key id are both taken from one real key, so that the roster entry is consistent
    // in itself.
    const RecipientPublicKey annKey = RecipientKeyCrypto::publicKey(ByteView(annRoot));
    recipient.publicKey = Base64URL::encode(annKey.x963Representation());
    recipient.recipientKeyId = annKey.keyId();
    recipient.addedAt = std::chrono::system_clock::now();
    // Written through a separate store object. The operation's own store finds the entry because
    // both read the same protected state.
    ProjectRecipientRosterStore().add(recipient, "team", std::chrono::system_clock::now());

    choosers->folder = home.path() / "Docs";
    model->chooseFolderToEncrypt();
    jobs->drain();
    // The first preview was made for the personal domain. The selection is changed and the preview
    // made again, which is when the team's roster appears in it.
    model->setEncryptionDomain(PhraseRootDomain("team"));
    model->rePreviewEncryptionForSelectedDomain();
    jobs->drain();
    ASSERT_EQ(model->stage().kind, ProtectedFilesStage::Case::confirmEncryption);
    // An unconfirmed roster does not stop the preview, which only flags it and lists Ann. The
    // refusal comes after confirmation, before an archive is written.
    EXPECT_FALSE(model->stage().encryption->rosterConfirmed);
    EXPECT_EQ(model->stage().encryption->openableByDescription(), "this computer and Ann");
    model->rePreviewEncryptionForSelectedDomain();  // same domain: no job
    EXPECT_TRUE(jobs->background.empty());

    model->confirmEncryption();
    jobs->drain();
    ASSERT_TRUE(model->failure().has_value());
    // Finding the text at position 0 makes this a check of the sentence's beginning; the rest of
    // it is left open.
    EXPECT_EQ(model->failure()->sentence.rfind("Who can open team archives has changed since it was last confirmed (added Ann)", 0), 0U);
    EXPECT_FALSE(fs::exists(home.path() / "Docs.vtarchive"));
}

TEST_F(ProtectedFilesModelTest, PanelsAndGuardsChangeNothingWhenTheyShould) {
    model->chooseFolderToEncrypt();  // closed without a choice
    EXPECT_EQ(model->stage(), ProtectedFilesStage::idle());
    EXPECT_TRUE(jobs->background.empty());

    choosers->folder = home.path() / "Docs";
    // Not drained, so the model stays in its working stage for the next calls.
    model->chooseFolderToEncrypt();
    // Two panels have been opened by now, the cancelled one and this one. The number must not grow
    // when a second choice is tried during the job.
    const std::size_t asked = choosers->titles.size();
    model->chooseArchiveToDecrypt();  // a job runs: no panel
    EXPECT_EQ(choosers->titles.size(), asked);
    model->finish();  // idle at once; the job still sets its own end stage
    EXPECT_EQ(model->stage(), ProtectedFilesStage::idle());
    jobs->drain();
    EXPECT_EQ(model->stage().kind, ProtectedFilesStage::Case::confirmEncryption);
    EXPECT_EQ(choosers->titles.front(), "Choose a folder to encrypt|Choose");
    EXPECT_FALSE(model->finishedItem().has_value());

    // A panel's job drops its result when the window's model is gone.
    model->chooseFolderToEncrypt();
    // Watches the model without keeping it alive. After the reset, the fixture's change callback
    // would go through a null pointer, so the queued job must end without reporting anything. Once
    // the queues are empty, nothing may still own the model.
    std::weak_ptr<ProtectedFilesModel> weak = model;
    model.reset();
    jobs->drain();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ProtectedFilesModelTest, RefreshKeepsAnOfferedSelectionAndFallsBackToPersonal) {
    custody->rows.push_back({"team", "Team", PhraseRootDomain("team")});
    model->refresh();
    jobs->drain();
    model->setEncryptionDomain(PhraseRootDomain("team"));
    model->refresh();
    jobs->drain();
    EXPECT_EQ(model->encryptionDomain(), PhraseRootDomain("team"));
    // Even the personal row is gone, so the fallback does not depend on personal being among the
    // offered rows.
    custody->rows.clear();
    model->refresh();
    jobs->drain();
    EXPECT_EQ(model->encryptionDomain(), PhraseRootDomain::personal());
    EXPECT_TRUE(model->availableDomains().empty());
}

}  // namespace
}  // namespace vantle
