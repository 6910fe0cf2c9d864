/*
 * Checks how a recovery vault store commits generations, opens them again and refuses damaged or
 * conflicting folders. The tests commit packages of the shared chain() in order, then crash a
 * commit, alter files or offer a wrong package, and compare the error case and the folder's bytes
 * with what is expected. A commit places a snapshot, then a manifest, then vault.json, and much of
 * what open reports follows from how far that order got. Tests that watch the single disk steps
 * are built only with VANTLE_TEST_HOOKS.
 */
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"
#include "VantlePlatform/Crypto/Base64.h"

#include "VantleRecoveryPersistence/RecoveryVaultChain.h"
#include "VantleRecoveryProtocol/RecoveryJSON.h"
#include "support/TemporaryFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// Uses lstat, so a link reports its own mode and not that of its target. The mask 07777 keeps the
// setuid, setgid and sticky bits, so a comparison with 0700 also fails if one of them is set. When
// lstat fails, the test is marked failed and the zeroed status gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A store holding generations 1 ... count of the chain.
void commitThrough(RecoveryVaultStore& store, std::size_t count) {
    // Generations must go in one after another from 1, so the store has to be empty at the start.
    // A count of 0 commits nothing, which the crash test uses for its generation 1 rows.
    for (std::size_t g = 1; g <= count; ++g) store.commit(chain().generation(g), chain().uvr());
}

// Finds a file by its generation when the digest in its name is not known. Callers pass the
// separator too, as in "1--", so that generation 1 can't match a name starting with "10--". The
// first match is returned, which is the right one only while the folder holds one file for that
// generation. With no match, the test is marked failed and the name is empty.
std::string onlyEntry(const fs::path& folder, std::string_view generationPrefix) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(generationPrefix)) return name;
    }
    ADD_FAILURE() << "no entry " << generationPrefix << " in " << folder;
    return {};
}

