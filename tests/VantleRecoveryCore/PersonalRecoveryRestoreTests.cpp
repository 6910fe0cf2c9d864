/*
 * Runs the personal recovery engine against real store folders on disk and checks both what a
 * restore delivers and how it refuses. A fixture commits a vault chain generation by generation, a
 * test then copies that folder and alters the copy, and the engine is called with the phrase of
 * the chain's root. Progress is read from the recording writer: its preflight count and its
 * written state show how far a restore got before it ended. Refusals are mostly compared as whole
 * sentences, so the wording shown to the person is part of the contract. A second fixture at the
 * end adds two admitted replica folders and covers the restore that also advances the vault by one
 * generation.
 */
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"

#include "VantleRecoveryCore/PersonalRecoveryFixture.h"
#include "VantleRecoveryCore/RecoveryRehearsal.h"
#include "VantleRecoveryCore/RecoveryRestoreAssessment.h"
#include "VantleRecoveryPersistence/RecoveryBackupFolders.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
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
using RestoreCase = PersonalRecoveryError::Case;

// The newest snapshot of a store folder with its last byte flipped: the words still open the
// folder, the snapshot no longer reads back.
void damageNewestSnapshot(const fs::path& folder) {
    // The files are picked by the "3--" prefix of their names, so this works on a folder whose
    // newest generation is 3. On a folder without such a file it changes nothing and reports
    // nothing, and the caller would then see a sound copy.
    for (const auto& entry : fs::directory_iterator(folder / "snapshots")) {
        if (!entry.path().filename().string().starts_with("3--")) continue;
        std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(-1, std::ios::end);
        const char last = static_cast<char>(file.get());
        // Reading the byte moved the position past it, so it is set back to the last byte. A file
        // stream also needs this repositioning between a read and a write.
        file.seekp(-1, std::ios::end);
        // Flipping the lowest bit gives a different byte whatever the old one was, for example
        // 0x41 becomes 0x40. The file keeps its length, so the change can show only in the
        // content.
        file.put(static_cast<char>(last ^ 0x01));
    }
}

// A vault of three generations built from the shared fixture, committed to a store folder, and
// the phrase of its recovery root.
class RestorableVault : public ::testing::Test {
protected:
    // Runs before each test on a folder of its own, so a test may damage the store without
    // touching the next one.
    void SetUp() override {
        RecoveryVaultStore store(storeFolder());
        // Generations go in one by one from 1, each on top of the last. The folder ends with its
        // head at generation 3, and the "3--" file names, the "generation 3" notes and the
        // assessed generation below all depend on that number.
        for (std::size_t g = 1; g <= 3; ++g) store.commit(chain().generation(g), chain().uvr());
    }
    static const RecoveryVaultChain::Chain& chain() { return RecoveryVaultChain::chain(); }
    // Encodes the chain's root secret into its words on each call and returns a separate string,
    // so a test can edit the result freely and still get the right words from the next call.
    static std::string phrase() { return std::string(exposedText(RecoveryMnemonic::encode(chain().secrets.prr.exposedView()))); }
    fs::path storeFolder() const { return temporary_.path() / "store"; }

    // Works out the expected IDs without the engine: it opens the store with the chain's own key
    // and lets the contract validator list the restored records. The order of the snapshot is
    // kept, because the writer's order is compared with it. The folder must already hold a
    // committed vault, since the opened state is used without a test for empty.
    std::vector<std::string> expectedSourceIds() const {
        RecoveryVaultStore store(storeFolder());
        const std::optional<RecoveryVaultStoreState> state = store.open(chain().uvr());
        std::vector<std::string> ids;
        for (const RecoveryVaultRestoredRecord& record : RecoveryVaultContractValidator::restoredRecords(
                 state->latestSnapshotPlaintext.exposedView(), state->latestManifest, chain().uvr())) {
            ids.push_back(record.sourceId);
        }
        return ids;
    }

    testing::TemporaryFolder temporary_{"vt-personal-restore"};
    // Built without a coordinator, which is enough for plain restores and assessments. The tests
    // that advance a vault construct their own engine with one.
    const PersonalRecoveryEngine engine_;
};

TEST_F(RestorableVault, ThePhraseOpensTheVaultAndTheWriterGetsEveryRecordWithAFreshIdentity) {
    // Plays the device that is being replaced. Its key ID serves only for the comparison that
    // shows the restore did not hand out this identity.
    const RecoveryDeviceIdentity oldDevice;
    RecordingWriter writer;
    const PersonalRecoveryRestoreReceipt receipt = engine_.restore(storeFolder(), phrase(), writer);
    // Fatal on purpose: the lines below dereference the written state, which is empty if the
    // writer was never asked to write.
    ASSERT_TRUE(writer.written);
    EXPECT_EQ(writer.preflights, 1);
    EXPECT_EQ(writer.written->sourceIds, expectedSourceIds()) << "the writer gets the records in snapshot order";
    EXPECT_FALSE(writer.written->sourceIds.empty());
    EXPECT_EQ(writer.written->deviceKeyId, receipt.freshDeviceKeyId);
    EXPECT_NE(receipt.freshDeviceKeyId, oldDevice.publicKeyId());
    EXPECT_TRUE(receipt.freshDeviceKeyId.starts_with("devkey_"));

    EXPECT_EQ(receipt.schemaVersion, "vantle.personal-recovery-restore-receipt.v1");
    EXPECT_EQ(receipt.vaultId, RecoveryVaultFixture::vaultId);
    EXPECT_EQ(receipt.sourceManifestDigest, RecoveryVaultStore(storeFolder()).open(chain().uvr())->head.manifestDigest);
    EXPECT_EQ(writer.head,
              (RecoveryKnownVaultHead{RecoveryVaultFixture::vaultId, RecoveryVaultStore(storeFolder()).open(chain().uvr())->head}))
        << "the writer is told the head it restores, to keep as this computer's";
    EXPECT_EQ(receipt.sourceCount, static_cast<std::int64_t>(writer.written->sourceIds.size()));
    // The receipt lists the IDs sorted, while the writer receives them in snapshot order. A sorted
    // copy is compared, so the writer's own list stays as it was delivered.
    std::vector<std::string> sorted = writer.written->sourceIds;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(receipt.sourceIds, sorted);

    // The same folder and words are used a second time. This shows both that a restore does not
    // use up its source and that the device key ID differs from one restore to the next.
    RecordingWriter again;
    EXPECT_NE(engine_.restore(storeFolder(), phrase(), again).freshDeviceKeyId, receipt.freshDeviceKeyId) << "each restore makes its own";
}

