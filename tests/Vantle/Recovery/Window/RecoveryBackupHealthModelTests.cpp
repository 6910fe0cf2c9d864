// The backup folders' health as the Recovery window's model reads it, over real folders laid out
// as vault stores and the record an enrollment keeps: a deleted folder shows as missing within one
// check (and its sibling stays whole), a changed file as damaged, an older descriptor as behind, a
// folder whose file system is not there as "not checked since", and an unreadable record as a
// failure rather than as healthy copies.

#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"
#include "VantleRecoveryPersistence/RecoveryReplicaError.h"
#include "VantlePlatform/Process/MainExecutor.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace vantle {
namespace {

constexpr std::int64_t enrolledAt = 1767225600;  // 2026-01-01T00:00:00Z
// Forty days after enrolment, which is 2026-02-10. The gap lets a test tell a date moved by a
// check from one left as the enrolment wrote it.
constexpr std::int64_t checkedAt = enrolledAt + 86400 * 40;
const std::string vaultId = "vault_" + std::string(32, 'a');
// Serves both as the domain recorded for each folder and as the default answer of the domainOf
// port. Equal strings mean the recorded drive is there, so a test simulates another drive by
// changing the answer, without mounting anything.
const std::string thisDisk = "volume|0f0e0d0c-0b0a-0908-0706-050403020100";

// Replaces the whole content but keeps the same file, so its link count does not change. The
// stream closes on return, so the text is on disk before a check reads it.
void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// The digest is the same for every generation. descriptor(1) and descriptor(2) thus differ in the
// generation number alone, which lets a rolled-back descriptor be told from a damaged one.
std::string descriptor(std::int64_t generation) {
    return R"({"vaultId":")" + vaultId + R"(","currentHead":{"generation":)" + std::to_string(generation) +
           R"(,"manifestDigest":"sha256:)" + std::string(64, '1') + R"("}})";
}

// A folder holding one store of two generations, as the replica writer leaves it.
void layOutVault(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "manifests");
    std::filesystem::create_directories(root / "snapshots");
    // The head names generation 2, the newest of the two manifest and snapshot pairs below. The
    // fixture records the same head, so an untouched copy reads as current.
    write(root / "vault.json", descriptor(2));
    // File names have the form generation, two dashes, 64 hex digits. The digits are fixed
    // letters, so tests can name a file without computing a digest.
    write(root / "manifests" / "1--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.json", "{\"generation\":1}");
    write(root / "manifests" / "2--bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.json", "{\"generation\":2}");
    write(root / "snapshots" / "1--cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc.vtvault",
          "VTVAULT1 first sealed snapshot");
    write(root / "snapshots" / "2--dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd.vtvault",
          "VTVAULT1 second sealed snapshot");
}

// Two vault folders, the record measured from them and the ports that serve both to the model. The
// ports capture this object by pointer, so a Fixture must outlive each model made from it. "disk"
// is declared first because the two paths are built from it.
struct Fixture {
    testing::TemporaryFolder disk{"vt-f09-backups"};
    std::filesystem::path first;
    std::filesystem::path second;
    // Plays the stored record: load hands it out and save replaces it. Tests read it after a check
    // to see which dates were kept, and reset it to stand for a computer without a setup.
    std::optional<RecoveryBackupFolders> stored;
    bool loadFails = false;
    std::optional<std::int64_t> restoredAt;
    // One answer for whatever path is asked about. Changing it moves both folders to another drive
    // as far as the model can tell, not just the first.
    std::string domainOfAncestors = thisDisk;

