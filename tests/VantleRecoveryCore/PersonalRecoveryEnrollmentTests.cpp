/*
 * Runs personal-recovery enrollment end to end against real folders. An engine prepares an
 * enrollment in memory, resuming it writes the local store and yields a session, the session
 * replicates to two backups, hands out the words once and takes them back as confirmation, which
 * calls the commit callback and gives the receipt. The tests hold that order in place and then
 * disturb it with bad entropy, interrupted commits, failed replication, a failing callback and
 * foreign folders. A second enrollment on the same computer goes through a staged store. Most
 * tests get their disk identities from a table, while the last one mounts two real file systems.
 */
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"

#include "VantlePlatform/Crypto/Hex.h"
#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "support/FileContents.h"
#include "support/ByteSearch.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using PersonalRecoveryFixture::AdmittedFolders;
using PersonalRecoveryFixture::engineRefusal;
using PersonalRecoveryFixture::joined;
using PersonalRecoveryFixture::RecordingWriter;
using PersonalRecoveryFixture::ScriptedEntropy;
using PersonalRecoveryFixture::sentenceOf;
using PersonalRecoveryFixture::TableResolver;
using PersonalRecoveryFixture::wordsOf;
using EnrollmentCase = PersonalRecoveryError::Case;

// Later calls pass small offsets from this time, which lets a test tell the enrollment's creation
// time from the time of a replication.
constexpr std::int64_t createdAt = 1700000000;

std::vector<RecoveryVaultInventoryInput> inventory() { return RecoveryVaultFixture::sampleInventory(); }

// The texts a leak of the words or the root would leave: every run of three words, and the root
// in raw, hexadecimal and base64url form.
std::vector<std::string> leakTexts(const SecretBytes& phrase, ByteView root) {
    const std::vector<std::string> words = wordsOf(phrase);
    std::vector<std::string> texts;
    // Writing the bound as `i + 2 < size` also copes with fewer than three words, where `size - 2`
    // would wrap around. A phrase of 24 words gives 22 overlapping runs. Runs are used because a
    // single dictionary word can occur in a file by chance.
    for (std::size_t i = 0; i + 2 < words.size(); ++i) texts.push_back(words[i] + " " + words[i + 1] + " " + words[i + 2]);
    // The size is passed explicitly because the root is binary; reading it as a C string would
    // stop at the first zero byte.
    texts.emplace_back(reinterpret_cast<const char*>(root.data()), root.size());
    texts.push_back(Hex::encode(root));
    texts.push_back(Base64URL::encode(root));
    return texts;
}

// The regular files this process holds open, wherever they are.
std::vector<fs::path> openFilesOfThisProcess() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // The error-code overloads keep the walk going when a descriptor cannot be resolved, for
        // example one that closed since it was listed.
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        // Pipes and sockets link to names such as "pipe:[123]", which are no regular files and so
        // drop out here.
        if (!error && fs::is_regular_file(target, error)) files.push_back(target);
    }
    return files;
}