// First builds a folder or phrase for each situation, then runs the whole table through the same
// loop. Each altered copy starts from the sound store and gets one change, so the expected
// sentence can be tied to that change alone.
TEST_F(RestorableVault, EveryRefusalComesBeforeTheWriterIsReached) {
    // One word changed: the first replacement that breaks the checksum.
    std::vector<std::string> words = wordsOf(SecretBytes(ByteView(bytesOf(phrase()))));
    std::string changedPhrase;
    // Tries list words in the fourth place until decoding fails. A search is needed because a
    // replacement may happen to satisfy the checksum and decode as a valid phrase of another root.
    // Since each candidate is itself a list word, the refusal is about the checksum and not about
    // an unknown word.
    for (const std::string& candidate : RecoveryMnemonic::wordlist()) {
        std::vector<std::string> changed = words;
        if (candidate == changed[3]) continue;
        changed[3] = candidate;
        try {
            RecoveryMnemonic::decode(joined(changed));
        } catch (const RecoveryMnemonicError&) {
            changedPhrase = joined(changed);
            break;
        }
    }
    ASSERT_FALSE(changedPhrase.empty());

    // A vault of another root in a folder of its own.
    const RecoveryVaultChain::Chain other = RecoveryVaultChain::buildChain(2, RecoveryVaultFixture::replicas());
    // One generation is enough here: the folder must be a sound vault in itself, so that the words
    // are the only thing that does not fit.
    RecoveryVaultStore(temporary_.path() / "other").commit(other.generation(1), other.uvr());

    // A vault rolled back: its descriptor replaced by the one of generation 1.
    fs::copy(storeFolder(), temporary_.path() / "rolled-back", fs::copy_options::recursive);
    // The files of generations 2 and 3 stay in place beside the old descriptor. That contradiction
    // inside the folder is what reveals the rollback, since no known head is passed in.
    RecoveryVaultChain::writeFile(temporary_.path() / "rolled-back" / "vault.json", chain().generation(1).descriptor);

    // A store's layout with no descriptor in it.
    for (const char* folder : {"empty", "empty/snapshots", "empty/manifests"}) {
        // The parent comes first in the list because create_directory makes one level only. The
        // permissions call replaces the mode, so each folder ends as 0700 whatever the umask is.
        fs::create_directory(temporary_.path() / folder);
        fs::permissions(temporary_.path() / folder, fs::perms::owner_all);
    }
    fs::create_directory(temporary_.path() / "bare");
    // A copy whose newest snapshot has one byte changed: the words open it, the snapshot does not.
    const fs::path damaged = temporary_.path() / "damaged";
    fs::copy(storeFolder(), damaged, fs::copy_options::recursive);
    damageNewestSnapshot(damaged);
    // A setup that stopped before its descriptor: generation files alone.
    const fs::path half = temporary_.path() / "half";
    fs::copy(storeFolder(), half, fs::copy_options::recursive);
    // Removing only the descriptor leaves the generation files behind. That is why this copy is
    // expected to be called incomplete, while the folder with the bare layout above is said to
    // hold no backup.
    fs::remove(half / "vault.json");
    // A descriptor with one newline added, as an editor saves it.
    const fs::path newline = temporary_.path() / "newline";
    fs::copy(storeFolder(), newline, fs::copy_options::recursive);
    // The temporary stream is closed at the end of the statement, so the added byte is in the file
    // before any restore reads it.
    std::ofstream(newline / "vault.json", std::ios::app) << "\n";
    // A manifest that no longer parses: one byte made invalid UTF-8.
    const fs::path unparsable = temporary_.path() / "unparsable";
    fs::copy(storeFolder(), unparsable, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(unparsable / "manifests")) {
        // Generation 2 is neither the first nor the newest, so the expected refusal shows that an
        // older manifest of the chain counts too, not only the latest one.
        if (!entry.path().filename().string().starts_with("2--")) continue;
        std::string text = testing::readText(entry.path());
        // Overwrites the byte after the first quote found from offset 2 on. In a text starting
        // {"ab":1 that quote is at offset 4, so the byte at offset 5 changes. The value 0xFF
        // occurs nowhere in valid UTF-8, and the length of the file stays the same.
        text[text.find("\"", 2) + 1] = '\xff';
        std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << text;
    }
    // A drive's root chosen: the backup's folder beside what a drive holds.
    const fs::path drive = temporary_.path() / "drive";
    // Makes the drive's folder and an unrelated folder inside it in one call. The entry beside the
    // backup must not keep the search for backup folders from finding the real one.
    fs::create_directories(drive / "lost+found");
    fs::copy(storeFolder(), drive / "Vantle Backup", fs::copy_options::recursive);
    // A drive that holds an earlier setup's backup (first by name) beside this one's, and one
    // that holds two backups of other words.
    const fs::path twoBackups = temporary_.path() / "two-backups";
    // The copies below create only the last folder of their target path, so the parent has to
    // exist first.
    fs::create_directories(twoBackups);
    // "Backup A" sorts before "Backup B" but belongs to another root. The expected sentence points
    // to B, so the suggestion has to come from trying the words and not from the order of names.
    fs::copy(temporary_.path() / "other", twoBackups / "Backup A", fs::copy_options::recursive);
    fs::copy(storeFolder(), twoBackups / "Backup B", fs::copy_options::recursive);
    const fs::path othersOnly = temporary_.path() / "others-only";
    fs::create_directories(othersOnly);
    for (const char* name : {"Backup A", "Backup B"}) fs::copy(temporary_.path() / "other", othersOnly / name, fs::copy_options::recursive);
    // A refusal of the store names the folder and says what to do.
    auto named = [](const fs::path& folder, const std::string& sentence) {
        // The store's sentence is passed without its final full stop, because the stop is added
        // here together with the advice.
        return "\u201C" + folder.string() + "\u201D: " + sentence + ". Choose the other backup folder.";
    };
    // One refusal to provoke: the folder, the phrase as typed, and the complete sentence expected.
    // The situation only labels a failure.
    struct Row {
        const char* situation;
        fs::path folder;
        std::string phrase;
        std::string sentence;
    };
    // The 23-word phrase is the right one with everything up to and including its first space cut
    // off, so "a b c" would become "b c". What remains are correct words in the correct order, and
    // only their number is wrong.
    const std::vector<Row> rows = {
        {"one word changed", storeFolder(), changedPhrase,
         "One of the 24 words is wrong or out of order. Check each word and its place against your written copy."},
        {"23 words", storeFolder(), phrase().substr(phrase().find(' ') + 1),
         "A v1 recovery phrase must be exactly 24 canonical English words"},
        {"a vault of another root", temporary_.path() / "other", phrase(),
         "These words do not open the backup in \u201C" + (temporary_.path() / "other").string() +
             "\u201D: they are another backup's words, or one of them was written down wrong. Check each word against the 24 words "
             "shown when personal recovery set up this backup."},
        {"a copy whose newest snapshot was changed", damaged, phrase(),
         "The copy in \u201C" + damaged.string() +
             "\u201D is damaged: these words open it, but part of it does not authenticate. Choose the other backup folder."},
        {"a vault rolled back to generation 1", temporary_.path() / "rolled-back", phrase(),
         // In the person's words, not the store's ("behind its authenticated head").
         named(temporary_.path() / "rolled-back",
               "its version of the backup is older than one it should hold: its \u201Cvault.json\u201D is behind the files beside "
               "it, or behind the newest version this computer has seen")},
        {"a store folder without a descriptor", temporary_.path() / "empty", phrase(),
         "\u201C" + (temporary_.path() / "empty").string() +
             "\u201D holds no backup. Choose the folder of one encrypted vault copy that personal recovery wrote: the folder itself, "
             "not the one that holds it."},
        {"a folder with nothing in it", temporary_.path() / "bare", phrase(),
         "\u201C" + (temporary_.path() / "bare").string() +
             "\u201D holds no backup. Choose the folder of one encrypted vault copy that personal recovery wrote: the folder itself, "
             "not the one that holds it."},
        {"no folder at all", temporary_.path() / "missing", phrase(),
         "\u201C" + (temporary_.path() / "missing").string() +
             "\u201D is not there: the drive that holds it may not be connected. Connect it, then restore again."},
        {"a copy whose setup stopped before its descriptor", half, phrase(),
         "The copy in \u201C" + half.string() +
             "\u201D is incomplete: the write that made it stopped part way, so nothing can be restored from it. Choose the other "
             "backup folder."},
        {"a descriptor with a newline added", newline, phrase(),
         "The copy in \u201C" + newline.string() +
             "\u201D is damaged: its \u201Cvault.json\u201D is not as personal recovery wrote it. Choose the other backup folder."},
        {"a manifest that no longer parses", unparsable, phrase(),
         "The copy in \u201C" + unparsable.string() +
             "\u201D is damaged: these words open it, but part of it does not authenticate. Choose the other backup folder."},
        {"a drive's root that holds the backup's folder", drive, phrase(),
         "\u201C" + drive.string() + "\u201D is not a backup's folder, but it holds one: choose \u201C" +
             (drive / "Vantle Backup").string() + "\u201D, then restore again."},
        {"a drive that holds an earlier setup's backup first by name", twoBackups, phrase(),
         "\u201C" + twoBackups.string() + "\u201D is not a backup's folder, but it holds 2 of them: choose \u201C" +
             (twoBackups / "Backup B").string() + "\u201D, the newest one these words open, then restore again."},
        {"a drive whose two backups these words do not open", othersOnly, phrase(),
         "\u201C" + othersOnly.string() +
             "\u201D holds 2 backup folders, and these words open none of them: they are another backup's words, or one of them was "
             "written down wrong. Check each word against the 24 words shown when personal recovery set up this backup."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        RecordingWriter writer;
        // A restore that succeeds fails this comparison too, because sentenceOf then returns "<no
        // error>".
        EXPECT_EQ(sentenceOf([&] { engine_.restore(row.folder, row.phrase, writer); }), row.sentence);
        EXPECT_EQ(writer.preflights, 0);
        EXPECT_FALSE(writer.written);
        // The assessment must refuse with the very same sentence as the restore. The time 1 lies
        // inside the accepted range, so it cannot be the cause of the refusal.
        EXPECT_EQ(sentenceOf([&] { engine_.assessRestore(row.folder, row.phrase, 1); }), row.sentence);
    }
}

// Two folders shown and neither usable: each is named and neither is offered as "the other".
TEST_F(RestorableVault, ShownBothFoldersAndRefusedInBothTheSentenceNamesEach) {
    const RecoveryVaultChain::Chain other = RecoveryVaultChain::buildChain(2, RecoveryVaultFixture::replicas());
    const fs::path a = temporary_.path() / "a";
    const fs::path b = temporary_.path() / "b";
    // Both folders get the same sound vault of another root. When the words are the reason in
    // both, the expected answer is one joint sentence about the words that names no folder.
    for (const fs::path& folder : {a, b}) RecoveryVaultStore(folder).commit(other.generation(1), other.uvr());
    RecordingWriter writer;
    EXPECT_EQ(sentenceOf([&] {
                  PersonalRecoveryRestoreChoice choice;
                  // The choice is an output of the restore. It is required by this overload but
                  // not read here, since the call is expected to throw.
                  engine_.restore({a, b}, phrase(), writer, std::nullopt, choice);
              }),
              "These words open neither backup folder: they are another backup's words, or one of them was written down wrong. "
              "Check each word against the 24 words shown when personal recovery set up this backup.");

    fs::create_directory(temporary_.path() / "bare");
    fs::copy(storeFolder(), temporary_.path() / "stray", fs::copy_options::recursive);
    // The copy itself is whole and only has a file added. Paired with the bare folder, it gives
    // two different reasons, so the joint sentence has to carry both.
    std::ofstream(temporary_.path() / "stray" / "README.txt") << "notes";
    const std::string sentence = sentenceOf([&] {
        PersonalRecoveryRestoreChoice choice;
        engine_.restore({temporary_.path() / "bare", temporary_.path() / "stray"}, phrase(), writer, std::nullopt, choice);
    });
    // The bare folder was passed first, so its reason is expected directly after the opening
    // words. The second reason is only searched for somewhere in the text.
    EXPECT_TRUE(sentence.starts_with("Neither backup folder can be used. \u201C" + (temporary_.path() / "bare").string() +
                                     "\u201D holds no backup."))
        << sentence;
    EXPECT_NE(sentence.find("\u201CREADME.txt\u201D, which is not part of the backup"), std::string::npos) << sentence;
    // This advice belongs to the refusal of a single folder. Here both folders have been tried, so
    // it would send the person round in a circle.
    EXPECT_EQ(sentence.find("Choose the other backup folder"), std::string::npos) << sentence;
    EXPECT_EQ(writer.preflights, 0);

    // Both copies damaged (the words open each, its newest snapshot does not read back): each
    // folder is named as damaged, and neither is offered as the way out.
    std::vector<fs::path> damaged;
    for (const char* name : {"damaged-a", "damaged-b"}) {
        damaged.push_back(temporary_.path() / name);
        fs::copy(storeFolder(), damaged.back(), fs::copy_options::recursive);
        damageNewestSnapshot(damaged.back());
    }
    const std::string bothDamaged = sentenceOf([&] {
        PersonalRecoveryRestoreChoice choice;
        engine_.restore({damaged[0], damaged[1]}, phrase(), writer, std::nullopt, choice);
    });
    EXPECT_TRUE(bothDamaged.starts_with("Neither backup folder can be used.")) << bothDamaged;
    for (const fs::path& folder : damaged)
        EXPECT_NE(bothDamaged.find("The copy in \u201C" + folder.string() + "\u201D is damaged"), std::string::npos) << bothDamaged;
    EXPECT_EQ(bothDamaged.find("Choose the other backup folder"), std::string::npos) << bothDamaged;
    // The same writer served all three refused calls, so a count of zero covers each of them.
    EXPECT_EQ(writer.preflights, 0);
}

// The words as a person types or pastes them: capitals, runs of spaces, a newline, a tab.
TEST_F(RestorableVault, TheWordsAreTakenInAnyCaseAndWithAnyWhiteSpaceBetweenThem) {
    std::vector<std::string> words = wordsOf(SecretBytes(ByteView(bytesOf(phrase()))));
    std::string capitalised = phrase();
    // Shifts an ASCII lower-case letter to its capital, for example 'c' (99) becomes 'C' (67).
    // This holds because the phrase starts with a lower-case letter.
    capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
    std::string shouted = phrase();
    // Only a to z are shifted, and the spaces between the words pass through unchanged.
    for (char& c : shouted) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string spaced;
    // The separators cycle through two spaces, a tab and a newline. The last word has index 23,
    // and 23 % 3 is 2, so the text also ends with a newline.
    for (std::size_t i = 0; i < words.size(); ++i) spaced += words[i] + (i % 3 == 0 ? "  " : i % 3 == 1 ? "\t" : "\n");
    // The last entry swaps the first space for a no-break space, as text copied from a page may
    // contain. It takes two bytes in UTF-8, so splitting on single ASCII white-space bytes would
    // not separate the words there.
    for (const std::string& typed : {capitalised, shouted, spaced, "  " + phrase() + "\n", phrase() + "\r\n",
                                     std::string(phrase()).replace(phrase().find(' '), 1, "\u00A0")}) {
        RecordingWriter writer;
        EXPECT_NO_THROW((void)engine_.restore(storeFolder(), typed, writer)) << typed;
        EXPECT_TRUE(writer.written);
    }
    // Still 24 words of the list, each whole: a word split or joined is refused.
    for (const std::string& typed : {std::string(phrase()).replace(phrase().find(' '), 1, ""), phrase() + " abandon"}) {
        RecordingWriter writer;
        EXPECT_ANY_THROW((void)engine_.restore(storeFolder(), typed, writer));
        EXPECT_FALSE(writer.written);
    }
}

// A copy brought from another computer, its files still the account's there: given to the
// person's user without "-R" (the folder alone), or not at all. The restore names it as a
// matter of access, with the command that gives the person all of it. Run as another user, in a
// child, since permissions do not bind the system administrator.
TEST_F(RestorableVault, ACopyThePersonMayNotReadIsNamedWithTheCommandThatGivesItToThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "making files another account's needs root";
    // The returned record may be overwritten by a later lookup, so the two IDs are copied out at
    // once.
    const passwd* person = ::getpwnam("nobody");
    if (person == nullptr) GTEST_SKIP() << "this system has no user \"nobody\" to play the person";
    const uid_t uid = person->pw_uid;
    const gid_t gid = person->pw_gid;
    // Grants others the right to pass through the temporary folder, though not to list it. Without
    // it the child would be stopped at the parent, and no row would reach the copy it is about.
    fs::permissions(temporary_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path folderOnly = temporary_.path() / "chown without -R";
    const fs::path none = temporary_.path() / "not given";
    const fs::path closed = temporary_.path() / "closed to its owner";
    for (const fs::path& copy : {folderOnly, none, closed}) fs::copy(storeFolder(), copy, fs::copy_options::recursive);
    // Changes the owner of the folder alone, as the command without "-R" does. The person can then
    // open the folder but not what root still owns inside it.
    ASSERT_EQ(::chown(folderOnly.c_str(), uid, gid), 0);
    // The person's own copy, its manifests closed to them: a matter of permissions, not owners.
    for (const auto& entry : fs::recursive_directory_iterator(closed)) ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0);
    // The recursive iterator above yields the entries below the folder but not the folder itself,
    // which therefore needs its own call.
    ASSERT_EQ(::chown(closed.c_str(), uid, gid), 0);
    // Mode 0 shuts out even the owner. Everything in this copy now belongs to the person, so the
    // expected advice is chmod and not chown.
    fs::permissions(closed / "manifests", fs::perms::none);
    // The path stands in single quotes within the expected command. The folder names used here
    // contain spaces, so the command would break apart in a shell without them.
    const auto command = [](const fs::path& folder) { return "\u201Csudo chown -R \"$USER\" '" + folder.string() + "'\u201D"; };
    const auto chmod = [](const fs::path& folder) { return "\u201Cchmod -R u+rwX '" + folder.string() + "'\u201D"; };
    struct Row {
        const char* situation;
        fs::path folder;
        std::string sentence;
    };
    const std::vector<Row> rows = {
        {"the folder given without its contents", folderOnly,
         "Part of the copy in \u201C" + folderOnly.string() +
             "\u201D cannot be read by your user: it still belongs to another account, as on the computer that wrote it. Give your "
             "user all of it with " +
             command(folderOnly) + " in a terminal, then restore again."},
        {"the folder not given", none,
         "\u201C" + none.string() +
             "\u201D cannot be opened by your user: it still belongs to another account, as on the computer that wrote it. Give your "
             "user all of it with " +
             command(none) + " in a terminal, then restore again."},
        {"the person's own copy with a folder closed to them", closed,
         "Part of the copy in \u201C" + closed.string() +
             "\u201D cannot be read by your user: its permissions keep you out. Give your "
             "user all of it with " +
             chmod(closed) + " in a terminal, then restore again."},
    };
    // Each row gets a child of its own, because a process that has given up root cannot take it
    // back. The parent stays root and can start the next one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        int channel[2];
        // After the fork the child works on its own copy of the memory, so its sentence has to
        // travel back through a pipe.
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // This branch always leaves through _exit. The child therefore runs no destructors, which
        // could remove the folders the parent still uses, and does not flush the test runner's
        // buffered output a second time.
        if (child == 0) {
            ::close(channel[0]);
            // The order matters: groups first, then the group ID, and the user ID last, because
            // the first two calls need the privilege that the last one gives up. Setting the real,
            // effective and saved IDs together leaves no way back to root. Exit code 3 marks a
            // failure here.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
            RecordingWriter writer;
            const std::string sentence = sentenceOf([&] { engine_.restore(row.folder, phrase(), writer); });
            // A short write counts as a failure and ends in exit code 4, as does a writer that was
            // reached. A truncated sentence can thus not pass for the full one.
            const bool written = ::write(channel[1], sentence.data(), sentence.size()) == static_cast<ssize_t>(sentence.size());
            ::_exit(written && !writer.written ? 0 : 4);
        }
        ::close(channel[1]);
        std::string sentence;
        char buffer[1024];
        // Reading ends when no write end is left open, which is why the parent closed its own copy
        // just before. Draining the pipe before waiting also means that a long sentence cannot
        // block the child while the parent waits for it.
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) sentence.append(buffer, static_cast<std::size_t>(got));
        ::close(channel[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // On failure the raw status is printed, which holds the exit code in its higher byte: code
        // 3 shows as 768 and code 4 as 1024.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(sentence, row.sentence);
    }
}

// A copy whose recorded files are whole but which the store's open refuses: an entry it does not
// own, or one of its own files with a second name on the drive. The backup check and the restore
// judge it alike, and both name the entry.
TEST_F(RestorableVault, WhatTheStoreRefusesIsNamedByTheCheckAndByTheRestore) {
    // The head of the sound store. The copies are made from that store, so the backup record of
    // each can be measured against this one value.
    const RecoveryVaultHead head = RecoveryVaultStore(storeFolder()).open(chain().uvr())->head;
    const auto plant = [](const fs::path& file) { std::ofstream(file) << "x"; };
    // The name of the store's own file of a kind in a folder ("manifests/3--….json").
    const auto ownFile = [](const fs::path& root, const std::string& kind) {
        for (const auto& entry : fs::directory_iterator(root / kind))
            if (entry.path().filename().string().starts_with("3--")) return kind + "/" + entry.path().filename().string();
        // Reached only when no file of generation 3 is there. The name returned is then a folder,
        // which cannot be hard linked, so the row stops with an error instead of passing by
        // accident.
        return kind;
    };
    struct Row {
        std::string what;
        // Plants the fault and returns the entry it names.
        std::function<std::string(const fs::path&)> plant;
        // Selects which of the two findings and sentences the loop expects, and whether the part
        // with two linked copies runs.
        bool linked = false;
    };
    const auto file = [&](const std::string& entry) {
        // The inner function is stored in the row and called long after this one has returned, so
        // it must hold its own copy of the entry's name.
        return Row{entry, [=](const fs::path& root) {
                       plant(root / entry);
                       return entry;
                   }};
    };
    // A second name beside the folder, as `cp -al`, `rsync --link-dest` or a deduplicating tool
    // leaves it: the bytes are whole, the store will not read them.
    const auto linked = [&](const std::string& kind) {
        // The descriptor is itself a file in the root, while the other two kinds are folders from
        // which one file has to be picked first.
        return Row{"a hard link of " + kind,
                   [=](const fs::path& root) {
                       const std::string entry = kind == "vault.json" ? kind : ownFile(root, kind);
                       // The second name goes next to the copy, for example
                       // "copy-7-vault.json-link" beside "copy-7". Nothing is added inside the
                       // folder, so only the link count of the file can give it away.
                       fs::create_hard_link(root / entry, root.parent_path() / (root.filename().string() + "-" + kind + "-link"));
                       return entry;
                   },
                   true};
    };
    // The entries cover the root and both subfolders, visible and hidden names, and a folder as
    // well as files. Names are given relative to the copy's root, which is the form the findings
    // report.
    const std::vector<Row> rows = {
        file("README.txt"),
        file("snapshots/x.vtvault"),
        file(".directory"),
        file(".DS_Store"),
        file("manifests/.hidden"),
        file("snapshots/.x.tmp"),
        Row{"Photos",
            [](const fs::path& root) {
                fs::create_directory(root / "Photos");
                return std::string("Photos");
            }},
        linked("vault.json"),
        linked("manifests"),
        linked("snapshots"),
    };
    // Counts copies and not rows, since a linked row makes a second one. Each copy thus gets a
    // name not used before.
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path folder = temporary_.path() / ("copy-" + std::to_string(index++));
        fs::copy(storeFolder(), folder, fs::copy_options::recursive);
        // Built by hand without a coordinator. Its raw domain is the same string that the lookup
        // below returns, so the check finds the folder on the expected drive and judges only its
        // contents.
        RecoveryReplicaAdmission admission;
        admission.replicas.push_back(
            {RecoveryReplicaRole::replicaA, RecoveryResolvedReplicaRoot{.canonicalRootPath = folder,
                                                                        .domainKind = RecoveryReplicaDomainKind::volume,
                                                                        .rawDomain = "volume|a",
                                                                        .stableRootIdentifier = "posix|1|1"}});
        const RecoveryBackupFolders record = RecoveryBackupFolders::measure(admission, RecoveryVaultFixture::vaultId, head, 1);
        const auto domain = [](const fs::path&) -> std::optional<std::string> { return "volume|a"; };
        // Establishes that the copy is sound before anything is planted, so the finding further
        // down can only come from the plant.
        ASSERT_EQ(RecoveryBackupCheck::check(record, record.folders[0], domain), RecoveryBackupCopyState::current);
        // A store's own temporary is no stray: neither the check nor the open minds it.
        std::ofstream(folder / "snapshots" / ".vt-txn-00000000-0000-0000-0000-000000000000-x.tmp") << "partial";
        ASSERT_EQ(RecoveryBackupCheck::check(record, record.folders[0], domain), RecoveryBackupCopyState::current);

        const std::string entry = row.plant(folder);
        const RecoveryBackupCheck::Finding finding = RecoveryBackupCheck::inspect(record, record.folders[0], domain);
        RecordingWriter writer;
        const std::string sentence = sentenceOf([&] { engine_.restore(folder, phrase(), writer); });
        if (row.linked) {
            EXPECT_EQ(finding.state, RecoveryBackupCopyState::hardLinked);
            // The whole list is compared, so the check must name this entry and no other.
            EXPECT_EQ(finding.linkedEntries, std::vector<std::string>{entry});
            EXPECT_EQ(sentence, "In \u201C" + folder.string() + "\u201D, \u201C" + entry +
                                    "\u201D has a second name on this drive (a hard link): remove the other name, or copy the folder "
                                    "with \u201Ccp -r\u201D, then restore again.");
        } else {
            EXPECT_EQ(finding.state, RecoveryBackupCopyState::holdsForeignEntries);
            EXPECT_EQ(finding.foreignEntries, std::vector<std::string>{entry});
            EXPECT_EQ(sentence, "\u201C" + folder.string() + "\u201D holds \u201C" + entry +
                                    "\u201D, which is not part of the backup, so the backup in it cannot be opened. Move it out of that "
                                    "folder, then restore again.");
        }
        EXPECT_EQ(writer.preflights, 0);
        // Opens the store directly, without the engine. It shows that the check and the restore
        // agree with the store and are not merely stricter than it.
        EXPECT_THROW((void)RecoveryVaultStore(folder).open(chain().uvr()), RecoveryVaultStoreError) << "the store refuses it too";

        // Shown with a whole copy, the restore takes that one and says which entry stopped the other.
        PersonalRecoveryRestoreChoice choice;
        // A new writer is needed, as the first one is asserted to have stayed untouched. The
        // unusable copy is passed first, so the restore has to get past it to reach the whole one.
        RecordingWriter both;
        (void)engine_.restore({folder, storeFolder()}, phrase(), both, std::nullopt, choice);
        EXPECT_EQ(choice.folder, storeFolder());
        ASSERT_TRUE(choice.note);
        EXPECT_NE(choice.note->find("\u201C" + entry + "\u201D"), std::string::npos) << *choice.note;

        // Both copies linked (a snapshot tool run over each): each is named, by the check and by
        // the restore, and neither is offered as the way out.
        if (!row.linked) continue;
        // The second copy comes from the untouched store, not from the first copy, and gets the
        // same plant after its record has been measured.
        const fs::path twin = temporary_.path() / ("copy-" + std::to_string(index++));
        fs::copy(storeFolder(), twin, fs::copy_options::recursive);
        RecoveryReplicaAdmission twinAdmission = admission;
        twinAdmission.replicas[0].root.canonicalRootPath = twin;
        const RecoveryBackupFolders twinRecord = RecoveryBackupFolders::measure(twinAdmission, RecoveryVaultFixture::vaultId, head, 1);
        row.plant(twin);
        EXPECT_EQ(RecoveryBackupCheck::check(twinRecord, twinRecord.folders[0], domain), RecoveryBackupCopyState::hardLinked);
        RecordingWriter neither;
        const std::string bothLinked = sentenceOf([&] {
            PersonalRecoveryRestoreChoice none;
            engine_.restore({folder, twin}, phrase(), neither, std::nullopt, none);
        });
        EXPECT_TRUE(bothLinked.starts_with("Neither backup folder can be used.")) << bothLinked;
        for (const fs::path& each : {folder, twin})
            EXPECT_NE(bothLinked.find("In \u201C" + each.string() + "\u201D, "), std::string::npos) << bothLinked;
        EXPECT_EQ(bothLinked.find("Choose the other backup folder"), std::string::npos) << bothLinked;
        EXPECT_EQ(neither.preflights, 0);
    }
}