    // The twin-link case below finds the second folder by its default name, "Backup B", so the two
    // have to change together.
    explicit Fixture(const std::filesystem::path& firstUnder = "Backup A", const std::filesystem::path& secondUnder = "Backup B")
        : first(disk.path() / firstUnder), second(disk.path() / secondUnder) {
        layOutVault(first);
        layOutVault(second);
        RecoveryReplicaAdmission admission;
        // The order fixes the rows: index 0 is "first" as replica A, index 1 is "second" as
        // replica B.
        for (const auto& [role, path] :
             {std::pair{RecoveryReplicaRole::replicaA, first}, std::pair{RecoveryReplicaRole::replicaB, second}}) {
            admission.replicas.push_back(
                {role, RecoveryResolvedReplicaRoot{.canonicalRootPath = path,
                                                   .domainKind = RecoveryReplicaDomainKind::volume,
                                                   .rawDomain = thisDisk,
                                                   .stableRootIdentifier = "posix|1|" + path.filename().string()}});
        }
        // Measured after both folders are laid out, so whatever a test does to them later is a
        // difference from this record. The head's generation and digest must match descriptor(2),
        // or an untouched copy would not read as current.
        stored = RecoveryBackupFolders::measure(admission, vaultId, RecoveryVaultHead{2, "sha256:" + std::string(64, '1')}, enrolledAt);
    }

    RecoveryBackupHealthModel::Ports ports() {
        // Each lambda reads the fixture when it is called. A change made after ports() returned,
        // such as setting loadFails, still reaches the next check.
        return {.load = [this]() -> std::optional<RecoveryBackupFolders> {
                    // Throwing stands for a record that exists but cannot be read, and an empty
                    // optional for no record at all. The model has to keep the two apart, and this
                    // test comes first so that it wins even when nothing is stored.
                    if (loadFails) throw std::runtime_error("record does not decode");
                    return stored;
                },
                .save = [this](const RecoveryBackupFolders& record) { stored = record; },
                .domainOf = [this](const std::filesystem::path&) -> std::optional<std::string> { return domainOfAncestors; },
                .now = [] { return checkedAt; },
                .restoredAt = [this] { return restoredAt; }};
    }

    // The model after one check, its worker's result applied on this thread's run loop.
    std::shared_ptr<RecoveryBackupHealthModel> checked() {
        auto executor = std::make_shared<RunLoopExecutor>();
        auto model = RecoveryBackupHealthModel::make(ports(), executor);
        // The completion callback stops the loop that run() is waiting in, so checked() returns
        // only after the result has been applied. A check that never called back would leave the
        // test waiting.
        model->check([executor] { executor->stop(); });
        executor->run();
        return model;
    }
};

TEST(RecoveryBackupHealthModel, RecordsEveryVaultFileOfBothFoldersAndReadsBothWhole) {
    Fixture fixture;
    ASSERT_EQ(fixture.stored->folders.size(), 2u);
    EXPECT_EQ(fixture.stored->folders[0].role, "replica-a");
    EXPECT_EQ(fixture.stored->folders[0].files.size(), 5u);  // vault.json, two manifests, two snapshots
    // Encodes the record, parses it and decodes it again. Equality shows that no field is lost
    // between what an enrolment writes and what a later check loads.
    const Bytes canonical = DocumentFields::canonicalData(*fixture.stored);
    EXPECT_EQ(RecoveryBackupFolders::decode(nlohmann::json::parse(canonical.begin(), canonical.end())), *fixture.stored);

    const auto model = fixture.checked();
    ASSERT_EQ(model->rows().size(), 2u);
    for (const RecoveryBackupHealthRow& row : model->rows()) {
        EXPECT_EQ(row.state, RecoveryBackupCopyState::current) << row.path;
        EXPECT_FALSE(row.needsAttention());
        EXPECT_EQ(row.lastCheckedAt, checkedAt);
    }
    // This path is short enough to be shown uncut; the shortening of long ones is tested further
    // down.
    EXPECT_EQ(model->rows()[0].folderName, fixture.first.string());
    EXPECT_EQ(fixture.stored->folders[1].lastCheckedAt, checkedAt);  // the check's date is kept
}

