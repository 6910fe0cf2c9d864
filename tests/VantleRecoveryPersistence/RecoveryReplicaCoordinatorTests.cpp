/*
 * Tests how two replica folders are admitted, written, read back and reported on, first with
 * resolvers that answer from tables and then on file systems mounted for the purpose. Most write
 * tests follow one path: build a chain of generations bound to two storage domains, commit it to a
 * local store, admit two folders, then have the coordinator copy the store to both. The order of
 * the two domains in the chain has to match the order of the chosen folders, because a copy is
 * refused when they differ. Tests that need root or missing tools skip themselves. The fixtures
 * make new folders for each test, so no state passes between tests.
 */
#include "VantleRecoveryPersistence/RecoveryReplicaCoordinator.h"

#include "VantleRecoveryPersistence/RecoveryReplicaError.h"
#include "VantleRecoveryPersistence/RecoveryVaultChain.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"
#include "VantleRecoveryProtocol/RecoveryStoreLocation.h"
#include "support/GoldenDocument.h"
#include "support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using ReplicaCase = RecoveryReplicaError::Case;
using State = RecoveryReplicaCopyState;

// Runs the call and turns a refusal into a value that a table row can hold. No value comes back
// both when the call returns normally and when it throws some other exception, but the second also
// records a test failure, so the two are not confused.
template <class Call>
std::optional<ReplicaCase> replicaRefusal(Call&& call) {
    try {
        call();
    } catch (const RecoveryReplicaError& error) {
        return error.kind();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return std::nullopt;
    }
    return std::nullopt;
}

// Resolves folders from a table, as the system resolver would for folders on known file systems.
class TableResolver : public RecoveryReplicaIdentityResolving {
public:
    explicit TableResolver(std::map<fs::path, RecoveryResolvedReplicaRoot> roots) : roots_(std::move(roots)) {}
    // Looks the folder up by its exact path, without touching the disk. Two keys may hold a root
    // with the same path, which is how the table stands in for a folder reached through a link.
    RecoveryResolvedReplicaRoot resolve(const fs::path& folder) const override {
        const auto found = roots_.find(folder);
        // A path left out of the table counts as an unsafe folder, so a row can ask for that
        // refusal by naming any unlisted path, such as "/nowhere".
        if (found == roots_.end()) throw RecoveryReplicaError(RecoveryReplicaError::Case::unsafeRoot);
        return found->second;
    }
    // The table's identifier of the folder that is the open one.
    std::optional<std::string> identifierOf(const FolderHandle& folder) const override {
        // Compares files, not paths: each key's entry on disk is matched against the open folder.
        // A handle to a folder that has since been renamed therefore matches no key, unless its
        // new path is in the table too.
        const std::optional<FileStatus> open = folder.status();
        for (const auto& [path, root] : roots_) {
            const std::optional<FileStatus> named = FileStatus::ofEntry(path);
            if (open && named && named->isSameFile(*open)) return root.stableRootIdentifier;
        }
        return std::nullopt;
    }

private:
    std::map<fs::path, RecoveryResolvedReplicaRoot> roots_;
};

// Builds a root of either kind, volume unless the caller says otherwise. The domain and the
// identity are independent, so a row can have two folders share one and differ in the other.
RecoveryResolvedReplicaRoot volumeRoot(const fs::path& path, std::string domain, std::string identity,
                                       RecoveryReplicaDomainKind kind = RecoveryReplicaDomainKind::volume) {
    return {path, kind, std::move(domain), std::move(identity)};
}

// Each domain starts with its kind and a bar. Admission requires that prefix to agree with the
// root's kind, so a share used as a volume would be refused.
const std::string diskA = "volume|0f0e0d0c-0b0a-4908-8706-050403020100";
const std::string diskB = "volume|1a2b-3c4d";
const std::string share = "file-provider|nfs4|backup.example:/export/person";