// A folder put back whole at an older generation (or a fork of the chain) opens on its own; only
// the newest head this computer knows shows it is not the vault any more.
TEST_F(RestorableVault, AFolderBehindOrForkedFromTheKnownHeadIsRefusedAndOneOfAnotherVaultIsNotChecked) {
    const fs::path older = temporary_.path() / "older";
    {
        RecoveryVaultStore store(older);
        // Stops at generation 2, which leaves a consistent store that merely lacks the newest
        // generation. Nothing inside the folder can reveal that.
        for (std::size_t g = 1; g <= 2; ++g) store.commit(chain().generation(g), chain().uvr());
    }
    const RecoveryVaultHead newest = RecoveryVaultStore(storeFolder()).open(chain().uvr())->head;
    const RecoveryVaultHead second = RecoveryVaultStore(older).open(chain().uvr())->head;
    // The head a restore of the newest folder told its writer, as the app keeps it afterwards.
    RecordingWriter restored;
    (void)engine_.restore(storeFolder(), phrase(), restored);
    ASSERT_TRUE(restored.head);
    // A folder together with the head this computer remembers, and whether the two together must
    // be refused.
    struct Row {
        const char* name;
        fs::path folder;
        std::optional<RecoveryKnownVaultHead> known;
        bool refused;
    };
    // The folder is compared with the known head only if the vault IDs agree. Generation 2 against
    // a known 3 is refused as behind, and generation 2 against a known 2 with another digest is
    // refused as a fork. Generation 3 against a known 2 passes, because the folder may be newer
    // than what is remembered.
    const std::vector<Row> rows = {
        {"no known head", older, std::nullopt, false},
        {"behind the known head", older, RecoveryKnownVaultHead{RecoveryVaultFixture::vaultId, newest}, true},
        {"forked at the known generation", older,
         RecoveryKnownVaultHead{RecoveryVaultFixture::vaultId, {2, "sha256:" + std::string(64, 'a')}}, true},
        {"behind the head a restore came from", older, restored.head, true},
        {"at the known head", storeFolder(), RecoveryKnownVaultHead{RecoveryVaultFixture::vaultId, newest}, false},
        {"ahead of the known head", storeFolder(), RecoveryKnownVaultHead{RecoveryVaultFixture::vaultId, second}, false},
        {"a head of another vault", older, RecoveryKnownVaultHead{"vault_" + std::string(32, 'b'), newest}, false},
    };
    // Both outcomes run through the same try block: a normal return requires that no refusal was
    // expected, and the catch requires that one was. An error of another type is not caught and
    // fails the test.
    for (const Row& row : rows) {
        RecordingWriter writer;
        try {
            (void)engine_.restore(row.folder, phrase(), writer, row.known);
            EXPECT_FALSE(row.refused) << row.name;
            EXPECT_TRUE(writer.written) << row.name;
        } catch (const RecoveryVaultStoreError& error) {
            EXPECT_TRUE(row.refused) << row.name << ": " << error.what();
            // A fork is reported with the same case as a rollback, so a caller tells them apart
            // neither by type nor by kind.
            EXPECT_EQ(error.kind(), RecoveryVaultStoreError::Case::rollbackDetected) << row.name;
            EXPECT_NE(std::string(error.what()).find(row.folder.string()), std::string::npos) << "names the folder: " << error.what();
            EXPECT_EQ(writer.preflights, 0) << row.name;
        }
    }
}