TEST(PersonalRecoveryEnrollment, FromPreparationToTheConfirmedWordsWithoutTheWordsEverWritten) {
    const AdmittedFolders folders;
    const PersonalRecoveryEngine engine(folders.coordinator());
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0) << "a process with an engine writes no core file";

    PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(folders.admission(), inventory(), createdAt);
    EXPECT_FALSE(fs::exists(folders.local())) << "preparing writes nothing";
    // `substr(4)` removes "txn_" and `substr(6)` the first six characters of the vault id. Reading
    // the vault id takes two steps: the personal root unwraps the vault root, and that one
    // authenticates the descriptor.
    EXPECT_EQ(prepared.transactionId().substr(4),
              RecoveryVaultContractValidator::authenticatedDescriptor(
                  prepared.package().descriptor,
                  RecoveryVaultContractValidator::unwrapUVR(prepared.package().descriptor, prepared.personalRecoveryRoot().exposedView())
                      .exposedView())
                  .vaultId.substr(6))
        << "the vault id and the transaction id carry the same digits";

    // Collects each id given to the callback, so the test can tell when the commit happened as
    // well as how often.
    std::vector<std::string> commits;
    std::unique_ptr<PersonalRecoveryEnrollmentSession> session =
        engine.resumeEnrollment(prepared, folders.admission(), [&](const std::string& id) { commits.push_back(id); });
    EXPECT_EQ(session->transactionId(), prepared.transactionId());
    EXPECT_TRUE(fs::exists(folders.local() / "vault.json"));
    EXPECT_TRUE(fs::is_empty(folders.replicaA())) << "the backups are written only by the replication";

    EXPECT_EQ(engineRefusal([&] { session->phraseForSingleDisplay(); }), EnrollmentCase::replicationRequired);
    // "abandon" is no valid phrase either, yet the answer is `replicationRequired`: the
    // replication state is checked before the words are looked at.
    EXPECT_EQ(engineRefusal([&] { session->confirmWriteDown("abandon"); }), EnrollmentCase::replicationRequired);

    const RecoveryReplicationHealth health = session->replicateAndVerify(createdAt + 1);
    EXPECT_TRUE(health.replicationCurrent);
    EXPECT_EQ(health.generation, 1);
    for (const fs::path& replica : {folders.replicaA(), folders.replicaB()}) EXPECT_TRUE(fs::exists(replica / "vault.json")) << replica;

    const SecretBytes phrase = session->phraseForSingleDisplay();
    EXPECT_EQ(wordsOf(phrase).size(), 24u);
    // Decoding the words must give back the very root that was prepared, otherwise they would not
    // open this vault.
    EXPECT_TRUE(RecoveryMnemonic::decode(exposedText(phrase)).equals(prepared.personalRecoveryRoot()));
    EXPECT_EQ(engineRefusal([&] { session->phraseForSingleDisplay(); }), EnrollmentCase::phraseAlreadyDisplayed);

    // One word wrong: refused, nothing committed, and the right words still count.
    std::vector<std::string> typed = wordsOf(phrase);
    // Changes the eighth word. If it already is "zoo" the other word is used, so the phrase is
    // sure to differ.
    typed[7] = typed[7] == "zoo" ? "abandon" : "zoo";
    // The refusal must leave the session open, because the correct words are confirmed on it next.
    EXPECT_EQ(engineRefusal([&] { session->confirmWriteDown(joined(typed)); }), EnrollmentCase::writeDownMismatch);
    EXPECT_TRUE(commits.empty());

    const PersonalRecoveryEnrollmentReceipt receipt = session->confirmWriteDown(exposedText(phrase));
    // One entry proves that the callback ran for the accepted confirmation and not for the refused
    // one.
    EXPECT_EQ(commits, std::vector<std::string>{prepared.transactionId()});
    EXPECT_EQ(receipt.schemaVersion, "vantle.personal-recovery-enrollment-receipt.v2");
    EXPECT_EQ(receipt.vaultId, health.vaultId);
    EXPECT_EQ(receipt.generation, 1);
    EXPECT_EQ(receipt.manifestDigest, health.manifestDigest);
    EXPECT_EQ(receipt.inventoryCount, static_cast<std::int64_t>(inventory().size()));
    // The receipt carries the time of the preparation, not the `createdAt + 1` given to the
    // replication.
    EXPECT_EQ(receipt.createdAt, createdAt);
    EXPECT_TRUE(receipt.writeDownConfirmed);
    EXPECT_TRUE(receipt.replicationCurrent);
    // Ids are compared as an ordered list, so the receipt has to keep the replicas in the order of
    // the health report.
    EXPECT_EQ(receipt.replicaDomainIds,
              (std::vector<std::string>{health.replicas.at(0).replicaDomainId, health.replicas.at(1).replicaDomainId}));
    EXPECT_EQ(receipt.replicaDomainKinds, (std::vector<std::string>{"volume", "volume"}));
    EXPECT_EQ(receipt.proves, RecoveryReplicationHealth::proofStatement());

    // Even the right words are refused the second time, so the commit callback cannot run twice
    // through one session.
    EXPECT_EQ(engineRefusal([&] { session->confirmWriteDown(exposedText(phrase)); }), EnrollmentCase::writeDownAlreadyConfirmed);
    EXPECT_EQ(engineRefusal([&] { session->phraseForSingleDisplay(); }), EnrollmentCase::phraseAlreadyDisplayed);
    // The later time is ignored: the result equals the health taken at `createdAt + 1`.
    EXPECT_EQ(session->replicateAndVerify(createdAt + 9), health) << "a confirmed session keeps its health and writes nothing";

    // The search comes last, so it covers what preparation, replication, display and confirmation
    // left on disk.
    const std::vector<std::string> leaks = leakTexts(phrase, prepared.personalRecoveryRoot().exposedView());
    EXPECT_EQ(testing::filesHolding(folders.tree(), leaks), std::vector<fs::path>{});
    // The tree search looks below one folder. This pass adds files that the process holds open
    // elsewhere, such as a log or a temporary file.
    for (const fs::path& open : openFilesOfThisProcess()) {
        const std::string bytes = testing::readText(open);
        for (const std::string& leak : leaks) EXPECT_EQ(bytes.find(leak), std::string::npos) << open;
    }
}