TEST(RecoveryVaultStoreTests, AChainOfFiveGenerationsCommitsIntoANewFolderAndOpensAuthenticated) {
    TemporaryFolder temporary;
    // None of these three folders exists yet. The first commit creates them all, and the mode
    // check below covers the two parents as well as the store's own folders.
    const fs::path root = temporary.path() / "data" / "PersonalRecovery" / "v1";
    RecoveryVaultStore store(root);
    EXPECT_EQ(store.open(chain().uvr()), std::nullopt);
    EXPECT_FALSE(fs::exists(root)) << "open creates nothing";
    EXPECT_EQ(storeError([&] { store.descriptorCandidate(); })->kind(), StoreCase::incompleteCandidate);

    for (std::size_t g = 1; g <= 5; ++g) {
        const RecoveryVaultStoreState state = store.commit(chain().generation(g), chain().uvr());
        EXPECT_EQ(state.generationCount, static_cast<std::int64_t>(g));
        EXPECT_EQ(state.head.generation, static_cast<std::int64_t>(g));
    }
    for (const fs::path& folder : {root.parent_path().parent_path(), root.parent_path(), root, root / "snapshots", root / "manifests"}) {
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    for (const auto& [name, bytes] : filesUnder(root)) EXPECT_EQ(modeOf(root / name), 0600u) << name;
    // Five snapshots, five manifests and one vault.json make 11. A temporary file left behind by a
    // commit would raise the count.
    EXPECT_EQ(filesUnder(root).size(), 11u);
    EXPECT_EQ(filesUnder(root).at("vault.json"), chain().generation(5).descriptor);

    // A second object on the same folder reads what the first wrote.
    RecoveryVaultStore reader(root.string() + "/");
    const std::optional<RecoveryVaultStoreState> state = reader.open(chain().uvr());
    ASSERT_TRUE(state);
    // The expected head is read from the package's own descriptor through the validator, so it
    // does not depend on what the store reports.
    const RecoveryVaultDescriptorArtifact descriptor =
        RecoveryVaultContractValidator::authenticatedDescriptor(chain().generation(5).descriptor, chain().uvr());
    EXPECT_EQ(state->head, descriptor.currentHead);
    EXPECT_EQ(state->vaultId, RecoveryVaultFixture::vaultId);
    EXPECT_EQ(state->generationCount, 5);
    EXPECT_EQ(state->latestManifest.canonicalData, chain().generation(5).manifest);
    EXPECT_EQ(reader.descriptorCandidate(), chain().generation(5).descriptor);

    // The same package again is refused and changes nothing.
    const auto before = filesUnder(root);
    EXPECT_EQ(storeError([&] { store.commit(chain().generation(5), chain().uvr()); })->kind(), StoreCase::alreadyCommitted);
    EXPECT_EQ(filesUnder(root), before);
}

TEST(RecoveryVaultStoreTests, AHeadTheCallerSawMustLieOnTheChainAtOrBeforeTheHead) {
    TemporaryFolder temporary;
    RecoveryVaultStore store(temporary.path() / "store");
    commitThrough(store, 3);
    // Gives the manifest digest that generation g's descriptor names as its head, which is the
    // digest a caller would have kept after seeing that generation.
    const auto digestOf = [](std::size_t g) {
        return RecoveryVaultContractValidator::authenticatedDescriptor(chain().generation(g).descriptor, chain().uvr())
            .currentHead.manifestDigest;
    };
    struct Row {
        const char* situation;
        RecoveryVaultHead seen;
        bool accepted;
    };
    // The store ends at generation 3. A seen head is accepted if its generation is between 1 and 3
    // and its digest is the one the chain has there. The fork row pairs generation 1 with
    // generation 2's digest, so the number alone would pass and only the digest gives it away.
    const std::vector<Row> rows = {
        {"the head itself", {3, digestOf(3)}, true},
        {"an earlier head on the chain", {1, digestOf(1)}, true},
        {"generation 1 with another digest (a fork)", {1, digestOf(2)}, false},
        {"a head beyond the store's (the store went back)", {5, digestOf(5)}, false},
        {"generation 4 the store never reached", {4, digestOf(4)}, false},
        {"generation 0", {0, digestOf(1)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        if (row.accepted) {
            EXPECT_EQ(store.open(chain().uvr(), row.seen)->head.generation, 3);
        } else {
            EXPECT_EQ(storeError([&] { store.open(chain().uvr(), row.seen); })->kind(), StoreCase::rollbackDetected);
        }
    }
    RecoveryVaultStore empty(temporary.path() / "empty");
    // With no vault in the folder there is no chain to hold the seen head against, and open
    // returns nullopt, not rollbackDetected.
    EXPECT_EQ(empty.open(chain().uvr(), RecoveryVaultHead{5, digestOf(5)}), std::nullopt);
}

// What open() says after a commit stopped at each point, and that the same package then
// completes the commit to the state an uninterrupted one gives.
TEST(RecoveryVaultStoreTests, ACrashAtEachCommitStepLeavesAStoreThatOpensAtTheOldOrTheNewHeadOnceResumed) {
    struct Row {
        std::size_t generation;
        Point point;
        std::optional<StoreCase> openRefusal;  // none: open gives a state (or nothing for an empty store)
        std::int64_t openHead;                 // the head open gives when it gives one; 0 for none
    };
    // A flushed snapshot is still a temporary file, which open ignores, so the old head stands.
    // Once installed, it is a snapshot without a manifest: incompleteCandidate. An installed
    // manifest 3 lies beyond the head 2 in vault.json, hence rollbackDetected, whereas at
    // generation 1 there is no vault.json yet and the case stays incompleteCandidate. A flushed
    // descriptor changes nothing until it is installed, which makes the new head count.
    const std::vector<Row> rows = {
        {1, Point::snapshotDataSynchronized, std::nullopt, 0},
        {1, Point::snapshotInstalled, StoreCase::incompleteCandidate, 0},
        {1, Point::manifestDataSynchronized, StoreCase::incompleteCandidate, 0},
        {1, Point::manifestInstalled, StoreCase::incompleteCandidate, 0},
        {1, Point::descriptorDataSynchronized, StoreCase::incompleteCandidate, 0},
        {1, Point::descriptorInstalled, std::nullopt, 1},
        {3, Point::snapshotDataSynchronized, std::nullopt, 2},
        {3, Point::snapshotInstalled, StoreCase::incompleteCandidate, 0},
        {3, Point::manifestDataSynchronized, StoreCase::incompleteCandidate, 0},
        {3, Point::manifestInstalled, StoreCase::rollbackDetected, 0},
        {3, Point::descriptorDataSynchronized, StoreCase::rollbackDetected, 0},
        {3, Point::descriptorInstalled, std::nullopt, 3},
    };
    TemporaryFolder reference;
    RecoveryVaultStore uninterrupted(reference.path() / "store");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.generation) + " " + std::string(rawValue(row.point)));
        TemporaryFolder temporary;
        const fs::path root = temporary.path() / "store";
        RecoveryVaultStore store(root);
        // Brings the store to the state just before the interrupted commit: empty for generation
        // 1, head 2 for generation 3.
        commitThrough(store, row.generation - 1);

        const auto crash = storeError([&] { store.commit(chain().generation(row.generation), chain().uvr(), row.point); });
        ASSERT_TRUE(crash);
        EXPECT_EQ(*crash, RecoveryVaultStoreError::injectedCrash(row.point));
        EXPECT_EQ(std::string(crash->what()), "Injected recovery-store crash at " + std::string(rawValue(row.point)));

        // A fresh object, as after a restart.
        RecoveryVaultStore reopened(root);
        if (row.openRefusal) {
            EXPECT_EQ(storeError([&] { reopened.open(chain().uvr()); })->kind(), *row.openRefusal);
        } else {
            const auto state = reopened.open(chain().uvr());
            // An empty store gives no state, which is mapped to 0 to match openHead in the table.
            EXPECT_EQ(state ? state->head.generation : 0, row.openHead);
        }

        // Once vault.json is in place the commit is complete, even though its caller saw an error.
        // Repeating it is then refused as a duplicate, while at the earlier points the repeat
        // finishes the work.
        if (row.point == Point::descriptorInstalled) {
            EXPECT_EQ(storeError([&] { reopened.commit(chain().generation(row.generation), chain().uvr()); })->kind(),
                      StoreCase::alreadyCommitted);
        } else {
            EXPECT_EQ(reopened.commit(chain().generation(row.generation), chain().uvr()).head.generation,
                      static_cast<std::int64_t>(row.generation));
        }
        EXPECT_EQ(reopened.open(chain().uvr())->head.generation, static_cast<std::int64_t>(row.generation));
        // Fills the reference store once, at the first generation 3 row. That row must stay ahead
        // of the other generation 3 rows, because the comparison below reads the reference folder,
        // which does not exist until then.
        if (row.generation == 3 && row.point == Point::snapshotDataSynchronized) commitThrough(uninterrupted, 3);
        if (row.generation == 3) {
            EXPECT_EQ(filesUnder(root), filesUnder(reference.path() / "store")) << "no temporary stays behind";
        }
    }
}