TEST(RecoveryBackupHealthModel, DeletedFolderShowsMissingWithinOneCheckAndNamesTheFolder) {
    Fixture fixture;
    // The domain still answers as the recorded drive. An absent folder on a present drive is
    // missing; were the drive away too, it would be "not connected".
    std::filesystem::remove_all(fixture.first);
    const auto model = fixture.checked();
    ASSERT_EQ(model->rows().size(), 2u);
    const RecoveryBackupHealthRow& gone = model->rows()[0];
    EXPECT_EQ(gone.state, RecoveryBackupCopyState::missing);
    EXPECT_TRUE(gone.needsAttention());
    // The escapes are the UTF-8 bytes of the curly quotation marks. A hex escape takes in every
    // hex digit after it, so a letter from a to f right behind one would be swallowed; here a
    // space follows.
    EXPECT_NE(gone.sentence.find("\xE2\x80\x9C" + fixture.first.string() + "\xE2\x80\x9D is missing"), std::string::npos) << gone.sentence;
    EXPECT_NE(gone.sentence.find("set up personal recovery again"), std::string::npos) << gone.sentence;
    EXPECT_EQ(model->rows()[1].state, RecoveryBackupCopyState::current);
}

TEST(RecoveryBackupHealthModel, EachChangeToACopyGivesItsState) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
        RecoveryBackupCopyState expected;
    };
    // The state depends on which file is touched, not only on how. A recorded manifest that is
    // gone makes the copy damaged, while a missing vault.json makes it incomplete, and an older
    // but well-formed vault.json makes it behind.
    const std::vector<Case> cases = {
        {"a snapshot rewritten",
         [](const std::filesystem::path& root) {
             // Same name, other bytes: the file is still where the record expects it, so only its
             // content gives the change away.
             write(root / "snapshots" / "2--dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd.vtvault", "VTVAULT1 other");
         },
         RecoveryBackupCopyState::damaged},
        {"a manifest removed",
         [](const std::filesystem::path& root) {
             std::filesystem::remove(root / "manifests" / "1--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.json");
         },
         RecoveryBackupCopyState::damaged},
        {"a snapshot replaced by a link to an equal file",
         [](const std::filesystem::path& root) {
             // The link leads to the very same bytes, so reading through it would find nothing
             // wrong. The moved file also stays in the root as an entry the store does not own,
             // yet the expected state is damaged: damage outranks a foreign entry.
             std::filesystem::rename(root / "snapshots" / "2--dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd.vtvault",
                                     root / "elsewhere");
             std::filesystem::create_symlink(
                 root / "elsewhere", root / "snapshots" / "2--dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd.vtvault");
         },
         RecoveryBackupCopyState::damaged},
        {"the descriptor of another vault", [](const std::filesystem::path& root) { write(root / "vault.json", "{\"vaultId\":\"x\"}"); },
         RecoveryBackupCopyState::damaged},
        {"the descriptor rolled back to generation 1", [](const std::filesystem::path& root) { write(root / "vault.json", descriptor(1)); },
         RecoveryBackupCopyState::behind},
        {"the descriptor removed", [](const std::filesystem::path& root) { std::filesystem::remove(root / "vault.json"); },
         RecoveryBackupCopyState::incomplete},
        {"the descriptor given a second name",
         [](const std::filesystem::path& root) { std::filesystem::create_hard_link(root / "vault.json", root.parent_path() / "linked"); },
         RecoveryBackupCopyState::hardLinked},
        {"the folder replaced by a link to its twin",
         [](const std::filesystem::path& root) {
             // The link leads to a whole copy of the same vault. Following it would count one
             // folder as two backups, so a linked root has to read as missing.
             std::filesystem::remove_all(root);
             std::filesystem::create_directory_symlink(root.parent_path() / "Backup B", root);
         },
         RecoveryBackupCopyState::missing},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, since the changes are destructive. The change comes after
        // the record was measured and before the check.
        Fixture fixture;
        c.change(fixture.first);
        const auto model = fixture.checked();
        ASSERT_EQ(model->rows().size(), 2u) << c.what;
        EXPECT_EQ(model->rows()[0].state, c.expected) << c.what << ": " << model->rows()[0].sentence;
        EXPECT_EQ(model->rows()[1].state, RecoveryBackupCopyState::current) << c.what;
    }
}