TEST(RecoveryReplicaAdmissionTests, TheRulesApplyInTheirOrderAndTheFirstThatFailsNamesTheRefusal) {
    // Only a path here: nothing is created at it. The row for a folder that holds the local store
    // works because "/home/person/.local/share" is a leading part of this path.
    const fs::path local = "/home/person/.local/share/VantleRecoveryHelper/Vantle/PersonalRecovery/v1";
    // The entries are picked so that a row breaks the rule it is about. The inner folder, for
    // example, has its own domain and identity although it lies under /media/a/backup, so only the
    // overlap can refuse it. For the length limit, "volume|" is 7 bytes: with 506 letters the
    // domain is 513 bytes and refused, with 505 it is 512 and accepted.
    const std::map<fs::path, RecoveryResolvedReplicaRoot> roots = {
        {"/media/a/backup", volumeRoot("/media/a/backup", diskA, "posix|1|10")},
        {"/media/b/backup", volumeRoot("/media/b/backup", diskB, "posix|2|10")},
        {"/media/b/other", volumeRoot("/media/b/other", diskB, "posix|2|11")},
        {"/media/a/backup/inner", volumeRoot("/media/a/backup/inner", "volume|99999999", "posix|1|12")},
        {"/media/a/link-to-backup", volumeRoot("/media/a/backup", diskA, "posix|1|10")},
        {"/mnt/share", volumeRoot("/mnt/share", share, "posix|40|2", RecoveryReplicaDomainKind::fileProvider)},
        {"/mnt/share2", volumeRoot("/mnt/share2", "file-provider|cifs|//nas/x", "posix|41|2", RecoveryReplicaDomainKind::fileProvider)},
        {"/home/person/.local/share", volumeRoot("/home/person/.local/share", "volume|77777777", "posix|3|1")},
        {"/media/c/odd", volumeRoot("/media/c/odd", "file-provider|x", "posix|5|1")},
        {"/media/d/long", volumeRoot("/media/d/long", "volume|" + std::string(506, 'a'), "posix|6|1")},
        {"/media/e/long", volumeRoot("/media/e/long", "volume|" + std::string(505, 'a'), "posix|7|1")},
    };
    const RecoveryReplicaCoordinator coordinator(std::make_shared<TableResolver>(roots));
    // A row without a refusal is one that must be admitted.
    struct Row {
        const char* situation;
        std::vector<fs::path> chosen;
        std::optional<ReplicaCase> refusal;
    };
    // Several rows break more than one rule and so fix the order of the rules. The same folder
    // twice also shares its domain, yet the duplicate identity is what is reported. The two
    // network mounts have different domain strings and are still refused, as two file-provider
    // roots count as one failure domain.
    const std::vector<Row> rows = {
        {"one folder", {"/media/a/backup"}, ReplicaCase::wrongRootCount},
        {"three folders", {"/media/a/backup", "/media/b/backup", "/mnt/share"}, ReplicaCase::wrongRootCount},
        {"an unsafe first folder wins over the second", {"/nowhere", "/elsewhere"}, ReplicaCase::unsafeRoot},
        {"the same folder twice", {"/media/a/backup", "/media/a/backup"}, ReplicaCase::duplicateRootIdentity},
        {"one folder through a linked parent", {"/media/a/backup", "/media/a/link-to-backup"}, ReplicaCase::duplicateRootIdentity},
        {"a folder inside the other", {"/media/a/backup", "/media/a/backup/inner"}, ReplicaCase::overlappingRoots},
        {"a folder that holds the local store", {"/home/person/.local/share", "/media/b/backup"}, ReplicaCase::overlappingRoots},
        {"two folders on one file system", {"/media/b/backup", "/media/b/other"}, ReplicaCase::duplicateFailureDomain},
        {"two network mounts", {"/mnt/share", "/mnt/share2"}, ReplicaCase::duplicateFailureDomain},
        {"a domain without its kind's prefix", {"/media/a/backup", "/media/c/odd"}, ReplicaCase::unstableRootIdentity},
        {"a domain of 513 bytes", {"/media/a/backup", "/media/d/long"}, ReplicaCase::unstableRootIdentity},
        {"a domain of 512 bytes", {"/media/a/backup", "/media/e/long"}, std::nullopt},
        {"two disks", {"/media/b/backup", "/media/a/backup"}, std::nullopt},
        {"a disk and a network mount", {"/mnt/share", "/media/a/backup"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        if (row.refusal) {
            EXPECT_EQ(replicaRefusal([&] { coordinator.admit(local, row.chosen); }), row.refusal);
            continue;
        }
        // Called without the helper, so an unexpected refusal leaves the test as an exception and
        // fails it.
        const RecoveryReplicaAdmission admission = coordinator.admit(local, row.chosen);
        EXPECT_EQ(admission.localStorePath, local);
        // Stops the test here when the count is wrong, since the lines below index both replicas.
        ASSERT_EQ(admission.replicas.size(), 2u);
        // Roles follow the order of choice, not the paths: in the row for two disks,
        // /media/b/backup comes first and becomes replica A.
        EXPECT_EQ(admission.replicas[0].role, RecoveryReplicaRole::replicaA);
        EXPECT_EQ(admission.replicas[0].root, roots.at(row.chosen[0]));
        EXPECT_EQ(admission.replicas[1].role, RecoveryReplicaRole::replicaB);
        // The domain inputs keep that same order, which matters because the vault's descriptor
        // binds each domain to a position.
        EXPECT_EQ(admission.domainInputs(),
                  (std::vector<RecoveryReplicaDomainInput>{{roots.at(row.chosen[0]).domainKind, roots.at(row.chosen[0]).rawDomain},
                                                           {roots.at(row.chosen[1]).domainKind, roots.at(row.chosen[1]).rawDomain}}));
    }
    // Pins the wording, as people read this sentence when a setup is refused.
    EXPECT_EQ(std::string(RecoveryReplicaError(ReplicaCase::duplicateFailureDomain).what()),
              "Recovery replicas must use independent storage domains");
}

// The document is filled in by hand, without a coordinator, so that only its encoding is under
// test. A change to a field's name, order or format shows up as a difference from the stored
// golden document.
TEST(RecoveryReplicaAdmissionTests, TheHealthDocumentKeepsItsBytes) {
    RecoveryReplicationHealth health;
    health.vaultId = RecoveryVaultFixture::vaultId;
    health.generation = 4;
    health.manifestDigest = "sha256:" + std::string(64, 'c');
    health.localState = State::current;
    health.replicas = {{"replica-a", "hmac-sha256:" + std::string(64, 'a'), "volume", State::current},
                       {"replica-b", "hmac-sha256:" + std::string(64, 'b'), "file-provider", State::stale}};
    // Two copies, because the local store and replica-a are current while replica-b is stale.
    health.authenticatedCurrentCopyCount = 2;
    health.proves = RecoveryReplicationHealth::proofStatement();
    health.checkedAt = 1700000000;
    testing::expectGolden("VantleRecoveryPersistence/RecoveryReplicationHealth", health);
}

TEST(RecoveryReplicaAdmissionTests, TheLocalStoreLivesInTheHelpersDataFolder) {
    const std::optional<fs::path> local = RecoveryStoreLocation::localVaultPath();
    // The path is optional, so this has to hold before it is dereferenced below.
    ASSERT_TRUE(local);
    // Compares only the end of the path, since the home folder in front of it depends on who runs
    // the tests.
    EXPECT_TRUE(local->string().ends_with("/.local/share/VantleRecoveryHelper/Vantle/PersonalRecovery/v1")) << *local;
}

// File systems made by the test in a mount namespace of its own: an ext4 and a vfat image with
// known identities, a tmpfs and a bind mount. Mounting needs the system administrator's rights.
class MountedFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root; the admission rules are covered by the table above";
        // The shell's status is zero only when both tools are found, so one missing tool is enough
        // to skip.
        if (std::system("command -v mkfs.ext4 >/dev/null && command -v mkfs.vfat >/dev/null") != 0) {
            GTEST_SKIP() << "mkfs.ext4 or mkfs.vfat (dosfstools) is missing";
        }
        // Gives the process a mount table of its own, then marks every mount in it private.
        // Without the second step, mounts made below would spread to the rest of the machine
        // wherever the root mount is shared.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace can be made here";
        }
        base_ = std::make_unique<TemporaryFolder>("vt-replica-mounts");
        const fs::path b = base_->path();
        for (const char* folder : {"ext4", "other", "vfat", "tmpfs", "bind"}) fs::create_directory(b / folder);
        // With "set -e" the first command that fails ends the script with a nonzero status, and
        // the test is skipped. The two ext4 images get fixed UUIDs because the tests compare
        // resolved domains with them. The bind mount shows ext4/shared at a second path, which
        // gives one folder two names.
        const std::string script = "set -e; cd '" + b.string() +
                                   "'; truncate -s 8M ext4.img other.img vfat.img; "
                                   "mkfs.ext4 -q -F -U 6b1c2a3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d ext4.img; "
                                   "mkfs.ext4 -q -F -U 0a0b0c0d-1e1f-4a2b-9c3d-4e5f6a7b8c9d other.img; "
                                   "mount -o loop ext4.img ext4; mount -o loop other.img other; mount -t tmpfs tmpfs tmpfs; "
                                   "mkdir ext4/one ext4/two ext4/shared other/one tmpfs/one; mount --bind ext4/shared bind";
        if (std::system(script.c_str()) != 0) GTEST_SKIP() << "loop devices cannot be mounted here";
        mounted_ = true;
        // Not every kernel carries the FAT driver.
        const std::string fat =
            "cd '" + b.string() +
            "' && mkfs.vfat -i 1A2B3C4D vfat.img >/dev/null && mount -o loop vfat.img vfat 2>/dev/null && mkdir vfat/one";
        // Kept apart from the main script so that a kernel without this driver loses just the FAT
        // cases and not the whole fixture. The commands are joined with "&&", so the flag is set
        // only if formatting, mounting and making the folder all worked.
        vfatMounted_ = std::system(fat.c_str()) == 0;
    }
    void TearDown() override {
        // GoogleTest calls this even after SetUp skipped, when base_ may still be null, so the
        // flag has to be looked at before base_ is used.
        if (!mounted_) return;
        // Runs before the fixture's members are destroyed, so the mounts are gone by the time
        // base_ is released. Naming vfat when it was not mounted does no harm: umount reports it,
        // the message is dropped, and the other names are still handled.
        const std::string script = "cd '" + base_->path().string() + "'; umount bind tmpfs vfat other ext4 2>/dev/null";
        [[maybe_unused]] const int ignored = std::system(script.c_str());
    }
    fs::path at(const char* relative) const { return base_->path() / relative; }

    std::unique_ptr<TemporaryFolder> base_;
    bool mounted_ = false;
    bool vfatMounted_ = false;
};