TEST(RecoveryVaultStoreTests, AResumeNeedsTheSamePackage) {
    TemporaryFolder temporary;
    const fs::path root = temporary.path() / "store";
    RecoveryVaultStore store(root);
    commitThrough(store, 2);
    // The returned error is not needed here. storeError catches the injected crash so that the
    // test can go on, and fails the test if the commit does not stop.
    storeError([&] { store.commit(chain().generation(3), chain().uvr(), Point::manifestInstalled); });
    // The forked package is also a generation 3 built on generation 2, so its number and parent
    // fit. It is refused because the manifest of the other generation 3 is already in place.
    EXPECT_EQ(storeError([&] { store.commit(chain().forkedThird, chain().uvr()); })->kind(), StoreCase::invalidGraph);
    // Generation 4 can't follow yet either: vault.json still names generation 2 as the head, since
    // the commit of generation 3 stopped before its descriptor.
    EXPECT_EQ(storeError([&] { store.commit(chain().generation(4), chain().uvr()); })->kind(), StoreCase::invalidGraph);
    EXPECT_EQ(store.commit(chain().generation(3), chain().uvr()).head.generation, 3);
}

// A package whose descriptor carries another revision, authenticated again as a writer holding
// the vault root would.
RecoveryVaultGenerationPackage withDescriptorRevision(RecoveryVaultGenerationPackage package, std::int64_t revision) {
    // The artifact supplies the salt and vault id for the key below. The package is a copy, so the
    // shared chain() keeps its original descriptor.
    const RecoveryVaultDescriptorArtifact artifact =
        RecoveryVaultContractValidator::authenticatedDescriptor(package.descriptor, chain().uvr());
    StrictJSONValue::Object object = *RecoveryJSON::parseCanonical(package.descriptor, 1 << 20).object();
    object.insert_or_assign("descriptorRevision", StrictJSONValue(revision));
    // The code is computed over the descriptor without this member, so the old one has to go
    // first. Removing it also lets the emplace below take effect, because emplace leaves an
    // existing key as it is.
    object.erase("headAuthenticator");
    const SecretBytes key = RecoveryVaultCrypto::headAuthenticationKey(chain().uvr(), artifact.headAuthenticationSalt, artifact.vaultId);
    const Bytes code = RecoveryVaultCrypto::authenticate(RecoveryJSON::canonicalData(StrictJSONValue(object)), key.exposedView());
    object.emplace("headAuthenticator", StrictJSONValue(Base64URL::encode(code)));
    package.descriptor = RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
    // Reads the result back through the validator, so a mistake in this helper shows up here and
    // is not taken for a refusal by the store.
    EXPECT_EQ(RecoveryVaultContractValidator::authenticatedDescriptor(package.descriptor, chain().uvr()).descriptorRevision, revision);
    return package;
}