// What would stop a restore of a copy is not "whole": a stray entry is named, with what to do,
// and a generation file the record does not know makes the copy damaged.
TEST(RecoveryBackupHealthModel, ACopyHoldingWhatTheStoreDoesNotOwnNeedsAttentionAndNamesIt) {
    Fixture fixture;
    // Two strays, one in the root and one in a subfolder, show that the search goes below the top
    // level.
    write(fixture.first / ".directory", "[Desktop Entry]");
    write(fixture.first / "snapshots" / "notes.txt", "mine");
    // The name has the form of a real manifest, for generation 3, while the record ends at 2. That
    // puts it among the store's own files, so it reads as damage and not as a stray to be moved
    // out.
    write(fixture.second / "manifests" / ("3--" + std::string(64, 'e') + ".json"), "{}");
    const auto model = fixture.checked();
    ASSERT_EQ(model->rows().size(), 2u);
    const RecoveryBackupHealthRow& stray = model->rows()[0];
    EXPECT_EQ(stray.state, RecoveryBackupCopyState::holdsForeignEntries);
    EXPECT_TRUE(stray.needsAttention());
    const std::string name = "\xE2\x80\x9C" + fixture.first.string() + "\xE2\x80\x9D";
    // Strays are named by their path inside the copy, so the one in the subfolder keeps its
    // "snapshots/" prefix. The whole sentence is compared, which also fixes the order of the two
    // names.
    EXPECT_EQ(stray.sentence, "The copy in " + name +
                                  " cannot be restored while it holds \u201C.directory\u201D and \u201Csnapshots/notes.txt\u201D, "
                                  "which are not part of the backup. Move them out of " +
                                  name + "; the copy is then whole.");
    EXPECT_EQ(model->rows()[1].state, RecoveryBackupCopyState::damaged) << model->rows()[1].sentence;
}