TEST_F(MountedFileSystems, EachFolderResolvesToItsFileSystemAndTheRulesRefuseSharedOnes) {
    const SystemRecoveryReplicaIdentityResolver resolver;
    // The domain is the kind's prefix followed by the UUID given to mkfs in SetUp, so it belongs
    // to the file system and not to the mount point or the loop device.
    EXPECT_EQ(resolver.resolve(at("ext4/one")).rawDomain, "volume|6b1c2a3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(resolver.resolve(at("other/one")).rawDomain, "volume|0a0b0c0d-1e1f-4a2b-9c3d-4e5f6a7b8c9d");
    if (vfatMounted_) {
        // The serial 1A2B3C4D given to mkfs.vfat comes back in lower case with a dash after the
        // fourth digit.
        EXPECT_EQ(resolver.resolve(at("vfat/one")).rawDomain, "volume|1a2b-3c4d");
    } else {
        std::cout << "[ NOTE     ] this kernel has no vfat driver: the FAT volume serial is not checked\n";
    }
    EXPECT_EQ(resolver.resolve(at("ext4/one")).domainKind, RecoveryReplicaDomainKind::volume);
    fs::create_directory_symlink(at("ext4/one"), at("link"));

    // Made without a table, so the folders below are resolved from the real mounts.
    const RecoveryReplicaCoordinator coordinator;
    // Nothing exists at this path. Admission accepts a local store that has not been made yet.
    const fs::path local = at("local/store");
    struct Row {
        const char* situation;
        std::vector<const char*> chosen;
        std::optional<ReplicaCase> refusal;
    };
    // The bind mount separates two rules. Next to ext4/one it is another folder on the same file
    // system, so the domain is the duplicate; next to ext4/shared it is the very same folder, so
    // the identity is. The row with the root of ext4 and a folder inside it breaks the domain rule
    // as well, which shows that the overlap is reported first.
    const std::vector<Row> rows = {
        {"two ext4 file systems", {"ext4/one", "other/one"}, std::nullopt},
        {"two folders of one ext4", {"ext4/one", "ext4/two"}, ReplicaCase::duplicateFailureDomain},
        {"a folder and a bind mount of the same ext4", {"ext4/one", "bind"}, ReplicaCase::duplicateFailureDomain},
        {"a folder and its own bind mount", {"ext4/shared", "bind"}, ReplicaCase::duplicateRootIdentity},
        {"a tmpfs folder", {"tmpfs/one", "other/one"}, ReplicaCase::unstableRootIdentity},
        {"a link chosen as the folder", {"link", "other/one"}, ReplicaCase::unsafeRoot},
        {"a missing folder", {"other/missing", "ext4/one"}, ReplicaCase::unsafeRoot},
        {"the file system's root and a folder in it", {"ext4", "ext4/one"}, ReplicaCase::overlappingRoots},
    };
    std::vector<Row> allRows = rows;
    // Added at run time because it can pass only where the FAT image was mounted.
    if (vfatMounted_) allRows.push_back({"ext4 and vfat", {"ext4/one", "vfat/one"}, std::nullopt});
    for (const Row& row : allRows) {
        SCOPED_TRACE(row.situation);
        const std::vector<fs::path> chosen = {at(row.chosen[0]), at(row.chosen[1])};
        if (row.refusal) {
            EXPECT_EQ(replicaRefusal([&] { coordinator.admit(local, chosen); }), row.refusal);
        } else {
            const RecoveryReplicaAdmission admission = coordinator.admit(local, chosen);
            // The admitted path is the canonical one, with links in it resolved, so later messages
            // may spell a folder differently from what was typed.
            EXPECT_EQ(admission.replicas[1].root.canonicalRootPath, fs::canonical(chosen[1]));
        }
    }
}

// A chosen drive that fills or turns read-only before the setup writes: the refusal names the
// folder and what to do, not the system's "mkdir failed … No space left on device".
TEST_F(MountedFileSystems, AFullOrReadOnlyDriveAtSetupIsNamedWithWhatToDo) {
    // These are the UUIDs that SetUp gave the two ext4 images, in the order the folders are chosen
    // below. With others, the write would be refused for a domain mismatch before it reached the
    // full drive.
    const RecoveryVaultChain::Chain chain =
        RecoveryVaultChain::buildChain(1, {{RecoveryReplicaDomainKind::volume, "volume|6b1c2a3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                                           {RecoveryReplicaDomainKind::volume, "volume|0a0b0c0d-1e1f-4a2b-9c3d-4e5f6a7b8c9d"}});
    const fs::path local = at("local/store");
    RecoveryVaultStore(local).commit(chain.generation(1), chain.uvr());
    const RecoveryReplicaCoordinator coordinator;
    // Admitted while both drives can still be written, so that the trouble first appears during
    // the copy.
    const RecoveryReplicaAdmission admission = coordinator.admit(local, {at("ext4/one"), at("other/one")});
    // Canonical, because the admission stores the canonical path and the refusal quotes that.
    const std::string named = "\"" + fs::canonical(at("other/one")).string() + "\"";
    struct Row {
        const char* situation;
        std::string make;
        std::string sentence;
    };
    // The order of the rows matters: the second deletes the files of the first while the drive can
    // still be written, and only then remounts it read-only. Filling goes in steps of 64k, 1k and
    // single bytes, so that the smaller writes use up what the larger ones could not.
    const std::vector<Row> rows = {
        {"a full drive", "for size in 64k 1k 1; do dd if=/dev/zero of=other/fill-$size bs=$size 2>/dev/null; done; sync",
         "The drive that holds " + named + " is full. Free space on it, then run the setup again."},
        {"a drive that can only be read", "rm -f other/fill-* && mount -o remount,ro other",
         "The drive that holds " + named + " can only be read. Choose a folder on a drive that can be written, then run the setup again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        // The status is not needed: if the drive was not made unusable, the copy below succeeds
        // and is reported as a failure.
        [[maybe_unused]] const int made = std::system(("cd '" + base_->path().string() + "' && " + row.make).c_str());
        try {
            coordinator.replicateCurrent(admission, chain.uvr(), 1);
            ADD_FAILURE() << "a copy was written";
        } catch (const RecoveryReplicaError& error) {
            EXPECT_EQ(error.kind(), ReplicaCase::folderNotWritable);
            EXPECT_EQ(std::string(error.what()), row.sentence);
        }
        // The descriptor must be absent, so the refused folder cannot be taken for a finished
        // copy.
        EXPECT_FALSE(fs::exists(at("other/one/vault.json")));
    }
}

// The sentence of a folder refused for its storage identity, or "" when it resolves.
std::string identityRefusal(const fs::path& folder) {
    try {
        SystemRecoveryReplicaIdentityResolver().resolve(folder);
    } catch (const RecoveryReplicaError& error) {
        // A refusal of another kind is recorded as a failure, but its sentence is still returned,
        // so the caller's own expectations show what was said.
        EXPECT_EQ(error.kind(), ReplicaCase::unstableRootIdentity) << error.what();
        return error.what();
    }
    return "";
}

TEST_F(MountedFileSystems, AFolderWithoutAStableIdentityIsNamedWithWhatToChooseInstead) {
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    using ::testing::StartsWith;
    const std::string chooseADrive = "Choose a folder on a drive formatted with a file system that has a stable identity";

    // A tmpfs folder, chosen through the admission the recovery helper runs and shows.
    std::string shown;
    // If the admission goes through, the string stays empty and the matchers below fail, so no
    // separate failure is needed here.
    try {
        RecoveryReplicaCoordinator().admit(at("local/store"), {at("other/one"), at("tmpfs/one")});
    } catch (const RecoveryReplicaError& error) {
        shown = error.what();
    }
    const std::string quotedTmpfs = "\"" + at("tmpfs/one").string() + "\"";
    EXPECT_THAT(shown, AllOf(StartsWith("A recovery replica root has no stable storage identity: " + quotedTmpfs),
                             HasSubstr("tmpfs, kept in memory"), HasSubstr(chooseADrive)));

    // A folder whose path is longer than a status line keeps its start and its own name.
    const std::string leaf(120, 'x');
    fs::create_directory(at("tmpfs/one") / leaf);
    const std::string longer = identityRefusal(at("tmpfs/one") / leaf);
    const std::string quotedStart = "\"" + base_->path().string();
    // The name is 120 equal letters, so its first 40 are also its last 40. The shortened path has
    // to end with at least that many before the closing quote, while the expectation after it
    // rules out all 120 in a row.
    const std::string quotedEnd = leaf.substr(0, 40) + "\"";
    EXPECT_THAT(longer, AllOf(HasSubstr(quotedStart), HasSubstr("\u2026"), HasSubstr(quotedEnd), HasSubstr(chooseADrive)));
    EXPECT_THAT(longer, ::testing::Not(HasSubstr(leaf)));

    // Without udev's /dev/disk/by-uuid, a person who cannot read the drive itself cannot learn
    // its identity: the sentence says so and what to do. Run as nobody, in a child.
    if (fs::exists("/dev/disk/by-uuid")) {
        std::cout << "[ NOTE     ] udev names drives here: the unreadable-drive sentence is not checked\n";
        return;
    }
    const uid_t nobody = 65534;
    fs::create_directory(at("ext4/nobody"));
    ASSERT_EQ(::chown(at("ext4/nobody").c_str(), nobody, nobody), 0);
    // Lets group and others pass through the temporary folder without listing it. The child runs
    // as another user and could not reach ext4/nobody otherwise.
    fs::permissions(base_->path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // Opened before the fork so that both processes hold it. The child sends its sentence back
    // this way because an expectation that failed in the child would not be counted in the parent.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it neither returns into GoogleTest nor runs
    // the exit handlers it inherited from the parent.
    if (child == 0) {
        ::close(channel[0]);
        // Groups go first and the user last, because a process that has given up root may no
        // longer change its groups. Real, effective and saved ids are all set, which leaves no way
        // back to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(3);
        std::string sentence;
        try {
            SystemRecoveryReplicaIdentityResolver().resolve(at("ext4/nobody"));
        } catch (const std::exception& error) {
            // If the folder resolves after all, the sentence stays empty, the child still exits
            // with 0, and the parent's matcher reports the missing text.
            sentence = error.what();
        }
        const bool written = ::write(channel[1], sentence.data(), sentence.size()) == static_cast<ssize_t>(sentence.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(channel[1]);
    std::string sentence;
    char buffer[512];
    // Reads until end of file, which arrives only once every write end is closed. That is why the
    // parent closes its own before this loop; with it open, the read would wait forever.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) sentence.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    // Waits after the pipe is drained, so the child cannot be stuck writing while the parent waits
    // for it to end.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 3 means that the child could not give up its rights, and 4 that it could not send the
    // whole sentence. In both cases the text is no evidence.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_THAT(sentence,
                AllOf(StartsWith("A recovery replica root has no stable storage identity: the identity of the drive that holds \"" +
                                 at("ext4/nobody").string() + "\""),
                      HasSubstr("/dev/disk/by-uuid does not name it"), HasSubstr("ask an administrator")));
}

// A local store and two replica folders whose domains the vault binds.
class ReplicaWriting : public ::testing::Test {
public:
    // Three generations are built but SetUp commits two. The third is left for the test in which
    // the local store moves ahead of its replicas.
    ReplicaWriting()
        : chain_(RecoveryVaultChain::buildChain(
              3, {{RecoveryReplicaDomainKind::volume, diskA}, {RecoveryReplicaDomainKind::fileProvider, share}})) {}

    // The folders are made for real, since the table's resolver compares them with open handles.
    // The admission is taken once here and used through most of the tests.
    void SetUp() override {
        for (const char* folder : {"a", "b"}) fs::create_directory(temporary_.path() / folder);
        roots_ = {{replicaA(), volumeRoot(replicaA(), diskA, "posix|1|1")},
                  {replicaB(), volumeRoot(replicaB(), share, "posix|2|1", RecoveryReplicaDomainKind::fileProvider)}};
        coordinator_ = std::make_unique<RecoveryReplicaCoordinator>(std::make_shared<TableResolver>(roots_));
        admission_ = coordinator_->admit(local(), {replicaA(), replicaB()});
        RecoveryVaultStore store(local());
        // Committed one after the other, so the local store has a history to copy and not just a
        // head.
        for (std::size_t g = 1; g <= 2; ++g) store.commit(chain_.generation(g), chain_.uvr());
    }
    fs::path local() const { return temporary_.path() / "local"; }
    fs::path replicaA() const { return temporary_.path() / "a"; }
    fs::path replicaB() const { return temporary_.path() / "b"; }
    // Always in the order local, replica-a, replica-b, which is how the expected lists below are
    // written. A report with fewer than two replicas throws here.
    std::vector<State> states(const RecoveryReplicationHealth& health) const {
        return {health.localState, health.replicas.at(0).state, health.replicas.at(1).state};
    }

    // Public, because the rows' functions reach these members through a reference to the fixture,
    // which a derived test class could not do with protected ones.
    TemporaryFolder temporary_;
    RecoveryVaultChain::Chain chain_;
    std::map<fs::path, RecoveryResolvedReplicaRoot> roots_;
    std::unique_ptr<RecoveryReplicaCoordinator> coordinator_;
    RecoveryReplicaAdmission admission_;
};

TEST_F(ReplicaWriting, BothReplicasReadBackByteForByteAndAuthenticate) {
    const RecoveryReplicationHealth health = coordinator_->replicateCurrent(admission_, chain_.uvr(), 1700000500);
    // Compares maps from relative path to bytes, so a missing file, an extra file and a changed
    // byte all show.
    EXPECT_EQ(RecoveryVaultChain::filesUnder(replicaA()), RecoveryVaultChain::filesUnder(local()));
    EXPECT_EQ(RecoveryVaultChain::filesUnder(replicaB()), RecoveryVaultChain::filesUnder(local()));
    EXPECT_EQ(RecoveryVaultStore(replicaB()).open(chain_.uvr())->head.generation, 2);

    // The expected digest and domain identifiers come from the authenticated descriptor of
    // generation 2, not from the report that is being tested.
    const RecoveryVaultDescriptorArtifact descriptor =
        RecoveryVaultContractValidator::authenticatedDescriptor(chain_.generation(2).descriptor, chain_.uvr());
    EXPECT_EQ(health.schemaVersion, "vantle.recovery-replication-health.v2");
    EXPECT_EQ(health.vaultId, RecoveryVaultFixture::vaultId);
    EXPECT_EQ(health.generation, 2);
    EXPECT_EQ(health.manifestDigest, descriptor.currentHead.manifestDigest);
    EXPECT_EQ(states(health), (std::vector<State>{State::current, State::current, State::current}));
    // The local store counts as a copy: one local and two replicas make three.
    EXPECT_EQ(health.authenticatedCurrentCopyCount, 3);
    EXPECT_TRUE(health.replicationCurrent);
    EXPECT_EQ(health.replicas[0].role, "replica-a");
    EXPECT_EQ(health.replicas[0].domainKind, "volume");
    EXPECT_EQ(health.replicas[0].replicaDomainId, descriptor.replicas[0].replicaDomainId);
    EXPECT_EQ(health.replicas[1].role, "replica-b");
    EXPECT_EQ(health.replicas[1].domainKind, "file-provider");
    EXPECT_EQ(health.checkedAt, 1700000500);
    EXPECT_EQ(health.proves, RecoveryReplicationHealth::proofStatement());
    // Goes through encoded text and back, so a field lost or altered on the way breaks the
    // equality.
    EXPECT_EQ(RecoveryReplicationHealth::decode(nlohmann::json::parse(BridgeJSON::encodeString(health.toJSON()))), health);

    // A later look that writes nothing must reach the same findings. The time is the one field
    // expected to differ, so it is evened out before the whole documents are compared.
    RecoveryReplicationHealth again = coordinator_->health(admission_, chain_.uvr(), 1700000600);
    EXPECT_EQ(again.checkedAt, 1700000600);
    again.checkedAt = health.checkedAt;
    EXPECT_EQ(again, health);
}

TEST_F(ReplicaWriting, HealthReportsAChangedAMissingAndAnOlderReplica) {
    struct Row {
        const char* situation;
        std::function<void(ReplicaWriting&)> change;
        std::vector<State> expected;
    };
    // The third row commits generation 3 to the local store and has to stay last: the write after
    // the loop relies on the local store being one generation ahead of both replicas.
    const std::vector<Row> rows = {
        {"one byte of replica-b's snapshot changed",
         [](ReplicaWriting& t) {
             // Directory order is not specified, so this may pick any snapshot. The row expects a
             // change in whichever comes first to make the replica unavailable.
             const fs::path file = fs::directory_iterator(t.replicaB() / "snapshots")->path();
             Bytes bytes = RecoveryVaultChain::filesUnder(t.replicaB()).at("snapshots/" + file.filename().string());
             // Flips a single bit in the middle and keeps the length, so the damage cannot be
             // noticed from the file's size.
             bytes[bytes.size() / 2] ^= 0x01;
             RecoveryVaultChain::writeFile(file, bytes);
         },
         {State::current, State::current, State::unavailable}},
        {"replica-a's folder emptied",
         [](ReplicaWriting& t) {
             fs::remove_all(t.replicaA());
             fs::create_directory(t.replicaA());
         },
         {State::current, State::unavailable, State::current}},
        {"the local store moved on to generation 3",
         [](ReplicaWriting& t) { RecoveryVaultStore(t.local()).commit(t.chain_.generation(3), t.chain_.uvr()); },
         {State::current, State::stale, State::stale}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        // Each row starts from empty replicas. The admission from SetUp still fits folders that
        // were made again, because the table's resolver gives a path the same identity whichever
        // folder is there.
        for (const fs::path& folder : {replicaA(), replicaB()}) {
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
        // Proves that all copies were current before the change, so the states below result from
        // the change alone.
        ASSERT_TRUE(coordinator_->replicateCurrent(admission_, chain_.uvr(), 1).replicationCurrent);
        row.change(*this);
        const RecoveryReplicationHealth health = coordinator_->health(admission_, chain_.uvr(), 2);
        EXPECT_EQ(states(health), row.expected);
        EXPECT_FALSE(health.replicationCurrent);
        // Stale copies do not count: in the third row both replicas are whole but one generation
        // behind, which leaves the local store alone and a count of 1.
        EXPECT_EQ(health.authenticatedCurrentCopyCount, std::count(row.expected.begin(), row.expected.end(), State::current));
    }
    // Writing again appends generation 3 to both replicas.
    EXPECT_TRUE(coordinator_->replicateCurrent(admission_, chain_.uvr(), 3).replicationCurrent);
    EXPECT_EQ(RecoveryVaultChain::filesUnder(replicaB()), RecoveryVaultChain::filesUnder(local()));
}

TEST_F(ReplicaWriting, AReplicaWithChangedBytesIsNeverOverwrittenOrCountedCurrent) {
    coordinator_->replicateCurrent(admission_, chain_.uvr(), 1);
    const fs::path file = fs::directory_iterator(replicaA() / "manifests")->path();
    Bytes bytes = RecoveryVaultChain::filesUnder(replicaA()).at("manifests/" + file.filename().string());
    bytes[10] ^= 0x20;
    RecoveryVaultChain::writeFile(file, bytes);
    // Accepts any exception, so this test fixes that the write is refused and not which error says
    // so.
    EXPECT_ANY_THROW(coordinator_->replicateCurrent(admission_, chain_.uvr(), 2));
    // Reads the file again and expects the altered bytes, so the refused write has not repaired or
    // replaced them.
    EXPECT_EQ(RecoveryVaultChain::filesUnder(replicaA()).at("manifests/" + file.filename().string()), bytes);
}

// A replica folder the store refuses (here its descriptor's name taken by a folder): the refusal
// names the folder and says what to do, and replica-a keeps what it received.
TEST_F(ReplicaWriting, AStoreRefusalOfAReplicaNamesItsFolderAndWhatToDo) {
    // A folder with the descriptor's name cannot be replaced by a file, so the copy to replica-b
    // fails in the store itself and not in the coordinator's rules.
    fs::create_directory(replicaB() / "vault.json");
    try {
        coordinator_->replicateCurrent(admission_, chain_.uvr(), 2);
        ADD_FAILURE() << "a replica that cannot hold the vault was counted";
    } catch (const RecoveryVaultStoreError& error) {
        const std::string sentence = error.what();
        EXPECT_TRUE(sentence.starts_with("\u201C" + replicaB().string() + "\u201D: ")) << sentence;
        EXPECT_TRUE(sentence.ends_with(" run the setup again.") || sentence.ends_with(" run the setup again to resume.")) << sentence;
        // The closing quote is part of the search, so what is ruled out is replica-a quoted as the
        // folder at fault.
        EXPECT_EQ(sentence.find(replicaA().string() + "\u201D"), std::string::npos) << sentence;
        // An error made from the kind alone carries the store's general sentence. The one shown
        // must not contain it, so the coordinator has to put its own words in its place.
        EXPECT_EQ(sentence.find(RecoveryVaultStoreError(error.kind()).what()), std::string::npos) << "the store's own words: " << sentence;
    }
    // Replica-a is written before replica-b, and a failure at the second does not undo the first.
    EXPECT_TRUE(fs::exists(replicaA() / "vault.json"));
}

TEST_F(ReplicaWriting, AVaultIsWrittenOnlyToTheFoldersItsDescriptorBinds) {
    const RecoveryVaultPortableArchive archive = RecoveryVaultStore(local()).portableArchive(chain_.uvr());
    // The unchanged admission has to pass, otherwise the refusals below would prove nothing.
    coordinator_->validate(archive, admission_, chain_.uvr());

    RecoveryReplicaAdmission swapped = admission_;
    // Only the roots change places, so both domains are still ones that the vault knows. It is
    // refused all the same, because a domain is bound to its role.
    std::swap(swapped.replicas[0].root, swapped.replicas[1].root);
    EXPECT_EQ(replicaRefusal([&] { coordinator_->validate(archive, swapped, chain_.uvr()); }), ReplicaCase::descriptorDomainMismatch);

    RecoveryReplicaAdmission elsewhere = admission_;
    elsewhere.replicas[0].root.rawDomain = "volume|ffffffff-0000-4000-8000-000000000000";
    EXPECT_EQ(replicaRefusal([&] { coordinator_->validate(archive, elsewhere, chain_.uvr()); }), ReplicaCase::descriptorDomainMismatch);
    // The same mismatch through the writing call, where it has to be found before the first file
    // is made.
    EXPECT_EQ(replicaRefusal([&] { coordinator_->replicateCurrent(elsewhere, chain_.uvr(), 1); }), ReplicaCase::descriptorDomainMismatch);
    EXPECT_TRUE(fs::is_empty(replicaA())) << "nothing is written for a mismatched admission";
    // An empty archive has no descriptor that could bind a domain, and is refused with the same
    // case instead of an error about its contents.
    EXPECT_EQ(replicaRefusal([&] { coordinator_->validate(RecoveryVaultPortableArchive{}, admission_, chain_.uvr()); }),
              ReplicaCase::descriptorDomainMismatch);
}

// The table's drives, with each folder's identity read from the folder itself as the system's
// resolver reads it: a folder gone is refused, one made again at its path is another folder.
class FolderIdentityResolver : public RecoveryReplicaIdentityResolving {
public:
    explicit FolderIdentityResolver(std::map<fs::path, std::string> domains) : domains_(std::move(domains)) {}
    // Unlike the table's resolver, this one looks at the disk on each call. The lstat does not
    // follow a link in the last part of the path, so a link to a folder is refused, though links
    // higher up are followed.
    RecoveryResolvedReplicaRoot resolve(const fs::path& folder) const override {
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !domains_.contains(folder))
            throw RecoveryReplicaError(ReplicaCase::unsafeRoot);
        RecoveryResolvedReplicaRoot root =
            volumeRoot(folder, domains_.at(folder), recoveryReplicaRootIdentifier(*FileStatus::ofEntry(folder)));
        // The root is already built, so the caller gets the state from before the change. The
        // function is taken out before it runs, so it runs once even if it leads to another
        // resolve of the same folder.
        if (afterResolving && folder == watched) std::exchange(afterResolving, nullptr)();
        return root;
    }

    // Run once, right after the next resolve of `watched` has read the folder and before it
    // answers: what another program does just after a check.
    mutable std::function<void()> afterResolving;
    fs::path watched;

private:
    std::map<fs::path, std::string> domains_;
};

// A chosen folder gone after the choice (its drive unplugged) is never made again at its path:
// the write is refused naming it, and nothing lands on the disk under that path, nor in a
// folder made again there.
TEST_F(ReplicaWriting, AChosenFolderGoneAfterTheChoiceIsRefusedAndNothingIsWrittenInItsPlace) {
    // Both domains are volumes here, so the fixture's own chain, which binds a network share,
    // would not fit. The test therefore builds its own chain and local store.
    const RecoveryReplicaCoordinator coordinator(
        std::make_shared<FolderIdentityResolver>(std::map<fs::path, std::string>{{replicaA(), diskA}, {replicaB(), diskB}}));
    const RecoveryVaultChain::Chain chain =
        RecoveryVaultChain::buildChain(2, {{RecoveryReplicaDomainKind::volume, diskA}, {RecoveryReplicaDomainKind::volume, diskB}});
    const fs::path local = temporary_.path() / "local-two-drives";
    RecoveryVaultStore(local).commit(chain.generation(1), chain.uvr());
    // The last field says whether a folder is expected at replica-b's path afterwards.
    struct Row {
        const char* situation;
        std::function<void()> change;
        bool madeAgain;
    };
    int taken = 0;
    const std::vector<Row> rows = {
        {"the folder gone", [&] { fs::remove_all(replicaB()); }, false},
        {"the folder made again at its path",
         [&] {
             // The chosen folder moves away (kept, so that its inode cannot go to the new one, as
             // a file system may give a freed inode straight back) and another is made at its path.
             fs::rename(replicaB(), temporary_.path() / ("moved-away-" + std::to_string(++taken)));
             fs::create_directory(replicaB());
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        for (const fs::path& folder : {replicaA(), replicaB()}) {
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
        // Admitted anew in each round, because the folders were just made again and have new
        // identities. An earlier admission would be refused before the row's change mattered.
        const RecoveryReplicaAdmission admission = coordinator.admit(local, {replicaA(), replicaB()});
        row.change();
        try {
            coordinator.replicateCurrent(admission, chain.uvr(), 1);
            ADD_FAILURE() << "a copy was written where no chosen folder is";
        } catch (const RecoveryReplicaError& error) {
            EXPECT_EQ(error.kind(), ReplicaCase::chosenFolderChanged);
            EXPECT_EQ(std::string(error.what()), "\"" + replicaB().string() +
                                                     "\" is no longer the folder that was chosen on its drive: the drive may have been "
                                                     "disconnected. Connect it, then run the setup again.");
        }
        // The first row must leave the path empty: the refused write may not have made the folder
        // again.
        EXPECT_EQ(fs::exists(replicaB()), row.madeAgain);
        if (row.madeAgain) {
            EXPECT_TRUE(fs::is_empty(replicaB()));
        }
        // The folder at fault is the second one, so an untouched replica-a shows that both are
        // looked at before any writing begins.
        EXPECT_TRUE(fs::is_empty(replicaA())) << "refused before either copy is written";
    }
    // The store itself never makes a chosen folder, should it go between that check and the write.
    fs::remove_all(replicaB());
    // Given just a path, a store makes its missing root, as the local stores in these tests rely
    // on. Asked to refuse instead, it has to throw and leave the path empty.
    EXPECT_THROW(RecoveryVaultStore(replicaB(), RecoveryVaultStore::MissingRoot::refuse)
                     .installPortableArchive(RecoveryVaultStore(local).portableArchive(chain.uvr()), chain.uvr()),
                 RecoveryVaultStoreError);
    EXPECT_FALSE(fs::exists(replicaB()));
}

// A chosen folder's path made to lead elsewhere after the setup checked it (its parent swapped
// for a link to another folder, or for a plain folder of the same name), or after both copies
// read back: every file goes to the folder that was checked, none to the one now at the path,
// and the setup is refused, as the copy is no longer where the person will look for it.
TEST_F(ReplicaWriting, APathChangedAfterTheCheckGetsNothingAndTheSetupIsRefused) {
    const RecoveryVaultChain::Chain chain =
        RecoveryVaultChain::buildChain(1, {{RecoveryReplicaDomainKind::volume, diskA}, {RecoveryReplicaDomainKind::volume, diskB}});
    const fs::path tree = temporary_.path() / "swaps";
    const fs::path local = tree / "local";
    // The parent is what gets swapped, so the chosen folder itself stays the same folder and just
    // its path comes to mean something else.
    const fs::path parent = tree / "drive";
    const fs::path chosen = parent / "backup";
    const fs::path other = tree / "other";
    fs::create_directories(tree);
    RecoveryVaultStore(local).commit(chain.generation(1), chain.uvr());
    enum class Moment { afterTheCheck, afterTheReadBack };
    struct Row {
        const char* situation;
        Moment moment;
        bool link;
    };
    const std::vector<Row> rows = {
        {"the parent swapped for a link after the check", Moment::afterTheCheck, true},
        {"the parent swapped for a plain folder after the check", Moment::afterTheCheck, false},
        {"the parent swapped for a plain folder after both copies read back", Moment::afterTheReadBack, false},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        // Removing a link does not touch what it leads to, so a parent left as a link by an
        // earlier round goes away cleanly. The folders moved away stay under numbered names, which
        // keeps their inodes from being given to new folders.
        for (const fs::path& folder : {parent, other, replicaB()}) fs::remove_all(folder);
        fs::create_directories(chosen);
        fs::create_directories(other / "backup");
        fs::create_directory(replicaB());
        const fs::path movedAway = tree / ("moved-away-" + std::to_string(++round));
        // Moves the parent with the chosen folder inside it. Afterwards the old path leads to
        // other/backup through the link, or to a new and empty folder of the same name.
        const auto swap = [&] {
            fs::rename(parent, movedAway);
            if (row.link) {
                fs::create_directory_symlink(other, parent);
            } else {
                fs::create_directories(chosen);
            }
        };
        const auto resolver =
            std::make_shared<FolderIdentityResolver>(std::map<fs::path, std::string>{{chosen, diskA}, {replicaB(), diskB}});
        const RecoveryReplicaCoordinator coordinator(resolver);
        // Has to come before the hook is armed: admitting resolves the chosen folder too, and
        // would use up the function that is meant for the write.
        const RecoveryReplicaAdmission admission = coordinator.admit(local, {chosen, replicaB()});
        int descriptorsInstalled = 0;
        if (row.moment == Moment::afterTheCheck) {
            resolver->watched = chosen;
            resolver->afterResolving = swap;
        } else {
            TestHooks::setDurableWriteObserver([&](std::string_view event) {
                // Each replica gets its descriptor by a rename, so the first brings the count to 1
                // and the second to 2, where the swap happens. The local store was committed
                // before the observer was set and is not counted.
                if (event == "renamed vault.json" && ++descriptorsInstalled == 2) swap();
            });
        }
        const std::optional<ReplicaCase> refusal = replicaRefusal([&] { coordinator.replicateCurrent(admission, chain.uvr(), 1); });
        // The observer is shared by the whole process and refers to locals of this round, so it is
        // removed at once. The helper above catches the refusal, so this line is reached in that
        // case too.
        TestHooks::setDurableWriteObserver(nullptr);
        EXPECT_EQ(refusal, ReplicaCase::chosenFolderChanged);
        EXPECT_TRUE(fs::is_empty(other / "backup")) << "a file landed in the folder a link led to";
        // In the row with the link this path leads to other/backup, the folder looked at just
        // before. In the other rows it is the new plain folder.
        EXPECT_TRUE(fs::is_empty(chosen)) << "a file landed in the folder now at the path";
        // Reads the folder under its new name: the writes followed the folder that was opened and
        // not its path, so the copy there is complete although the setup was refused.
        EXPECT_EQ(RecoveryVaultChain::filesUnder(movedAway / "backup"), RecoveryVaultChain::filesUnder(local))
            << "the folder checked holds the whole copy";
    }
}

// Drives formatted exFAT and NTFS, mounted through their FUSE drivers (exfat-fuse, ntfs-3g) in a
// mount namespace of the test's own: FUSE takes no rename flags, and exFAT has no hard links.
class FuseDrives : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting drives needs root";
        if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "this machine has no /dev/fuse";
        if (std::system("command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null && command -v mkntfs >/dev/null && "
                        "command -v ntfs-3g >/dev/null && "
                        "command -v losetup >/dev/null") != 0) {
            GTEST_SKIP() << "exfatprogs, exfat-fuse, ntfs-3g or losetup is missing";
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace can be made here";
        }
        base_ = std::make_unique<TemporaryFolder>("vt-replica-fuse");
        // The name of each loop device is written to a file, since losetup picks a free one and
        // TearDown has to detach that same device later.
        const std::string script = "set -e; cd '" + base_->path().string() +
                                   "'; mkdir exfat ntfs; truncate -s 16M exfat.img ntfs.img; mkfs.exfat exfat.img >/dev/null; "
                                   "mkntfs -F -q ntfs.img 2>/dev/null; losetup -f --show exfat.img > exfat.loop; "
                                   "losetup -f --show ntfs.img > ntfs.loop; mount.exfat-fuse -o quiet \"$(cat exfat.loop)\" exfat; "
                                   "ntfs-3g \"$(cat ntfs.loop)\" ntfs; mkdir exfat/backup ntfs/backup";
        const int made = std::system((script + " >/dev/null 2>&1").c_str());
        // Set before the result is looked at, because a script that failed halfway may have left a
        // drive mounted or a loop device attached for TearDown to release.
        mounted_ = true;
        if (made != 0) GTEST_SKIP() << "the loop devices or the FUSE drivers cannot be used here";
    }
    void TearDown() override {
        if (!mounted_) return;
        // Unmounts first, as a loop device stays busy while its drive is mounted. The -s test
        // passes over a name file that is missing or empty, which is what an early failure in
        // SetUp leaves.
        const std::string script =
            "cd '" + base_->path().string() +
            "'; umount exfat ntfs; for loop in exfat.loop ntfs.loop; do [ -s $loop ] && losetup -d \"$(cat $loop)\"; "
            "done";
        [[maybe_unused]] const int ignored = std::system((script + " >/dev/null 2>&1").c_str());
    }
    fs::path at(const char* relative) const { return base_->path() / relative; }

    std::unique_ptr<TemporaryFolder> base_;
    bool mounted_ = false;
};

TEST_F(FuseDrives, TheSetupWritesBothCopiesAndAppendsTheNextGeneration) {
    const SystemRecoveryReplicaIdentityResolver resolver;
    // No identity was given when these drives were formatted, so the domains are read from them
    // first and the chain is then built to match.
    const RecoveryResolvedReplicaRoot exfat = resolver.resolve(at("exfat/backup"));
    const RecoveryResolvedReplicaRoot ntfs = resolver.resolve(at("ntfs/backup"));
    EXPECT_EQ(exfat.domainKind, RecoveryReplicaDomainKind::volume) << "a FUSE driver over a local drive is a local drive";
    const RecoveryVaultChain::Chain chain =
        RecoveryVaultChain::buildChain(2, {{exfat.domainKind, exfat.rawDomain}, {ntfs.domainKind, ntfs.rawDomain}});
    const fs::path local = at("local/store");
    RecoveryVaultStore(local).commit(chain.generation(1), chain.uvr());
    const RecoveryReplicaCoordinator coordinator;
    const RecoveryReplicaAdmission admission = coordinator.admit(local, {at("exfat/backup"), at("ntfs/backup")});
    // The first round fills empty folders; the second adds generation 2 to copies that already
    // hold generation 1. Both ways of writing have to work without rename flags, and on exFAT
    // without hard links.
    for (std::size_t generation = 1; generation <= 2; ++generation) {
        SCOPED_TRACE("generation " + std::to_string(generation));
        if (generation == 2) RecoveryVaultStore(local).commit(chain.generation(2), chain.uvr());
        EXPECT_TRUE(coordinator.replicateCurrent(admission, chain.uvr(), 1).replicationCurrent);
        for (const char* copy : {"exfat/backup", "ntfs/backup"}) {
            EXPECT_EQ(RecoveryVaultChain::filesUnder(at(copy)), RecoveryVaultChain::filesUnder(local)) << copy;
            // Opening authenticates the copy, so this shows more than equal bytes: each replica
            // can be used as a vault by itself, at the expected generation.
            EXPECT_EQ(RecoveryVaultStore(at(copy)).open(chain.uvr())->head.generation, static_cast<std::int64_t>(generation)) << copy;
        }
    }
}

}  // namespace
}  // namespace vantle