// The next generation's descriptor must move the revision forward: one equal to the head's would
// let two descriptors stand for one revision.
TEST(RecoveryVaultStoreTests, ANextGenerationMustAdvanceTheDescriptorRevision) {
    TemporaryFolder temporary;
    const fs::path root = temporary.path() / "store";
    RecoveryVaultStore store(root);
    commitThrough(store, 1);
    // A head whose revision ran ahead of its generation (a descriptor rewritten in place), so the
    // next generation's own lower bound on the revision is already met.
    EXPECT_EQ(store.commit(withDescriptorRevision(chain().generation(2), 3), chain().uvr()).head.generation, 2);
    const auto before = filesUnder(root);
    // The head at generation 2 carries revision 3, so a generation 3 with revision 3 does not move
    // forward and is refused.
    EXPECT_EQ(storeError([&] { store.commit(withDescriptorRevision(chain().generation(3), 3), chain().uvr()); })->kind(),
              StoreCase::invalidGraph);
    EXPECT_EQ(filesUnder(root), before);
    // Revision 4 is above the head's 3. Only the descriptor differs from the refused package; the
    // manifest and snapshot are the same, so the revision alone decided.
    EXPECT_EQ(store.commit(withDescriptorRevision(chain().generation(3), 4), chain().uvr()).head.generation, 3);
}

#if defined(VANTLE_TEST_HOOKS)
// Records the durable steps of the calls it is around, and may act at one as another writer.
class DurableSteps {
public:
    // Registers an observer that holds this, so the object has to stay in place and alive while
    // store calls run. atEach_ is set in the initialiser list, before the first event can arrive.
    explicit DurableSteps(std::function<void(std::string_view)> atEach = {}) : atEach_(std::move(atEach)) {
        TestHooks::setDurableWriteObserver([this](std::string_view event) {
            // A rename is named by its file; the order is what is checked.
            events_.push_back(std::string(event.starts_with("renamed ") ? std::string_view("renamed") : event));
            // "renamed " is 8 characters long, so substr(8) leaves the file name: "renamed
            // vault.json" gives "vault.json".
            if (event.starts_with("renamed ")) renamed_.emplace_back(event.substr(8));
            // Runs after the event is recorded and while the store is still inside its call, which
            // lets a test change the folder between two steps of a commit.
            if (atEach_) atEach_(event);
        });
    }
    // Clears the observer, since later durable writes would otherwise call into a destroyed
    // object.
    ~DurableSteps() { TestHooks::setDurableWriteObserver(nullptr); }
    const std::vector<std::string>& events() const { return events_; }
    const std::vector<std::string>& renamed() const { return renamed_; }

private:
    std::function<void(std::string_view)> atEach_;
    std::vector<std::string> events_, renamed_;
};

// Each file of a generation reaches the disk before its name does, and its folder is flushed
// before the next step: a crash at any moment leaves either the old state or the new one.
TEST(RecoveryVaultStoreTests, EachFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
    TemporaryFolder temporary;
    RecoveryVaultStore store(temporary.path() / "store");
    commitThrough(store, 1);
    // Created after the first commit, so only the steps of generation 2 are recorded.
    DurableSteps steps;
    store.commit(chain().generation(2), chain().uvr());
    const std::vector<std::string> oneFile{"file synchronised", "renamed", "folder synchronised"};
    std::vector<std::string> expected;
    // The snapshot and the manifest each take the same three steps, which makes six events.
    // vault.json adds four, because it announces its replacement between flush and rename, for ten
    // in all.
    for (int file = 0; file < 2; ++file) expected.insert(expected.end(), oneFile.begin(), oneFile.end());
    expected.insert(expected.end(), {"file synchronised", "replacing vault.json", "renamed", "folder synchronised"});
    EXPECT_EQ(steps.events(), expected);
    // Stops the test if the count is wrong, before the elements are read by index. The order
    // matters too: snapshot, manifest and then vault.json, so that the descriptor never names
    // files that are not there yet.
    ASSERT_EQ(steps.renamed().size(), 3u);
    EXPECT_TRUE(steps.renamed()[0].starts_with("2--") && steps.renamed()[0].ends_with(".vtvault")) << steps.renamed()[0];
    EXPECT_TRUE(steps.renamed()[1].starts_with("2--") && steps.renamed()[1].ends_with(".json")) << steps.renamed()[1];
    EXPECT_EQ(steps.renamed()[2], "vault.json");
}