TEST(PersonalRecoveryEnrollment, AShortDrawOrAnAllZeroSaltStopsThePreparationBeforeAnythingIsMade) {
    const AdmittedFolders folders;
    using Fault = ScriptedEntropy::Fault;
    // `number` counts draws from 1 and `fault` says how that draw is spoiled. Draw 9 appears
    // twice: as a short data key it is refused, as an all-zero one it is accepted.
    struct Row {
        const char* draw;
        std::size_t number;
        Fault fault;
        bool refused;
    };
    // The draws in their order: vault id; the two roots; five salts; data key; three nonces.
    const std::vector<Row> rows = {
        {"vault id short", 1, Fault::shortByOne, true},
        {"recovery root short", 2, Fault::shortByOne, true},
        {"vault root short", 3, Fault::shortByOne, true},
        {"personal salt zero", 4, Fault::allZero, true},
        {"manifest salt zero", 5, Fault::allZero, true},
        {"head salt zero", 6, Fault::allZero, true},
        {"replica salt zero", 7, Fault::allZero, true},
        {"data key wrap salt zero", 8, Fault::allZero, true},
        {"data key short", 9, Fault::shortByOne, true},
        {"last nonce short", 12, Fault::shortByOne, true},
        {"a zero data key is checked for length only", 9, Fault::allZero, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.draw);
        // A new source per row starts the count of draws afresh; a shared one would be past the
        // draw that the row means to spoil.
        auto entropy = std::make_shared<ScriptedEntropy>(row.number, row.fault);
        const PersonalRecoveryEngine engine(entropy, folders.coordinator());
        if (row.refused) {
            EXPECT_EQ(engineRefusal([&] { engine.prepareEnrollment(folders.admission(), inventory(), createdAt); }),
                      EnrollmentCase::invalidEntropy);
        } else {
            EXPECT_NO_THROW(engine.prepareEnrollment(folders.admission(), inventory(), createdAt));
        }
        // Holds for the accepted row too, since a successful preparation does not create the local
        // store.
        EXPECT_FALSE(fs::exists(folders.local()));
    }
    ScriptedEntropy counting;
    // The source lives on the stack and must outlast the engine so its counts can be read. The
    // empty deleter keeps the shared pointer from deleting it.
    PersonalRecoveryEngine(std::shared_ptr<PersonalRecoveryEntropyProviding>(&counting, [](auto*) {}), folders.coordinator())
        .prepareEnrollment(folders.admission(), inventory(), createdAt);
    // Pins sizes and order together: 16 bytes for the vault id, eight draws of 32 for two roots,
    // five salts and the data key, then three nonces of 12, twelve draws in all. Adding or moving
    // a draw breaks this list and shifts the numbers in the rows above.
    EXPECT_EQ(counting.counts(), (std::vector<std::size_t>{16, 32, 32, 32, 32, 32, 32, 32, 32, 12, 12, 12}));
}

TEST(PersonalRecoveryEnrollment, TheSystemSourceRefusesCountsOutsideItsRange) {
    SystemPersonalRecoveryEntropy entropy;
    EXPECT_EQ(engineRefusal([&] { entropy.bytes(0); }), EnrollmentCase::invalidEntropy);
    // The upper limit is inclusive: 67108864 bytes, which is 64 MiB, are delivered and one byte
    // more is refused.
    EXPECT_EQ(engineRefusal([&] { entropy.bytes(67108865); }), EnrollmentCase::invalidEntropy);
    EXPECT_EQ(entropy.bytes(67108864).size(), 67108864u);
    // Two draws of 32 bytes agree with a chance of 1 in 2^256, so equality here means a source
    // that repeats itself.
    EXPECT_FALSE(entropy.bytes(32).equals(entropy.bytes(32)));
}