// Each sentence a row can show says what is true of the copy and one thing to do, in the words a
// person reads; a drive's own folder at the recorded path on another drive is not the copy.
TEST(RecoveryBackupHealthModel, EachSentenceSaysWhatIsTrueAndWhatToDo) {
    // "change" takes the whole fixture because some cases alter the drive's answer rather than a
    // file. "sentence" is a function because the folder's path is known only once the fixture has
    // made its temporary folder.
    struct Case {
        const char* what;
        std::function<void(Fixture&)> change;
        RecoveryBackupCopyState state;
        std::function<std::string(const Fixture&)> sentence;
    };
    const auto named = [](const Fixture& fixture) { return "\u201C" + fixture.first.string() + "\u201D"; };
    // Relative to the copy's root, as the sentence shows it. It has to spell the name that
    // layOutVault gives the second snapshot.
    const std::string snapshot = "snapshots/2--" + std::string(64, 'd') + ".vtvault";
    const std::vector<Case> cases = {
        {"a setup that stopped before its descriptor (the drive connected)",
         [](Fixture& fixture) { std::filesystem::remove(fixture.first / "vault.json"); }, RecoveryBackupCopyState::incomplete,
         [&](const Fixture& fixture) {
             return "The copy in " + named(fixture) +
                    " is incomplete: the folder is there, but the backup's \u201Cvault.json\u201D is not. Set up personal recovery "
                    "again to write two new copies.";
         }},
        {"a snapshot with a second name (a hard link)",
         [&](Fixture& fixture) { std::filesystem::create_hard_link(fixture.first / snapshot, fixture.disk.path() / "dedup"); },
         RecoveryBackupCopyState::hardLinked,
         [&](const Fixture& fixture) {
             return "The copy in " + named(fixture) + " cannot be restored while \u201C" + snapshot +
                    "\u201D has a second name on this drive (a hard link): remove the other name, or copy the folder with "
                    "\u201Ccp -r\u201D and put the copy in its place; the copy is then whole.";
         }},
        {"the folder made again on another drive",
         [](Fixture& fixture) {
             // With the drive changed, an empty folder at the recorded path is not the copy. The
             // case after the next comment changes only the drive and keeps the files, and gets
             // the same state with a milder sentence.
             fixture.domainOfAncestors = "volume|ffffffff-0000-0000-0000-000000000000";
             std::filesystem::remove_all(fixture.first);
             // The folder has to exist again. Without it the same drive answer would give
             // notMounted, which needs no attention.
             std::filesystem::create_directory(fixture.first);
         },
         RecoveryBackupCopyState::onAnotherDrive,
         [&](const Fixture& fixture) {
             return "The folder " + named(fixture) +
                    " is on another drive than the copy written there, so it is not that copy. Connect the backup's drive so that the "
                    "folder is on it again.";
         }},
        // Copied byte for byte onto a new drive at the recorded path ("cp -a"): the restore opens
        // it, so it is not called another copy.
        {"the copy copied unchanged onto another drive at its path",
         [](Fixture& fixture) { fixture.domainOfAncestors = "volume|ffffffff-0000-0000-0000-000000000000"; },
         RecoveryBackupCopyState::onAnotherDrive,
         [&](const Fixture& fixture) {
             return "The folder " + named(fixture) +
                    " is on another drive than the copy written there, but holds that copy's files unchanged: a restore can use it. To "
                    "keep two copies on two drives, connect the backup's drive, or set up personal recovery again with two folders.";
         }},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        c.change(fixture);
        // Calls run() directly, which does the check on this thread and returns the rows, so
        // neither a model nor an executor is needed.
        const RecoveryBackupHealthModel::Result result = RecoveryBackupHealthModel::run(fixture.ports());
        ASSERT_EQ(result.rows.size(), 2u) << c.what;
        // Only the first row is compared: the changed drive answer applies to the second folder
        // too, so that row need not stay current in these cases.
        EXPECT_EQ(result.rows[0].state, c.state) << c.what;
        EXPECT_EQ(result.rows[0].sentence, c.sentence(fixture)) << c.what;
        EXPECT_TRUE(result.rows[0].needsAttention()) << c.what;
    }
}

// The window's headline where no Recovery Phrase is set up: a setup's folders make it say that
// personal recovery is, and whether a copy needs the person; before a check or without a record,
// nothing.
TEST(RecoveryBackupHealthModel, TheHeadlineSaysPersonalRecoveryIsSetUpOnceItsFoldersAreChecked) {
    Fixture fixture;
    // No check is started on these models, so they can do without an executor.
    EXPECT_FALSE(RecoveryBackupHealthModel::make(fixture.ports(), nullptr)->setUpHeadline()) << "before any check";
    EXPECT_FALSE(RecoveryBackupHealthModel::make(fixture.ports(), nullptr)->isSetUpAndWhole()) << "before any check";
    // Every call of checked() builds a new model and checks again, so each expectation sees the
    // folders as they are at that moment.
    EXPECT_EQ(fixture.checked()->setUpHeadline(), "Personal recovery is set up: this computer's items are in 2 backup folders");
    EXPECT_TRUE(fixture.checked()->isSetUpAndWhole());
    // The changes add up from here on. The second folder goes first, which gives "one needs you";
    // the first folder then loses its descriptor, which gives "both need you".
    std::filesystem::remove_all(fixture.second);
    EXPECT_EQ(fixture.checked()->setUpHeadline(),
              "Personal recovery is set up: this computer's items are in 2 backup folders; one needs you");
    EXPECT_FALSE(fixture.checked()->isSetUpAndWhole()) << "a copy needs the person";
    std::filesystem::remove(fixture.first / "vault.json");
    EXPECT_EQ(fixture.checked()->setUpHeadline(),
              "Personal recovery is set up: this computer's items are in 2 backup folders; both need you");
    // Both folders are still in a bad state, but without a record nothing says that they belong to
    // a setup, so there is no headline.
    fixture.stored.reset();
    EXPECT_FALSE(fixture.checked()->setUpHeadline()) << "no setup recorded";
    EXPECT_FALSE(fixture.checked()->isSetUpAndWhole());
}