// A new computer shown both backup copies knows neither head: it takes the higher, and says so
// when they differ or when one of them could not be used.
TEST_F(RestorableVault, ShownBothFoldersTheRestoreTakesTheHigherHeadAndSaysSo) {
    const fs::path older = temporary_.path() / "older";
    const fs::path twin = temporary_.path() / "twin";
    const fs::path empty = temporary_.path() / "empty";
    {
        RecoveryVaultStore behind(older);
        for (std::size_t g = 1; g <= 2; ++g) behind.commit(chain().generation(g), chain().uvr());
        RecoveryVaultStore same(twin);
        for (std::size_t g = 1; g <= 3; ++g) same.commit(chain().generation(g), chain().uvr());
        // Only the folder is made, with no store in it, so it serves below as the copy that cannot
        // be used.
        fs::create_directories(empty);
    }
    const RecoveryVaultHead newest = RecoveryVaultStore(storeFolder()).open(chain().uvr())->head;
    // Both orders must give the same result, which shows that the generation decides here and not
    // the position in the list.
    for (const std::vector<fs::path>& order : {std::vector{older, storeFolder()}, std::vector{storeFolder(), older}}) {
        RecordingWriter writer;
        PersonalRecoveryRestoreChoice choice;
        const PersonalRecoveryRestoreReceipt receipt = engine_.restore(order, phrase(), writer, std::nullopt, choice);
        EXPECT_EQ(choice.folder, storeFolder());
        EXPECT_EQ(choice.head, newest);
        EXPECT_EQ(receipt.sourceManifestDigest, newest.manifestDigest);
        ASSERT_TRUE(choice.note);
        EXPECT_NE(choice.note->find("generation 3"), std::string::npos) << *choice.note;
        // The note has to mention the copy that was not taken along with its generation, so the
        // person learns which backup lags behind.
        EXPECT_NE(choice.note->find(older.string() + "\u201D holds generation 2"), std::string::npos) << *choice.note;
        EXPECT_TRUE(writer.written);
    }
    {
        RecordingWriter writer;
        PersonalRecoveryRestoreChoice choice;
        (void)engine_.restore({twin, storeFolder()}, phrase(), writer, std::nullopt, choice);
        // With equal heads the first folder in the list is taken.
        EXPECT_EQ(choice.folder, twin);
        EXPECT_FALSE(choice.note) << "two whole copies need no word";
    }
    {
        RecordingWriter writer;
        PersonalRecoveryRestoreChoice choice;
        (void)engine_.restore({empty, older}, phrase(), writer, std::nullopt, choice);
        // Generation 2 is good enough when it is the only copy that opens and no newer head is
        // known. The note is then the only sign that another folder was shown.
        EXPECT_EQ(choice.folder, older);
        ASSERT_TRUE(choice.note);
        EXPECT_NE(choice.note->find("passed over"), std::string::npos) << *choice.note;
    }
    {
        // This computer knows the newer head: the older copy is passed over, never restored.
        RecordingWriter writer;
        PersonalRecoveryRestoreChoice choice;
        (void)engine_.restore({older, storeFolder()}, phrase(), writer, RecoveryKnownVaultHead{RecoveryVaultFixture::vaultId, newest},
                              choice);
        EXPECT_EQ(choice.folder, storeFolder());
    }
}