// Another writer replaced vault.json while this commit ran: the commit is refused and leaves the
// other writer's file in place, with no temporary file behind.
TEST(RecoveryVaultStoreTests, ADescriptorReplacedMeanwhileIsNotOverwritten) {
    TemporaryFolder temporary;
    const fs::path root = temporary.path() / "store";
    RecoveryVaultStore store(root);
    commitThrough(store, 1);
    const std::string elsewhere = R"({"written":"elsewhere"})";
    {
        DurableSteps steps([&](std::string_view event) {
            // This event comes after the new descriptor is flushed and just before it is renamed
            // into place. The stream is a temporary object, so it is flushed and closed at the end
            // of the statement, and the store finds the complete foreign file when it goes on.
            if (event == "replacing vault.json") std::ofstream(root / "vault.json", std::ios::binary | std::ios::trunc) << elsewhere;
        });
        EXPECT_EQ(storeError([&] { store.commit(chain().generation(2), chain().uvr()); })->kind(), StoreCase::invalidGraph);
    }
    // The inner scope has ended, so the observer is gone and the folder is read in its final
    // state. The snapshot and manifest of generation 2 may be there; only vault.json and the
    // temporaries are checked.
    const auto files = filesUnder(root);
    ASSERT_EQ(files.count("vault.json"), 1u);
    EXPECT_EQ(std::string(files.at("vault.json").begin(), files.at("vault.json").end()), elsewhere);
    for (const auto& [name, bytes] : files) EXPECT_EQ(name.find(".vt-txn-"), std::string::npos) << name;
}
#endif

TEST(RecoveryVaultStoreTests, CommitsThatDoNotChainAreRefusedBeforeAnythingIsWritten) {
    TemporaryFolder temporary;
    const fs::path root = temporary.path() / "store";
    RecoveryVaultStore store(root);
    commitThrough(store, 3);
    const auto before = filesUnder(root);
    EXPECT_EQ(storeError([&] { store.commit(chain().generation(5), chain().uvr()); })->kind(), StoreCase::invalidGraph) << "skips 4";
    EXPECT_EQ(storeError([&] { store.commit(chain().generation(1), chain().uvr()); })->kind(), StoreCase::invalidGraph)
        << "a first generation over an existing head";
    const RecoveryVaultChain::Chain other = RecoveryVaultChain::buildChain(9, RecoveryVaultFixture::replicas());
    // The package fits the head at generation 3, and only the root is wrong. The error is a
    // RecoveryVaultError, which storeError would report as unexpected.
    EXPECT_THROW(store.commit(chain().generation(4), other.uvr()), RecoveryVaultError) << "another user vault root";
    // One comparison at the end covers all three refusals, because a write by any of them would
    // still show here.
    EXPECT_EQ(filesUnder(root), before);
}