// After a restore with no setup since, the headline says the computer is restored and is not
// backed up until personal recovery is set up again, with the folders of an earlier setup or
// without any; only after a check.
TEST(RecoveryBackupHealthModel, AfterARestoreTheHeadlineSaysThisComputerIsNotBackedUpUntilSetUpAgain) {
    Fixture fixture;
    // Later than the enrolment by forty days, so the stored record belongs to a setup from before
    // the restore and cannot count as a backup made since.
    fixture.restoredAt = checkedAt;
    // The date comes from the model's own formatter, so the expectation does not depend on how a
    // date is written.
    const std::string restored = "This computer was restored from personal recovery on " + RecoveryBackupHealthModel::dateText(checkedAt) +
                                 ". It is not backed up until personal recovery is set up again on it";
    EXPECT_FALSE(RecoveryBackupHealthModel::make(fixture.ports(), nullptr)->setUpHeadline()) << "before any check";
    EXPECT_EQ(fixture.checked()->setUpHeadline(), restored) << "beside the record of an earlier setup";
    // Both copies are intact here. The restore alone keeps the model from calling the setup whole.
    EXPECT_FALSE(fixture.checked()->isSetUpAndWhole()) << "not backed up since the restore";
    fixture.stored.reset();
    EXPECT_EQ(fixture.checked()->setUpHeadline(), restored) << "without any setup recorded";
}

TEST(RecoveryBackupHealthModel, FolderOnAFileSystemThatIsNotMountedIsNotCheckedSinceItsLastCheck) {
    Fixture fixture;
    // Both changes are needed for this state. The folder gone with the drive present reads as
    // missing, and the folder present on another drive as onAnotherDrive.
    std::filesystem::remove_all(fixture.first);
    fixture.domainOfAncestors = "volume|ffffffff-0000-0000-0000-000000000000";  // what is mounted above it now
    const auto model = fixture.checked();
    const RecoveryBackupHealthRow& away = model->rows()[0];
    EXPECT_EQ(away.state, RecoveryBackupCopyState::notMounted);
    // A drive that is merely unplugged is no reason to call on the person, unlike a folder deleted
    // from a drive that is there.
    EXPECT_FALSE(away.needsAttention());
    // The date is the one measure() was given at enrolment, since this is the first check and it
    // could not reach the folder.
    EXPECT_EQ(away.lastCheckedAt, enrolledAt);
    EXPECT_EQ(away.sentence, "\xE2\x80\x9C" + fixture.first.string() + "\xE2\x80\x9D is not connected: not checked since " +
                                 RecoveryBackupHealthModel::dateText(enrolledAt) + ".");
    EXPECT_EQ(fixture.stored->folders[0].lastCheckedAt, enrolledAt);  // not moved by a check that did not happen
    // The second folder was still there to look at, so its date moves. Dates are kept for each
    // folder, not for the record as a whole.
    EXPECT_EQ(fixture.stored->folders[1].lastCheckedAt, checkedAt);
}

TEST(RecoveryBackupHealthModel, NoRecordGivesNoRowsAndAnUnreadableOneAFailure) {
    Fixture fixture;
    fixture.stored.reset();
    auto model = fixture.checked();
    // Tells "checked and found no setup" from "not checked yet", as the rows are empty in both.
    EXPECT_TRUE(model->hasChecked());
    EXPECT_TRUE(model->rows().empty());
    EXPECT_FALSE(model->failure());

    // The record is still reset at this point, but load throws before it looks at it, so the model
    // sees a failure and not an absent setup.
    fixture.loadFails = true;
    model = fixture.checked();
    EXPECT_TRUE(model->rows().empty());
    EXPECT_EQ(model->failure(), std::string(RecoveryBackupHealthModel::unreadableSentence));
}

