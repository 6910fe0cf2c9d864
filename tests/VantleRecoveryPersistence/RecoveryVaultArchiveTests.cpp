/*
 * Checks that a recovery vault store can be exported as one portable archive and installed into
 * another folder with byte-identical files. The tests commit generations of the shared chain()
 * into a SourceStore, take its archive, and install it into a store elsewhere: as it is, altered,
 * or with an injected crash. Outcomes are judged by the returned state or error and by filesUnder,
 * which captures file names and bytes, so refusals are also held to leaving the target as it was.
 * chain() is built once and shared, so archives are copied before they are altered.
 */
#include "VantleRecoveryPersistence/RecoveryVaultChain.h"
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using StoreCase = RecoveryVaultStoreError::Case;
using Point = RecoveryVaultStoreCrashPoint;
using RecoveryVaultChain::chain;
using RecoveryVaultChain::filesUnder;
using RecoveryVaultChain::storeError;

// A store of generations 1 ... count in a folder of its own, and its archive.
struct SourceStore {
    explicit SourceStore(std::size_t count) : store(folder.path() / "store") {
        for (std::size_t g = 1; g <= count; ++g) store.commit(chain().generation(g), chain().uvr());
    }
    RecoveryVaultPortableArchive archive() { return store.portableArchive(chain().uvr()); }
    fs::path root() const { return folder.path() / "store"; }

    // Must stay declared before store: members are initialised in declaration order, and the
    // constructor derives the store's path from this folder. Destruction runs the other way, so
    // the store goes before its folder.
    TemporaryFolder folder;
    RecoveryVaultStore store;
};

TEST(RecoveryVaultArchiveTests, AnArchiveInstalledInAnotherFolderGivesByteIdenticalFiles) {
    SourceStore source(3);
    const RecoveryVaultPortableArchive archive = source.archive();
    ASSERT_EQ(archive.generations.size(), 3u);
    EXPECT_EQ(archive.descriptor, chain().generation(3).descriptor);
    // The archive holds its generations in order from 1, so generation g sits at index g - 1:
    // generations[0] is generation 1 and generations[2] is the head.
    for (std::size_t g = 1; g <= 3; ++g) {
        EXPECT_EQ(archive.generations[g - 1].manifest, chain().generation(g).manifest);
        EXPECT_EQ(archive.generations[g - 1].snapshot, chain().generation(g).snapshot);
    }
    EXPECT_EQ(source.store.currentGenerationPackage(chain().uvr()), chain().generation(3));

    TemporaryFolder target;
    // Neither "replica" nor "store" exists yet, so the install also has to create the missing
    // parent folder.
    const fs::path root = target.path() / "replica" / "store";
    RecoveryVaultStore copy(root);
    const RecoveryVaultStoreState state = copy.installPortableArchive(archive, chain().uvr());
    EXPECT_EQ(state, *source.store.open(chain().uvr()));
    EXPECT_EQ(filesUnder(root), filesUnder(source.root()));
    EXPECT_EQ(copy.portableArchive(chain().uvr()), archive);

    // Installing again writes nothing and gives the same state.
    struct stat before {};
    ::stat((root / "vault.json").c_str(), &before);
    EXPECT_EQ(copy.installPortableArchive(archive, chain().uvr()), state);
    struct stat after {};
    ::stat((root / "vault.json").c_str(), &after);
    // Equal inodes show that vault.json was not replaced: a new file renamed over it would have
    // put another inode under the name, even with the same bytes.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(RecoveryVaultArchiveTests, AnArchiveUnderAnotherUserVaultRootIsRefusedBeforeAnythingIsWritten) {
    SourceStore source(2);
    const RecoveryVaultChain::Chain other = RecoveryVaultChain::buildChain(9, RecoveryVaultFixture::replicas());
    TemporaryFolder target;
    RecoveryVaultStore copy(target.path() / "store");
    // The archive is sound for chain() but is checked here against the root of the chain built
    // from seed 9, so the refusal comes before the store folder is created.
    EXPECT_EQ(storeError([&] { copy.installPortableArchive(source.archive(), other.uvr()); })->kind(), StoreCase::invalidPackage);
    EXPECT_FALSE(fs::exists(target.path() / "store"));

    // A folder that holds another vault refuses the archive at its own descriptor.
    RecoveryVaultStore otherStore(target.path() / "other");
    otherStore.commit(other.generation(1), other.uvr());
    const auto before = filesUnder(target.path() / "other");
    // storeError accepts nothing but RecoveryVaultStoreError and records a test failure for other
    // exceptions, so this refusal, a RecoveryVaultError, needs EXPECT_THROW.
    EXPECT_THROW(otherStore.installPortableArchive(source.archive(), chain().uvr()), RecoveryVaultError);
    EXPECT_EQ(filesUnder(target.path() / "other"), before);
}