// Each damage of a store of five generations and the refusal open gives for it.
TEST(RecoveryVaultStoreTests, ADamagedStoreIsRefusedWithTheErrorOfItsDamage) {
    // Manifest and snapshot names contain a digest, so the damages look them up by generation, in
    // the copy they are about to change.
    const auto manifestName = [](const fs::path& root, int g) {
        return root / "manifests" / onlyEntry(root / "manifests", std::to_string(g) + "--");
    };
    const auto snapshotName = [](const fs::path& root, int g) {
        return root / "snapshots" / onlyEntry(root / "snapshots", std::to_string(g) + "--");
    };
    struct Row {
        const char* situation;
        std::function<void(const fs::path&)> damage;
        std::optional<StoreCase> refusal;  // none: the vault format's own error
    };
    // The refusal depends on what is left behind. Removing both files of generation 5 leaves
    // vault.json pointing past the chain: rollbackDetected. Removing only its manifest leaves a
    // snapshot that nothing references: incompleteCandidate. Removing only the snapshot leaves a
    // manifest without its data: invalidGraph.
    const std::vector<Row> rows = {
        {"the newest manifest and its snapshot removed",
         [&](const fs::path& root) {
             fs::remove(manifestName(root, 5));
             fs::remove(snapshotName(root, 5));
         },
         StoreCase::rollbackDetected},
        {"a middle manifest removed", [&](const fs::path& root) { fs::remove(manifestName(root, 3)); }, StoreCase::invalidGraph},
        {"the newest manifest removed", [&](const fs::path& root) { fs::remove(manifestName(root, 5)); }, StoreCase::incompleteCandidate},
        {"the newest snapshot removed", [&](const fs::path& root) { fs::remove(snapshotName(root, 5)); }, StoreCase::invalidGraph},
        {"the snapshots of generations 2 and 3 swapped",
         [&](const fs::path& root) {
             const fs::path second = snapshotName(root, 2);
             const fs::path third = snapshotName(root, 3);
             // Both contents are read before either file is written. Reading the second one after
             // the first write would return bytes already overwritten, and the files would end up
             // equal instead of swapped.
             const auto files = filesUnder(root);
             RecoveryVaultChain::writeFile(second, files.at("snapshots/" + third.filename().string()));
             RecoveryVaultChain::writeFile(third, files.at("snapshots/" + second.filename().string()));
         },
         std::nullopt},
        {"a fork: a second generation 3 beside the first",
         [&](const fs::path& root) {
             // The fork's manifest is authenticated with the salt from its own descriptor, which
             // yields the snapshot path and digest needed to store it under proper names. The
             // files are valid in themselves, so the refusal is about two manifests for generation
             // 3.
             const RecoveryVaultManifestArtifact fork = RecoveryVaultContractValidator::authenticatedManifest(
                 chain().forkedThird.manifest, chain().uvr(),
                 RecoveryVaultContractValidator::authenticatedDescriptor(chain().forkedThird.descriptor, chain().uvr())
                     .manifestAuthenticationSalt);
             RecoveryVaultChain::writeFile(root / fork.snapshotPath, chain().forkedThird.snapshot);
             RecoveryVaultChain::writeFile(root / "manifests" / ("3--" + fork.digest.substr(7) + ".json"), chain().forkedThird.manifest);
         },
         StoreCase::invalidGraph},
        {"a manifest copied under another valid name",
         [&](const fs::path& root) { fs::copy_file(manifestName(root, 2), root / "manifests" / ("2--" + std::string(64, 'a') + ".json")); },
         StoreCase::invalidGraph},
        {"a manifest name with a leading zero",
         [&](const fs::path& root) {
             // Turns a name like "2--..." into "02--...". The content is untouched, so the name
             // alone causes the refusal.
             fs::rename(manifestName(root, 2), root / "manifests" / ("0" + manifestName(root, 2).filename().string()));
         },
         StoreCase::unsafeFilesystemObject},
        {"a stray file in snapshots",
         [&](const fs::path& root) { RecoveryVaultChain::writeFile(root / "snapshots" / "notes.txt", bytesOf("x")); },
         StoreCase::unsafeFilesystemObject},
        {"a foreign entry in the root", [&](const fs::path& root) { RecoveryVaultChain::writeFile(root / "README", bytesOf("x")); },
         StoreCase::unsafeFilesystemObject},
        {"snapshots as a link to a real folder",
         [&](const fs::path& root) {
             // The moved folder still holds the right files, so the store would read correctly
             // through the link. The link itself is what open refuses.
             fs::rename(root / "snapshots", root.parent_path() / "elsewhere");
             fs::create_directory_symlink(root.parent_path() / "elsewhere", root / "snapshots");
         },
         StoreCase::unsafeFilesystemObject},
        {"a manifest with a second hard link",
         [&](const fs::path& root) { fs::create_hard_link(manifestName(root, 4), root.parent_path() / "second-link"); },
         StoreCase::unsafeFilesystemObject},
        {"vault.json as a link",
         [&](const fs::path& root) {
             fs::rename(root / "vault.json", root.parent_path() / "vault.json");
             fs::create_symlink(root.parent_path() / "vault.json", root / "vault.json");
         },
         StoreCase::unsafeFilesystemObject},
    };
    TemporaryFolder source;
    RecoveryVaultStore full(source.path() / "store");
    commitThrough(full, 5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        TemporaryFolder temporary;
        const fs::path root = temporary.path() / "store";
        // Each row damages its own copy of the one intact store, which avoids repeating five
        // commits per row and keeps the damages apart.
        fs::copy(source.path() / "store", root, fs::copy_options::recursive);
        row.damage(root);
        // Taken over the whole temporary folder and not just root, because some damages move or
        // link files into root's parent, and open must leave those alone as well.
        const auto before = filesUnder(temporary.path());
        RecoveryVaultStore store(root);
        if (row.refusal) {
            EXPECT_EQ(storeError([&] { store.open(chain().uvr()); })->kind(), *row.refusal);
        } else {
            EXPECT_THROW(store.open(chain().uvr()), RecoveryVaultError);
        }
        EXPECT_EQ(filesUnder(temporary.path()), before) << "open changes nothing";
    }
}