TEST(RecoveryBackupHealthModel, RowsNameEachFolderByItsPathSoTwoOfOneNameStayApart) {
    // Two folders with the same last name under different parents. Shown by last name alone, the
    // rows could not be told apart.
    Fixture fixture("drive-one/vantle-backup", "drive-two/vantle-backup");
    std::filesystem::remove_all(fixture.first);
    const auto model = fixture.checked();
    ASSERT_EQ(model->rows().size(), 2u);
    EXPECT_EQ(model->rows()[0].folderName, fixture.first.string());
    EXPECT_EQ(model->rows()[1].folderName, fixture.second.string());
    EXPECT_NE(model->rows()[0].sentence.find("drive-one/vantle-backup\xE2\x80\x9D is missing"), std::string::npos)
        << model->rows()[0].sentence;
    EXPECT_NE(model->rows()[1].sentence.find("drive-two/vantle-backup\xE2\x80\x9D is whole"), std::string::npos)
        << model->rows()[1].sentence;

    // A long path keeps its start and its end, cut in the middle.
    const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e') + "/vantle-backup";
    // The first path ends in 136 characters below the temporary folder: 60, a slash, 60, a slash
    // and the 14 of "vantle-backup" with its separator.
    Fixture far(deep, "Backup B");
    const auto checked = far.checked();
    // A reference into the model's rows. The model is held in "checked" because calling
    // far.checked() inside this expression would let it go at once and leave the reference
    // dangling.
    const std::string& name = checked->rows()[0].folderName;
    // size() counts bytes, and the ellipsis put in the middle takes three bytes in UTF-8, hence
    // the allowance of 3.
    EXPECT_LE(name.size(), elidedFolderPathLimit + 3) << name;
    EXPECT_TRUE(name.starts_with(far.disk.path().string().substr(0, 8))) << name;
    EXPECT_TRUE(name.ends_with("eeee/vantle-backup")) << name;
    EXPECT_NE(name.find("\xE2\x80\xA6"), std::string::npos) << name;
}

// What another user's check finds, run in a child that has become "nobody".
struct CheckedAsNobody {
    RecoveryBackupCopyState state = RecoveryBackupCopyState::current;
    std::string sentence;
};

// Forks, gives up root in the child, checks there and sends the first row back through a pipe. An
// empty result means that the check could not be made or that the child reported a failure.
std::optional<CheckedAsNobody> checkAsNobody(Fixture& fixture) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return std::nullopt;
    // The child works on a copy of the fixture and of this process's memory, so a row it finds
    // reaches the parent only through the pipe.
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(channel[0]);
        // The user id must be given up last, because dropping the groups and changing the group id
        // need the privilege that goes with it. Setting the real, effective and saved ids together
        // leaves none to return to.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            ::_exit(3);
        const RecoveryBackupHealthModel::Result result = RecoveryBackupHealthModel::run(fixture.ports());
        // The untouched second folder must still read as current. This shows that "nobody" can
        // reach the disk at all, so the first row's state comes from the one thing the case
        // closed.
        if (result.rows.size() != 2 || result.rows[1].state != RecoveryBackupCopyState::current) ::_exit(5);
        // The wire form is the state's number, a newline, then the sentence.
        const std::string text = std::to_string(static_cast<int>(result.rows[0].state)) + "\n" + result.rows[0].sentence;
        const bool written = ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file, which comes only because the parent has closed its own writing end.
    // Reading before waitpid keeps the child from blocking on a full pipe while the parent waits
    // for it.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 3 means the change of user failed, 4 an incomplete write and 5 a wrong second
    // row. Each is reported here with the raw wait status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find('\n') == std::string::npos) {
        ADD_FAILURE() << "the check as nobody ended with status " << status;
        return std::nullopt;
    }
    // Splits at the first newline only, so the sentence arrives intact whatever it holds.
    const std::size_t split = text.find('\n');
    return CheckedAsNobody{static_cast<RecoveryBackupCopyState>(std::stoi(text.substr(0, split))), text.substr(split + 1)};
}