TEST_F(RestorableVault, AWriterThatRefusesStopsTheRestoreWithItsOwnError) {
    // The hook throws from inside the writer's preflight. The engine must let the error through
    // unchanged, neither wrapping it nor going on to the write.
    RecordingWriter preflightRefuses;
    preflightRefuses.beforePreflight = [] { throw std::runtime_error("no room for the restored items"); };
    EXPECT_EQ(sentenceOf([&] { engine_.restore(storeFolder(), phrase(), preflightRefuses); }), "no room for the restored items");
    EXPECT_FALSE(preflightRefuses.written);

    RecordingWriter writeRefuses;
    // This hook runs before the writer records its state, so the error arises in the write step,
    // after a preflight that went well.
    writeRefuses.beforeWrite = [] { throw std::runtime_error("the app refused the restored state"); };
    EXPECT_EQ(sentenceOf([&] { engine_.restore(storeFolder(), phrase(), writeRefuses); }), "the app refused the restored state");
}

TEST(PersonalRecoveryRestore, AVaultWithoutRestorableValuesIsAnEmptyRestore) {
    testing::TemporaryFolder temporary("vt-personal-restore");
    const RecoveryVaultFirstGenerationSecrets secrets = RecoveryVaultFixture::firstSecrets(7);
    std::vector<RecoveryVaultInventoryInput> valueless;
    // The single item is one the snapshot carries no restorable value for. The vault opens
    // normally with its words, so the refusal is about having nothing to give back, and it comes
    // before the preflight.
    valueless.push_back(RecoveryVaultFixture::item("dynamic:device-identity"));
    const RecoveryVaultFirstGeneration first = RecoveryVaultFixture::buildFirst(secrets, valueless);
    RecoveryVaultStore(temporary.path()).commit(first.package, secrets.uvr.exposedView());
    const std::string phrase(exposedText(RecoveryMnemonic::encode(secrets.prr.exposedView())));
    RecordingWriter writer;
    EXPECT_EQ(engineRefusal([&] { PersonalRecoveryEngine().restore(temporary.path(), phrase, writer); }), RestoreCase::emptyRestore);
    EXPECT_EQ(writer.preflights, 0);
}