TEST(RecoveryVaultStoreTests, OpenIgnoresLeftoverTemporariesAndTheNextCommitRemovesThem) {
    TemporaryFolder temporary;
    const fs::path root = temporary.path() / "store";
    RecoveryVaultStore store(root);
    commitThrough(store, 1);
    // One leftover in each folder the store writes to. The names share the start ".vt-txn-" and
    // the end ".tmp"; the last one has nothing in between and still counts as a temporary.
    const std::vector<fs::path> leftovers = {root / ".vt-txn-1-vault.json.tmp", root / "snapshots" / ".vt-txn-x.tmp",
                                             root / "manifests" / ".vt-txn-.tmp"};
    for (const fs::path& file : leftovers) RecoveryVaultChain::writeFile(file, bytesOf("partial"));
    RecoveryVaultChain::writeFile(root / "manifests" / ".vt-txn-kept", bytesOf("not a temporary name"));
    EXPECT_EQ(storeError([&] { store.open(chain().uvr()); })->kind(), StoreCase::unsafeFilesystemObject)
        << "a name that only begins like a temporary is a stray entry";
    // The stray file has to go before the next open, which would otherwise be refused again. The
    // real leftovers stay and do not hinder it.
    fs::remove(root / "manifests" / ".vt-txn-kept");
    EXPECT_EQ(store.open(chain().uvr())->head.generation, 1);
    for (const fs::path& file : leftovers) EXPECT_TRUE(fs::exists(file)) << file;
    // Widens the folder to 0755 so that the commit below has a mode to correct; the last check
    // expects 0700 again.
    fs::permissions(root / "manifests",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    store.commit(chain().generation(2), chain().uvr());
    for (const fs::path& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(modeOf(root / "manifests"), 0700u);
}

TEST(RecoveryVaultStoreTests, AnEmptyFolderAndALayoutWithoutAVaultReadAsTheyShould) {
    TemporaryFolder temporary;
    const fs::path root = temporary.path() / "store";
    fs::create_directory(root);
    RecoveryVaultStore store(root);
    // A root that exists without its two subfolders is refused, unlike a missing root, for which
    // open returns nullopt.
    EXPECT_EQ(storeError([&] { store.open(chain().uvr()); })->kind(), StoreCase::unsafeFilesystemObject);
    fs::create_directory(root / "snapshots");
    fs::create_directory(root / "manifests");
    // With both subfolders present and empty and no vault.json, the layout is valid and simply
    // holds no vault yet.
    EXPECT_EQ(store.open(chain().uvr()), std::nullopt);
    EXPECT_EQ(storeError([&] { store.descriptorCandidate(); })->kind(), StoreCase::incompleteCandidate);
    // The braces parse as JSON but hold no descriptor, so the content is refused: invalidGraph.
    RecoveryVaultChain::writeFile(root / "vault.json", bytesOf("{ }"));
    EXPECT_EQ(storeError([&] { store.descriptorCandidate(); })->kind(), StoreCase::invalidGraph);
    // 65537 is one byte more than 65536 (64 KiB). The case differs from the one above: the file is
    // refused for its size, not for what it contains.
    RecoveryVaultChain::writeFile(root / "vault.json", Bytes(65537, ' '));
    EXPECT_EQ(storeError([&] { store.descriptorCandidate(); })->kind(), StoreCase::unsafeFilesystemObject);
}

}  // namespace
}  // namespace vantle