TEST(PersonalRecoveryEnrollment, AResumptionAfterAnyStopCommitsOnceAndGivesTheSameReceipt) {
    using Point = RecoveryVaultStoreCrashPoint;
    // The empty optional stands for a resumption that ran to its end; the other entries stop the
    // store's commit at a given point. Folders and engine are made anew per entry, so no stop
    // builds on the remains of another.
    for (const std::optional<Point> stop :
         std::vector<std::optional<Point>>{std::nullopt, Point::snapshotDataSynchronized, Point::snapshotInstalled,
                                           Point::manifestInstalled, Point::descriptorDataSynchronized, Point::descriptorInstalled}) {
        SCOPED_TRACE(stop ? std::string(rawValue(*stop)) : "a whole earlier resumption");
        const AdmittedFolders folders;
        const PersonalRecoveryEngine engine(folders.coordinator());
        const PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(folders.admission(), inventory(), createdAt);
        // The test drives the store directly, so it needs the vault root that the commit takes. It
        // is unwrapped from the prepared package with the personal root.
        const SecretBytes uvr =
            RecoveryVaultContractValidator::unwrapUVR(prepared.package().descriptor, prepared.personalRecoveryRoot().exposedView());
        RecoveryVaultStore store(folders.local());
        if (stop) {
            // Stopping at a point shows itself as an exception, and whatever was written up to
            // there stays on disk for the resumption to meet.
            EXPECT_ANY_THROW(store.commit(prepared.package(), uvr.exposedView(), *stop));
        } else {
            // The returned session is dropped at once: the local store is written, but nothing is
            // replicated or confirmed.
            engine.resumeEnrollment(prepared, folders.admission(), [](const std::string&) {});
        }
        const auto before = RecoveryVaultChain::filesUnder(folders.local());
        std::unique_ptr<PersonalRecoveryEnrollmentSession> session =
            engine.resumeEnrollment(prepared, folders.admission(), [](const std::string&) {});
        // The comparison applies to the completed case alone. After an interrupted commit the
        // resumption may still have files to write.
        if (!stop) {
            EXPECT_EQ(RecoveryVaultChain::filesUnder(folders.local()), before) << "a committed generation is not written again";
        }
        const RecoveryReplicationHealth health = session->replicateAndVerify(createdAt);
        EXPECT_EQ(health.generation, 1);
        const SecretBytes phrase = session->phraseForSingleDisplay();
        const PersonalRecoveryEnrollmentReceipt receipt = session->confirmWriteDown(exposedText(phrase));
        // Opening the store reads the digest back from disk, so the receipt is checked against the
        // local vault and not just against the session's memory.
        EXPECT_EQ(receipt.manifestDigest, store.open(uvr.exposedView())->head.manifestDigest);
    }
}