// Every entry below a folder with its type, mode, size, times and bytes.
std::map<std::string, std::string> treeSnapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    // A missing root gives an empty map. A folder that is absent before and after compares equal,
    // while one that has gained entries does not.
    if (!fs::exists(root)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        // Looks at the entry itself and does not follow a symbolic link, so a changed link shows
        // as a change.
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        // The inode number exposes a file that was replaced by an identical one. The access time
        // is left out, because merely reading a file may alter it. Seconds and nanoseconds are
        // joined without padding, so 5 s and 7 ns give "5.7": good for testing equality, not as a
        // decimal number.
        std::string facts = std::to_string(status.st_mode) + "|" + std::to_string(status.st_size) + "|" +
                            std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + "|" +
                            std::to_string(status.st_ino);
        // The test for a regular file follows links, so links are excluded separately and the
        // bytes of a target are not read through them.
        if (entry.is_regular_file() && !entry.is_symlink()) facts += "|" + testing::readText(entry.path());
        entries[fs::relative(entry.path(), root).string()] = facts;
    }
    return entries;
}

TEST_F(RestorableVault, AnAssessmentProvesTheRestoreAndWritesNothingAnywhere) {
    const testing::ProtectedStateStandIn state;
    const auto homeBefore = treeSnapshot(temporary_.path());
    const auto stateBefore = treeSnapshot(state.root());

    const PersonalRecoveryRestoreAssurance assurance = RecoveryRestoreAssessment::assess(storeFolder(), phrase(), 1700000999);
    EXPECT_EQ(assurance.schemaVersion, "vantle.personal-recovery-restore-assurance.v1");
    EXPECT_EQ(assurance.vaultId, RecoveryVaultFixture::vaultId);
    EXPECT_EQ(assurance.generation, 3);
    EXPECT_EQ(assurance.algorithmProfile, "VTRV1-HKDF-SHA256-AES-256-GCM-HMAC-SHA256");
    EXPECT_EQ(assurance.sourceCount, static_cast<std::int64_t>(expectedSourceIds().size()));
    EXPECT_EQ(assurance.assuredAt, 1700000999);
    EXPECT_TRUE(assurance.restoreAssurance);
    EXPECT_TRUE(assurance.freshDeviceIdentityCreated);

    EXPECT_EQ(treeSnapshot(temporary_.path()), homeBefore);
    EXPECT_EQ(treeSnapshot(state.root()), stateBefore);

    // The time is checked before the store: a missing store would otherwise be the refusal.
    for (const std::int64_t accepted : {std::int64_t{0}, std::int64_t{253402300799}}) {
        // The accepted times run from 0 to 253402300799 with both ends included, and the given
        // value comes back unchanged. The refused values below lie one step outside each end.
        EXPECT_EQ(RecoveryRestoreAssessment::assess(storeFolder(), phrase(), accepted).assuredAt, accepted);
    }
    for (const std::int64_t refused : {std::int64_t{253402300800}, std::int64_t{-1}}) {
        EXPECT_EQ(engineRefusal([&] { RecoveryRestoreAssessment::assess(temporary_.path() / "missing", phrase(), refused); }),
                  RestoreCase::invalidAssuranceTimestamp);
    }
}