TEST(RecoveryVaultArchiveTests, AnArchiveExtendsAnOlderStateOfItsVaultAndNeverGoesBack) {
    SourceStore three(3);
    SourceStore two(2);
    RecoveryVaultStore& older = two.store;
    // The target already holds generations 1 and 2 of the same chain, so the archive of 1 to 3
    // adds generation 3 and moves the head from 2 to 3.
    EXPECT_EQ(older.installPortableArchive(three.archive(), chain().uvr()).head.generation, 3);
    EXPECT_EQ(filesUnder(two.root()), filesUnder(three.root()));

    // The store in two has reached generation 3 by now, so an archive that ends at generation 2
    // has to come from a new source.
    SourceStore shorter(2);
    const auto before = filesUnder(three.root());
    EXPECT_EQ(storeError([&] { three.store.installPortableArchive(shorter.archive(), chain().uvr()); })->kind(), StoreCase::invalidGraph);
    EXPECT_EQ(filesUnder(three.root()), before);
}

TEST(RecoveryVaultArchiveTests, ArchivesThatDoNotHoldOneChainAreInvalidPackages) {
    SourceStore source(3);
    const RecoveryVaultPortableArchive archive = source.archive();
    struct Row {
        const char* situation;
        std::function<void(RecoveryVaultPortableArchive&)> change;
    };
    // Each row breaks one rule of the chain. Erasing the first entry leaves generations 2, 3; the
    // swap gives 2, 1, 3; pop_back leaves manifests 1 and 2 under a descriptor whose head is 3.
    // The last row flips the lowest bit of one manifest byte.
    const std::vector<Row> rows = {
        {"no generations", [](RecoveryVaultPortableArchive& a) { a.generations.clear(); }},
        {"generations starting at 2", [](RecoveryVaultPortableArchive& a) { a.generations.erase(a.generations.begin()); }},
        {"two generations swapped", [](RecoveryVaultPortableArchive& a) { std::swap(a.generations[0], a.generations[1]); }},
        {"a snapshot of another generation",
         [](RecoveryVaultPortableArchive& a) { a.generations[1].snapshot = a.generations[2].snapshot; }},
        {"a head the last manifest is not", [](RecoveryVaultPortableArchive& a) { a.generations.pop_back(); }},
        {"a changed manifest byte", [](RecoveryVaultPortableArchive& a) { a.generations[0].manifest[20] ^= 0x01; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        // A new copy for each row keeps the changes from adding up, so a refusal belongs to that
        // row's change alone.
        RecoveryVaultPortableArchive changed = archive;
        row.change(changed);
        TemporaryFolder target;
        RecoveryVaultStore copy(target.path() / "store");
        EXPECT_EQ(storeError([&] { copy.installPortableArchive(changed, chain().uvr()); })->kind(), StoreCase::invalidPackage);
        EXPECT_FALSE(fs::exists(target.path() / "store"));
    }
    TemporaryFolder target;
    RecoveryVaultStore copy(target.path() / "store");
    // These crash points can't occur while installing three generations: the descriptor is placed
    // once, after generation 3 and not after 2, and generations 0 and 4 lie outside 1 to 3. They
    // are refused up front instead of being ignored, which would let the install succeed.
    for (const RecoveryVaultArchiveCrash crash :
         {RecoveryVaultArchiveCrash{2, Point::descriptorInstalled}, RecoveryVaultArchiveCrash{0, Point::snapshotInstalled},
          RecoveryVaultArchiveCrash{4, Point::snapshotInstalled}}) {
        EXPECT_EQ(storeError([&] { copy.installPortableArchive(archive, chain().uvr(), crash); })->kind(), StoreCase::invalidPackage);
    }
    EXPECT_FALSE(fs::exists(target.path() / "store"));
    // Exporting from a folder that does not exist is an error, while open on such a folder returns
    // nullopt.
    EXPECT_EQ(storeError([&] { RecoveryVaultStore(target.path() / "missing").portableArchive(chain().uvr()); })->kind(),
              StoreCase::unsafeFilesystemObject);
}

TEST(RecoveryVaultArchiveTests, AnInstallStoppedAtAnyPointCompletesWithTheSameArchive) {
    SourceStore source(3);
    const RecoveryVaultPortableArchive archive = source.archive();
    const RecoveryVaultStoreState expected = *source.store.open(chain().uvr());
    std::vector<RecoveryVaultArchiveCrash> crashes;
    // Snapshots and manifests are interrupted at the middle generation, so generation 1 is already
    // in place and generation 3 is still to come. The descriptor points below belong to the last
    // generation, 3.
    for (const Point point :
         {Point::snapshotDataSynchronized, Point::snapshotInstalled, Point::manifestDataSynchronized, Point::manifestInstalled}) {
        crashes.push_back({2, point});
    }
    crashes.push_back({3, Point::descriptorDataSynchronized});
    crashes.push_back({3, Point::descriptorInstalled});
    for (const RecoveryVaultArchiveCrash& crash : crashes) {
        SCOPED_TRACE(std::to_string(crash.generation) + " " + std::string(rawValue(crash.point)));
        TemporaryFolder target;
        const fs::path root = target.path() / "store";
        RecoveryVaultStore copy(root);
        EXPECT_EQ(*storeError([&] { copy.installPortableArchive(archive, chain().uvr(), crash); }),
                  RecoveryVaultStoreError::injectedCrash(crash.point));
        // vault.json appears only at the last of the six points. At descriptorDataSynchronized its
        // bytes are flushed but not yet under that name.
        const bool descriptorPlaced = crash.point == Point::descriptorInstalled;
        EXPECT_EQ(fs::exists(root / "vault.json"), descriptorPlaced);
        // A new object has no memory of the stopped install, so finishing it has to work from the
        // files in the folder alone.
        RecoveryVaultStore resumed(root);
        EXPECT_EQ(resumed.installPortableArchive(archive, chain().uvr()), expected);
        EXPECT_EQ(filesUnder(root), filesUnder(source.root()));
    }
}

TEST(RecoveryVaultArchiveTests, AFolderWithAStraySnapshotOrAnotherDescriptorAuthorityIsRefused) {
    SourceStore source(3);
    const RecoveryVaultPortableArchive archive = source.archive();

    // A snapshot that no manifest references and that is not the next generation's.
    TemporaryFolder target;
    const fs::path root = target.path() / "store";
    RecoveryVaultStore copy(root);
    // Stopping here leaves the snapshot of generation 3 in root under its stored name, which
    // supplies the stray file for the store below.
    EXPECT_EQ(*storeError([&] {
        copy.installPortableArchive(archive, chain().uvr(), RecoveryVaultArchiveCrash{3, Point::snapshotInstalled});
    }),
              RecoveryVaultStoreError::injectedCrash(Point::snapshotInstalled));
    SourceStore one(1);
    RecoveryVaultStore partial(one.root());
    for (const auto& entry : fs::directory_iterator(root / "snapshots")) {
        // The target store ends at generation 1, so an unfinished commit could have left a
        // snapshot of generation 2 there, but not one of generation 3.
        if (entry.path().filename().string().starts_with("3--"))
            fs::copy_file(entry.path(), one.root() / "snapshots" / entry.path().filename());
    }
    const auto before = filesUnder(one.root());
    EXPECT_EQ(storeError([&] { partial.installPortableArchive(archive, chain().uvr()); })->kind(), StoreCase::immutableConflict);
    EXPECT_EQ(filesUnder(one.root()), before);

    // The same vault's descriptor with another replica list: same head, other authority.
    SourceStore two(2);
    const Bytes rebound = RecoveryVaultFixture::resignedDescriptor(chain().generation(2).descriptor, chain().secrets, [](auto& object) {
        const Bytes encoded = object.find("replicas")->second.canonicalData();
        std::string replicas(encoded.begin(), encoded.end());
        // "hmac-sha256:" is 12 characters long, so id is the first character after the prefix. The
        // 64 characters from there are overwritten with 'e', which keeps the length and changes
        // the identifier.
        const std::size_t id = replicas.find("hmac-sha256:") + 12;
        replicas.replace(id, 64, std::string(64, 'e'));
        object.insert_or_assign("replicas", StrictJSONValue::parse(std::string_view(replicas), 4096));
    });
    RecoveryVaultChain::writeFile(two.root() / "vault.json", rebound);
    // Proving that open accepts the edited descriptor shows that the refusal below comes from
    // comparing it with the archive, not from a broken authenticator. Without the edit, a store at
    // generation 2 would accept this archive as an extension.
    ASSERT_EQ(two.store.open(chain().uvr())->head.generation, 2) << "the rebound descriptor authenticates";
    const auto twoBefore = filesUnder(two.root());
    EXPECT_EQ(storeError([&] { two.store.installPortableArchive(archive, chain().uvr()); })->kind(), StoreCase::invalidGraph);
    EXPECT_EQ(filesUnder(two.root()), twoBefore);
}

}  // namespace
}  // namespace vantle