// A computer that enrolled before sets up personal recovery again into two new empty folders (its
// words leaked, a backup drive died): the new vault is staged beside the earlier local one,
// written and proven in both new folders before its words show, and takes the local store's place
// only once they are confirmed; the earlier vault is kept aside. The old words open neither new
// copy, the new words open both, and a run that stopped between the confirmation and the swap has
// the swap finished by the next one.
TEST(PersonalRecoveryEnrollment, ASecondEnrollmentIntoNewFoldersReplacesTheFirstCleanly) {
    const AdmittedFolders folders;
    const PersonalRecoveryEngine first(folders.coordinator());
    const PersonalRecoveryPreparedEnrollment earlier = first.prepareEnrollment(folders.admission(), inventory(), createdAt);
    {
        // The inner scope ends the first session and its words before the second enrollment
        // begins.
        auto session = first.resumeEnrollment(earlier, folders.admission(), [](const std::string&) {});
        session->replicateAndVerify(createdAt);
        const SecretBytes words = session->phraseForSingleDisplay();
        session->confirmWriteDown(exposedText(words));
    }
    // The displayed words are gone with their scope. Encoding the root again gives the same ones,
    // because the phrase is a direct encoding of the root.
    const SecretBytes oldWords = RecoveryMnemonic::encode(earlier.personalRecoveryRoot().exposedView());

    const fs::path c = folders.tree() / "c";
    const fs::path d = folders.tree() / "d";
    fs::create_directory(c);
    fs::create_directory(d);
    // The new coordinator knows just the two new folders and assigns them different disks, as two
    // independent backups need.
    const auto coordinator =
        std::make_shared<const RecoveryReplicaCoordinator>(std::make_shared<TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
            {c, {c, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskA, "posix|1|7"}},
            {d, {d, RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|2|7"}}}));
    // The local path is the one already in use; only the backup folders are new. That collision is
    // what sends the new vault to the staged path.
    const RecoveryReplicaAdmission admission = coordinator->admit(folders.local(), {c, d});
    const PersonalRecoveryEngine second(coordinator);
    const PersonalRecoveryPreparedEnrollment renewed = second.prepareEnrollment(admission, inventory(), createdAt + 60);
    const SecretBytes newWords = RecoveryMnemonic::encode(renewed.personalRecoveryRoot().exposedView());
    const fs::path staged = PersonalRecoveryEngine::stagedLocalStorePath(folders.local());

    std::unique_ptr<PersonalRecoveryEnrollmentSession> session;
    // An assertion and not an expectation, since the lines below dereference the session.
    ASSERT_NO_THROW(session = second.resumeEnrollment(renewed, admission, [](const std::string&) {}));
    EXPECT_TRUE(fs::exists(staged / "vault.json"));
    EXPECT_TRUE(session->replicateAndVerify(createdAt + 61).replicationCurrent);
    const SecretBytes shown = session->phraseForSingleDisplay();
    EXPECT_TRUE(shown.equals(newWords));
    // Before the confirmation the earlier vault is still this computer's local one.
    RecordingWriter local;
    // Restoring with the old words proves more than the folder's presence: replication and display
    // have left the earlier vault complete and readable.
    EXPECT_NO_THROW(second.restore(folders.local(), exposedText(oldWords), local));
    // The confirmation also performs the swap, which is why the staged path is gone right
    // afterwards.
    ASSERT_TRUE(session->confirmWriteDown(exposedText(shown)).writeDownConfirmed);

    EXPECT_FALSE(fs::exists(staged));
    for (const fs::path& store : {folders.local(), c, d}) {
        SCOPED_TRACE(store.string());
        RecordingWriter opened;
        EXPECT_NO_THROW(second.restore(store, exposedText(newWords), opened));
        RecordingWriter refused;
        EXPECT_ANY_THROW(second.restore(store, exposedText(oldWords), refused)) << "the old words open a new copy";
        // The refusal has to come before the writer receives anything, so a wrong phrase cannot
        // leave a partial restore.
        EXPECT_FALSE(refused.written);
    }
    // The earlier vault is kept aside and its own folders still open with its words.
    std::vector<fs::path> retired;
    for (const auto& entry : fs::directory_iterator(folders.local().parent_path()))
        if (entry.path().filename().string().starts_with("PersonalRecovery.retired-")) retired.push_back(entry.path());
    // Stops the test unless exactly one folder was set aside, because `retired[0]` is read next.
    ASSERT_EQ(retired.size(), 1u);
    RecordingWriter kept;
    EXPECT_NO_THROW(second.restore(retired[0], exposedText(oldWords), kept));

    // A swap cut short (the staged vault back beside the store's free name) is finished by the
    // next call, and a call with nothing staged does nothing.
    fs::rename(folders.local(), staged);
    // The result is empty here and also in the idle call at the end, so it does not tell the two
    // apart. The checks on the folders show that the vault moved.
    EXPECT_EQ(PersonalRecoveryEngine::promoteStagedLocalStore(folders.local()), std::nullopt);
    EXPECT_TRUE(fs::exists(folders.local() / "vault.json"));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(PersonalRecoveryEngine::promoteStagedLocalStore(folders.local()), std::nullopt);
}

TEST(PersonalRecoveryEnrollment, AFailedReplicationKeepsTheWordsLockedUntilARetrySucceeds) {
    const AdmittedFolders folders;
    const PersonalRecoveryEngine engine(folders.coordinator());
    const PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(folders.admission(), inventory(), createdAt);
    auto session = engine.resumeEnrollment(prepared, folders.admission(), [](const std::string&) {});

    // A file where the second backup folder should be: the coordinator cannot write it.
    fs::remove(folders.replicaB());
    { std::ofstream(folders.replicaB()) << "in the way"; }
    // One backup that cannot be written fails the whole call, even though the other folder is
    // still in place.
    EXPECT_ANY_THROW(session->replicateAndVerify(createdAt));
    EXPECT_EQ(engineRefusal([&] { session->phraseForSingleDisplay(); }), EnrollmentCase::replicationRequired);

    fs::remove(folders.replicaB());
    fs::create_directory(folders.replicaB());
    // The same session is used for the retry, so a failed replication does not force a new
    // enrollment.
    EXPECT_TRUE(session->replicateAndVerify(createdAt + 1).replicationCurrent);
    const auto replicated = RecoveryVaultChain::filesUnder(folders.replicaA());
    session->replicateAndVerify(createdAt + 2);
    // Repeating a replication that is already current must leave the backup's files as they were,
    // even with a later time.
    EXPECT_EQ(RecoveryVaultChain::filesUnder(folders.replicaA()), replicated);
    // The phrase request refused above did not use up the single display.
    EXPECT_EQ(wordsOf(session->phraseForSingleDisplay()).size(), 24u);
}

TEST(PersonalRecoveryEnrollment, WordsOfAnotherRootAndAFailingCommitLeaveTheSessionConfirmable) {
    const AdmittedFolders folders;
    const PersonalRecoveryEngine engine(folders.coordinator());
    const PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(folders.admission(), inventory(), createdAt);
    int attempts = 0;
    auto session = engine.resumeEnrollment(prepared, folders.admission(), [&](const std::string&) {
        // Fails on the first call and succeeds on the second, like a store that is locked for a
        // moment.
        if (++attempts == 1) throw std::runtime_error("the pending store is busy");
    });
    session->replicateAndVerify(createdAt);
    // Confirming before the words were handed out is allowed.
    const SecretBytes right = RecoveryMnemonic::encode(prepared.personalRecoveryRoot().exposedView());
    // The encoder makes this a well-formed phrase for a different root, so its refusal comes from
    // the comparison and not from decoding.
    const SecretBytes other = RecoveryMnemonic::encode(ByteView(Bytes(32, 0x5a)));
    EXPECT_EQ(engineRefusal([&] { session->confirmWriteDown(exposedText(other)); }), EnrollmentCase::writeDownMismatch);
    // Text that is no phrase at all gives the same case as a wrong phrase; no decoding error
    // reaches the caller.
    EXPECT_EQ(engineRefusal([&] { session->confirmWriteDown("not twenty four words"); }), EnrollmentCase::writeDownMismatch);
    // The callback's own exception comes through unchanged, and the session must not count as
    // confirmed, or the next call would be refused.
    EXPECT_EQ(sentenceOf([&] { session->confirmWriteDown(exposedText(right)); }), "the pending store is busy");
    EXPECT_TRUE(session->confirmWriteDown(exposedText(right)).writeDownConfirmed);
    // The two calls came from the correct words, one failing and one succeeding. The mismatches
    // did not reach the callback.
    EXPECT_EQ(attempts, 2);
}

TEST(PersonalRecoveryEnrollment, APreparedEnrollmentIsBoundToTheFoldersItWasMadeFor) {
    const AdmittedFolders folders;
    const AdmittedFolders elsewhere;
    const PersonalRecoveryEngine engine(folders.coordinator());
    const PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(folders.admission(), inventory(), createdAt);
    EXPECT_NO_THROW(engine.validatePreparedEnrollment(prepared, folders.admission()));

    // Other folders on other file systems: the vault does not bind their domains.
    const auto otherCoordinator =
        std::make_shared<const RecoveryReplicaCoordinator>(std::make_shared<TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
            {elsewhere.replicaA(), {elsewhere.replicaA(), RecoveryReplicaDomainKind::volume, "volume|1111-2222", "posix|7|1"}},
            {elsewhere.replicaB(),
             {elsewhere.replicaB(), RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|8|1"}}}));
    const RecoveryReplicaAdmission other = otherCoordinator->admit(elsewhere.local(), {elsewhere.replicaA(), elsewhere.replicaB()});
    // Both entry points must refuse. Checking `resumeEnrollment` as well shows that a caller who
    // skips the separate validation is still stopped.
    for (const bool resume : {false, true}) {
        try {
            if (resume) {
                engine.resumeEnrollment(prepared, other, [](const std::string&) {});
            } else {
                engine.validatePreparedEnrollment(prepared, other);
            }
            // Reached when the call returned normally, which would otherwise let the test pass
            // without checking anything.
            ADD_FAILURE() << "other folders were accepted";
        } catch (const RecoveryReplicaError& error) {
            // This refusal is a replica error and not one of the engine's cases, so a caller has
            // to handle both types.
            EXPECT_EQ(error.kind(), RecoveryReplicaError::Case::descriptorDomainMismatch);
        }
    }
    EXPECT_FALSE(fs::exists(elsewhere.local())) << "nothing is written for folders the vault does not bind";
}

// Two ext4 file systems made by the test in a mount namespace of its own, as two disks a person
// would choose; mounting needs the system administrator's rights.
class TwoRealDisks : public ::testing::Test {
protected:
    // Each missing requirement skips the test instead of failing it. The base folder is made after
    // the first checks, so an early skip leaves nothing behind.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root; the engine's rules are covered over the table resolver";
        if (std::system("command -v mkfs.ext4 >/dev/null") != 0) GTEST_SKIP() << "mkfs.ext4 is missing";
        // The new namespace starts with copies of the existing mounts, which may still pass
        // changes on. Making them private, recursively from "/", keeps the disks mounted below
        // from showing up outside this process.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace can be made here";
        }
        base_ = std::make_unique<testing::TemporaryFolder>("vt-recovery-disks");
        // `set -e` ends the script at the first failing command, so success means that both disks
        // are mounted. The shell is a child in the same mount namespace, and its mounts are
        // therefore visible to the test. The backup folders are made last, on the mounted disks
        // and not beneath them.
        const std::string script = "set -e; cd '" + base_->path().string() +
                                   "'; mkdir first second; truncate -s 8M first.img second.img; "
                                   "mkfs.ext4 -q -F first.img; mkfs.ext4 -q -F second.img; "
                                   "mount -o loop first.img first; mount -o loop second.img second; mkdir first/backup second/backup";
        if (std::system(script.c_str()) != 0) GTEST_SKIP() << "loop devices cannot be mounted here";
        mounted_ = true;
    }
    void TearDown() override {
        // GoogleTest calls `TearDown` after a skipped `SetUp` too, when `base_` may still be null.
        if (!mounted_) return;
        // Unmounting happens here because `base_` is destroyed with the fixture, after `TearDown`,
        // so its path is still there to work on.
        const std::string script = "cd '" + base_->path().string() + "'; umount first second 2>/dev/null";
        [[maybe_unused]] const int ignored = std::system(script.c_str());
    }
    fs::path at(const char* relative) const { return base_->path() / relative; }

    std::unique_ptr<testing::TemporaryFolder> base_;
    bool mounted_ = false;
};

TEST_F(TwoRealDisks, AnEnrollmentOnTwoDisksRestoresFromEitherBackupWithItsWords) {
    // The system's resolver: each folder's failure domain is its file system's UUID.
    const PersonalRecoveryEngine engine;
    // The local store lies in the base folder, outside both mounted disks.
    const fs::path local = at("home/.local/share/VantleRecoveryHelper/Vantle/PersonalRecovery/v1");
    const RecoveryReplicaAdmission admission = engine.replicaCoordinator().admit(local, {at("first/backup"), at("second/backup")});
    // Checks the setup itself: if both folders resolved to one domain, the rest would not show
    // independent backups.
    ASSERT_NE(admission.replicas[0].root.rawDomain, admission.replicas[1].root.rawDomain);

    const PersonalRecoveryPreparedEnrollment prepared = engine.prepareEnrollment(admission, inventory(), createdAt);
    auto session = engine.resumeEnrollment(prepared, admission, [](const std::string&) {});
    EXPECT_TRUE(session->replicateAndVerify(createdAt).replicationCurrent);
    const SecretBytes phrase = session->phraseForSingleDisplay();
    EXPECT_TRUE(session->confirmWriteDown(exposedText(phrase)).writeDownConfirmed);

    // Each backup is restored separately from its own path, so neither can lean on the other.
    for (const char* backup : {"first/backup", "second/backup"}) {
        SCOPED_TRACE(backup);
        RecordingWriter writer;
        const PersonalRecoveryRestoreReceipt receipt = engine.restore(at(backup), exposedText(phrase), writer);
        // Must hold before `written` is dereferenced below.
        ASSERT_TRUE(writer.written);
        EXPECT_EQ(receipt.sourceIds, writer.written->sourceIds);
        EXPECT_EQ(receipt.sourceCount, 4) << "every source of the inventory that carries a value";
    }
    // Both disks are mounted beneath the base folder, so this one search takes in the local store
    // and the two backups.
    EXPECT_EQ(testing::filesHolding(base_->path(), leakTexts(phrase, prepared.personalRecoveryRoot().exposedView())),
              std::vector<fs::path>{});
}

}  // namespace
}  // namespace vantle