TEST(RecoveryRehearsalTests, TheWholeCycleRunsOnSyntheticDataInTheScratchFolderAlone) {
    testing::TemporaryFolder temporary("vt-rehearsal");
    // Neither of the two nested folders exists yet, so the rehearsal has to create the parents as
    // well.
    const fs::path scratch = temporary.path() / "deeper" / "scratch";
    const RecoveryRehearsalOutcome outcome = RecoveryRehearsal::run(scratch);
    EXPECT_EQ(outcome.generation, 1);
    EXPECT_TRUE(outcome.roundTripMatched);
    // Six characters for "vault_" and 32 after it make 38.
    EXPECT_EQ(outcome.syntheticVaultId.size(), 38u);
    EXPECT_TRUE(outcome.syntheticVaultId.starts_with("vault_"));
    // Fatal, because the lines below read elements of the list by position.
    ASSERT_EQ(outcome.sourceIds.size(), 3u);
    EXPECT_EQ(outcome.sourceIds.front(), "dynamic:registry/groups");
    EXPECT_TRUE(std::is_sorted(outcome.sourceIds.begin(), outcome.sourceIds.end()));
    EXPECT_EQ(outcome.restoredSourceIds, (std::vector<std::string>{outcome.sourceIds[0], outcome.restoredSourceIds.at(1)}));
    EXPECT_EQ(outcome.restoredSourceIds.size(), 2u) << "the rotate-only record carries no value";
    // The mask keeps only the permission bits, which must be exactly 0700: full access for the
    // owner and none for anyone else.
    EXPECT_EQ(fs::status(scratch).permissions() & fs::perms::all, fs::perms::owner_all);

    std::vector<std::string> below;
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) below.push_back(fs::relative(entry.path(), scratch).string());
    std::sort(below.begin(), below.end());
    // Sorted, the six paths are the vault folder, manifests, its file, snapshots, its file and
    // vault.json. A folder comes before its own contents because its path is their prefix. This
    // gives the positions 0, 3 and 5 checked below.
    ASSERT_EQ(below.size(), 6u) << "the store's folder, its descriptor, two folders and one file in each";
    EXPECT_EQ(below[0], "vault");
    EXPECT_EQ(below[3], "vault/snapshots");
    EXPECT_EQ(below[5], "vault/vault.json");

    const RecoveryRehearsalOutcome second = RecoveryRehearsal::run(temporary.path() / "second");
    EXPECT_NE(second.syntheticVaultId, outcome.syntheticVaultId);

    // A scratch folder whose vault is another one: the commit refuses and leaves it as it was.
    const auto before = RecoveryVaultChain::filesUnder(scratch / "vault");
    // Each run makes a vault with a new ID, so repeating it in the same scratch folder meets the
    // vault of the first run. The file comparison after it shows that the refused commit left
    // nothing behind.
    EXPECT_ANY_THROW(RecoveryRehearsal::run(scratch));
    EXPECT_EQ(RecoveryVaultChain::filesUnder(scratch / "vault"), before);
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