TEST(RecoveryBackupHealthModel, AFolderThePersonCanNoLongerReadIsReportedAsUnreadableWithWhatToDo) {
    // Root is needed twice: to become another user, and because the files are owned by the user
    // running the test, who could still read what is closed to others.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to check as another user";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> close;
    };
    const std::vector<Case> cases = {
        {"the folder closed to others",
         [](const std::filesystem::path& root) { std::filesystem::permissions(root, std::filesystem::perms::owner_all); }},
        {"its descriptor closed to others",
         [](const std::filesystem::path& root) {
             std::filesystem::permissions(root / "vault.json", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         }},
        {"its snapshots' folder closed to others",
         [](const std::filesystem::path& root) { std::filesystem::permissions(root / "snapshots", std::filesystem::perms::owner_all); }},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        // Everything else readable by every user, as a drive's folders are.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture.disk.path())) {
            // The starting permissions depend on the umask, so everything is opened first.
            // Directories need 0755 because entering one takes the execute bit.
            std::filesystem::permissions(entry.path(), entry.is_directory() ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
        }
        // Opening a file takes execute permission on each directory above it, so the walk goes
        // from the temporary folder up to the root.
        for (std::filesystem::path at = fixture.disk.path(); at != at.root_path(); at = at.parent_path()) {
            if (::access(at.c_str(), F_OK) == 0 &&
                (std::filesystem::status(at).permissions() & std::filesystem::perms::others_exec) == std::filesystem::perms::none) {
                // Only the test's own folder is changed. A closed directory further up belongs to
                // the system or the person, so the test is skipped rather than altering it.
                if (at == fixture.disk.path())
                    std::filesystem::permissions(at, std::filesystem::perms(0755));
                else
                    GTEST_SKIP() << at << " is closed to other users";
            }
        }
        // Comes after everything has been opened, or the loop above would undo it.
        c.close(fixture.first);
        const std::optional<CheckedAsNobody> checked = checkAsNobody(fixture);
        ASSERT_TRUE(checked) << c.what;
        EXPECT_EQ(checked->state, RecoveryBackupCopyState::unreadable) << c.what << ": " << checked->sentence;
        // The same sentence is expected for all three cases. It names the copy's folder even when
        // the closed part is a file or folder inside it.
        EXPECT_EQ(checked->sentence, "The copy in \xE2\x80\x9C" + fixture.first.string() +
                                         "\xE2\x80\x9D cannot be read: your user may no longer open it. Give your user read access to "
                                         "\xE2\x80\x9C" +
                                         fixture.first.string() +
                                         "\xE2\x80\x9D, or choose it again: set up personal recovery with two folders.")
            << c.what;
        // The child sent back only a state and a sentence, so a row is made here from the state to
        // ask whether it needs attention.
        RecoveryBackupHealthRow row;
        row.state = checked->state;
        EXPECT_TRUE(row.needsAttention());
        // Opened again to its owner, the same folder is whole.
        std::filesystem::permissions(fixture.first, std::filesystem::perms(0755));
        // All three paths are opened each time because the cases share this step, whichever one of
        // them was closed.
        std::filesystem::permissions(fixture.first / "snapshots", std::filesystem::perms(0755));
        std::filesystem::permissions(fixture.first / "vault.json", std::filesystem::perms(0644));
        EXPECT_EQ(RecoveryBackupHealthModel::run(fixture.ports()).rows[0].state, RecoveryBackupCopyState::current) << c.what;
    }
}

}  // namespace
}  // namespace vantle