// A source store whose vault binds the two folders the fixture admits, for a restore that moves
// the vault onto them.
class AdvancingRestore : public ::testing::Test {
protected:
    // The chain is built with the same two disk identifiers the admitted folders resolve to.
    // Without that match the engine would refuse to move the vault onto them.
    AdvancingRestore()
        : chain_(RecoveryVaultChain::buildChain(4, {{RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskA},
                                                    {RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB}})) {
        RecoveryVaultStore store(source());
        // The source ends at generation 5, so an advancing restore must arrive at 6, the number
        // the tests below look for.
        for (std::size_t g = 1; g <= 5; ++g) store.commit(chain_.generation(g), chain_.uvr());
    }
    // Lies in the same temporary tree as the admitted folders but apart from them, so the source
    // and the targets can be examined separately.
    fs::path source() const { return folders_.tree() / "source"; }
    std::string phrase() const { return std::string(exposedText(RecoveryMnemonic::encode(chain_.secrets.prr.exposedView()))); }

    // Declared before the chain and therefore constructed first, so its paths are ready when the
    // constructor opens the source store.
    PersonalRecoveryFixture::AdmittedFolders folders_;
    RecoveryVaultChain::Chain chain_;
};

TEST_F(AdvancingRestore, TheVaultMovesToTheNewFoldersAndGrowsAGenerationBeforeTheWriterIsTold) {
    const auto sourceBefore = RecoveryVaultChain::filesUnder(source());
    const PersonalRecoveryEngine engine(folders_.coordinator());
    PersonalRecoveryFixture::RecordingWriter writer;
    // Looks at the replicas from within the write call. Checking them after the restore would show
    // the same final state but could not prove the order.
    writer.beforeWrite = [&] {
        // By the time the writer writes, both new backups hold the new generation.
        for (const fs::path& replica : {folders_.replicaA(), folders_.replicaB()}) {
            EXPECT_EQ(RecoveryVaultStore(replica).open(chain_.uvr())->head.generation, 6) << replica;
        }
    };
    const PersonalRecoveryAdvancedRestoreReceipt receipt =
        engine.restoreAndAdvance(source(), folders_.admission(), phrase(), writer, 1700001000);
    ASSERT_TRUE(writer.written);
    EXPECT_EQ(receipt.schemaVersion, "vantle.personal-recovery-advanced-restore-receipt.v1");
    EXPECT_EQ(receipt.vaultId, RecoveryVaultFixture::vaultId);
    EXPECT_EQ(receipt.postRestoreGeneration, 6);
    EXPECT_TRUE(receipt.replicationCurrent);
    EXPECT_EQ(receipt.freshDeviceKeyId, writer.written->deviceKeyId);
    EXPECT_EQ(receipt.sourceManifestDigest, RecoveryVaultStore(source()).open(chain_.uvr())->head.manifestDigest);
    // Opens the local store through its folder, not through the engine, so the receipt's
    // generation and digest are compared with what is really on disk.
    const std::optional<RecoveryVaultStoreState> local = RecoveryVaultStore(folders_.local()).open(chain_.uvr());
    EXPECT_EQ(local->head.generation, 6);
    EXPECT_EQ(local->head.manifestDigest, receipt.postRestoreManifestDigest);
    EXPECT_EQ(RecoveryVaultChain::filesUnder(source()), sourceBefore) << "the source store is only read";
}

TEST_F(AdvancingRestore, ASourceThatIsItselfTheNewLocalStoreGrowsInPlace) {
    // The source is admitted as the local store itself, so no separate local copy is made. Here
    // the source is expected to change, unlike in the test before.
    const RecoveryReplicaAdmission inPlace = folders_.coordinator()->admit(source(), {folders_.replicaA(), folders_.replicaB()});
    PersonalRecoveryFixture::RecordingWriter writer;
    const PersonalRecoveryAdvancedRestoreReceipt receipt =
        PersonalRecoveryEngine(folders_.coordinator()).restoreAndAdvance(source(), inPlace, phrase(), writer, 1700001000);
    EXPECT_EQ(receipt.postRestoreGeneration, 6);
    EXPECT_EQ(RecoveryVaultStore(source()).open(chain_.uvr())->head.manifestDigest, receipt.postRestoreManifestDigest);
    EXPECT_TRUE(writer.written);
}

TEST_F(AdvancingRestore, ABadDrawOrForeignFoldersStopItBeforeAnythingIsWritten) {
    for (const auto fault :
         {PersonalRecoveryFixture::ScriptedEntropy::Fault::shortByOne, PersonalRecoveryFixture::ScriptedEntropy::Fault::allZero}) {
        // Draws are counted from 1, so the very first one is spoilt. A new source is made for each
        // pass because the count continues over the lifetime of the object.
        auto entropy = std::make_shared<PersonalRecoveryFixture::ScriptedEntropy>(1, fault);
        const PersonalRecoveryEngine engine(entropy, folders_.coordinator());
        PersonalRecoveryFixture::RecordingWriter writer;
        EXPECT_EQ(
            PersonalRecoveryFixture::engineRefusal([&] { engine.restoreAndAdvance(source(), folders_.admission(), phrase(), writer, 1); }),
            RestoreCase::invalidEntropy);
        // The preflight comes before the first random draw, so it has already happened when the
        // draw is refused. A writer must therefore not take a preflight as a promise that a write
        // will follow.
        EXPECT_EQ(writer.preflights, 1) << "the writer is told of the records first";
        EXPECT_FALSE(writer.written);
        // Admitting the folders does not create the local one, so its absence shows that the
        // engine had not begun to write.
        EXPECT_FALSE(fs::exists(folders_.local()));
        EXPECT_TRUE(fs::is_empty(folders_.replicaA()));
    }

    const PersonalRecoveryFixture::AdmittedFolders elsewhere;
    // The first folder resolves to a disk the vault does not know, while the second keeps one it
    // is bound to. A single domain that differs is thus enough for the refusal.
    const auto coordinator = std::make_shared<const RecoveryReplicaCoordinator>(
        std::make_shared<PersonalRecoveryFixture::TableResolver>(std::map<fs::path, RecoveryResolvedReplicaRoot>{
            {elsewhere.replicaA(), {elsewhere.replicaA(), RecoveryReplicaDomainKind::volume, "volume|3333-4444", "posix|9|1"}},
            {elsewhere.replicaB(),
             {elsewhere.replicaB(), RecoveryReplicaDomainKind::volume, PersonalRecoveryFixture::diskB, "posix|10|1"}}}));
    const PersonalRecoveryEngine engine(coordinator);
    PersonalRecoveryFixture::RecordingWriter writer;
    EXPECT_EQ(PersonalRecoveryFixture::sentenceOf([&] {
                  // Admission itself succeeds, because the two folders are on different disks. The
                  // refusal comes only when the engine compares them with the domains in the
                  // vault's descriptor.
                  engine.restoreAndAdvance(source(), coordinator->admit(elsewhere.local(), {elsewhere.replicaA(), elsewhere.replicaB()}),
                                           phrase(), writer, 1);
              }),
              "The selected replica domains do not match the authenticated vault descriptor");
    // In contrast to the bad draw above, the writer has not even been asked for a preflight: the
    // domains are compared before it is involved.
    EXPECT_EQ(writer.preflights, 0);
    EXPECT_FALSE(fs::exists(elsewhere.local()));
}

}  // namespace
}  // namespace vantle
