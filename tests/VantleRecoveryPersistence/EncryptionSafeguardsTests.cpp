/*
 * Checks which places the safeguards refuse as a source, an archive path or a restore destination,
 * and how much free space they demand. The rules work on facts that a provider hands them, so most
 * tests use an in-memory provider where a path nobody mentioned is an ordinary folder of the
 * user's. A test states the exceptions first, then runs a plan or an approval and compares the
 * refusal it gets. The last test puts the system's own provider over a real temporary home, under
 * a home override that has to be taken back when it ends.
 */
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"

#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <map>
#include <set>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Denial = EncryptionSafeguardDenial;

constexpr const char* home = "/home/ada";

// Facts as a test states them: every location is a real folder of the person's own unless its
// row says otherwise.
class StatedFacts final : public EncryptionSafeguardFactProviding {
public:
    // Holds only the paths whose facts differ or are named outright. It says nothing about
    // existence: a path stated here is still absent for exists() unless it is in `present` too.
    std::map<std::string, EncryptionSafeguardFacts> stated;
    std::set<std::string> present;
    // Left empty, it stands for a file system whose free space cannot be measured.
    std::optional<std::int64_t> capacity;

    // Seeds a path with ordinary facts on first use and returns the stored entry, so a test can
    // change one fact in place. A later call for the same path finds the earlier changes and does
    // not reset them.
    EncryptionSafeguardFacts& at(const std::string& path) {
        auto [it, added] = stated.try_emplace(path);
        if (added) it->second = folder(path);
        return it->second;
    }

    // Takes the path as given for both the selected and the canonical path, without normalising
    // it. The facts not set here keep their defaults, so a row adjusts just the one it is about.
    static EncryptionSafeguardFacts folder(const std::string& path) {
        EncryptionSafeguardFacts facts;
        facts.selectedPath = path;
        facts.canonicalPath = path;
        facts.homePath = home;
        facts.isDirectory = true;
        facts.isOwnedByEffectiveUser = true;
        return facts;
    }

    EncryptionSafeguardFacts facts(const fs::path& location) const override {
        const auto it = stated.find(location.string());
        // An unstated path, such as a parent on the way to an output, passes as a folder of the
        // user's own. Without this fallback each test would have to state every location a plan
        // asks about.
        if (it == stated.end()) return folder(location.string());
        return it->second;
    }
    std::optional<std::int64_t> availableCapacityBytes(const fs::path&) const override { return capacity; }
    bool exists(const fs::path& location) const override { return present.count(location.string()) != 0; }
};

// Demands a refusal with one exact reason, and that the exception's text is the sentence belonging
// to that reason. Reasons are compared by their raw names so that a failure prints words.
// ADD_FAILURE only records and does not throw, so the handler below never mistakes it for a
// refusal.
void expectDenial(const std::function<void()>& call, Denial expected) {
    try {
        call();
        ADD_FAILURE() << "expected the refusal " << rawValue(expected);
    } catch (const EncryptionSafeguardError& error) {
        EXPECT_EQ(rawValue(error.denial()), rawValue(expected));
        EXPECT_EQ(std::string(error.what()), EncryptionSafeguardError::sentence(expected));
    }
}

TEST(EncryptionSafeguards, RefusesEachProtectedSourceInItsLinuxForm) {
    struct Row {
        const char* situation;
        std::string path;
        std::function<void(EncryptionSafeguardFacts&)> adjust;
        std::optional<Denial> expected;
    };
    const auto none = [](EncryptionSafeguardFacts&) {};
    // Where several rules could fit, the row pins which reason is given. The last rows are near
    // misses that must pass: "/run/media/ada/Disk/Work" although "/run/user/1000" is a system
    // tree, ".configs" although ".config" is protected, and "src/timeshift" in the home although a
    // timeshift store on a disk is refused. A rule that compared bare text prefixes would fail on
    // ".configs".
    const std::vector<Row> rows = {
        {"the file-system root", "/", none, Denial::filesystemRoot},
        {"the folder of homes", "/home", none, Denial::containerRoot},
        {"the folder of removable media", "/media", none, Denial::containerRoot},
        {"the folder of mounts", "/mnt", none, Denial::containerRoot},
        {"the desktop's removable media", "/run/media", none, Denial::containerRoot},
        {"the home itself", home, none, Denial::homeDirectory},
        {"the home given with a trailing slash", std::string(home) + "/", none, Denial::homeDirectory},
        {"the home's trash", std::string(home) + "/.local/share/Trash/files/old", none, Denial::userLibrary},
        {"a mount's trash", "/media/ada/Disk/.Trash-1000/files", none, Denial::userLibrary},
        {"application data", std::string(home) + "/.local/share/Vantle", none, Denial::userLibrary},
        {"settings", std::string(home) + "/.config", none, Denial::userLibrary},
        {"caches", std::string(home) + "/.cache/thumbnails", none, Denial::userLibrary},
        {"programs", "/usr/share/doc", none, Denial::systemTree},
        {"settings of the system", "/etc", none, Denial::systemTree},
        {"variable state", "/var/tmp/x", none, Denial::systemTree},
        {"the boot files", "/boot", none, Denial::systemTree},
        {"processes", "/proc/1", none, Denial::systemTree},
        {"the kernel's objects", "/sys/class", none, Denial::systemTree},
        {"devices", "/dev/shm", none, Denial::systemTree},
        {"run-time state", "/run/user/1000", none, Denial::systemTree},
        {"add-on programs", "/opt/Vantle.app", none, Denial::systemTree},
        {"served data", "/srv/www", none, Denial::systemTree},
        {"temporary files", "/tmp/work", none, Denial::systemTree},
        {"snapper's snapshots", std::string(home) + "/.snapshots/12/snapshot", none, Denial::backupOrSnapshot},
        {"timeshift's store", "/media/ada/Backup/timeshift/snapshots/2026-12-01", none, Denial::backupOrSnapshot},
        {"timeshift's btrfs store", "/media/ada/Backup/timeshift-btrfs/snapshots", none, Denial::backupOrSnapshot},
        {"a read-only btrfs snapshot", std::string(home) + "/Work", [](auto& f) { f.isReadOnlySnapshot = true; }, Denial::backupOrSnapshot},
        {"a mount point", "/media/ada/Disk", [](auto& f) { f.isVolumeRoot = true; }, Denial::volumeRoot},
        {"an application bundle", std::string(home) + "/Tool.APP", none, Denial::bundleOrPackage},
        {"a symbolic link", std::string(home) + "/Link", [](auto& f) { f.isSymbolicLink = true; }, Denial::linkTraversal},
        {"a file", std::string(home) + "/notes.txt", [](auto& f) { f.isDirectory = false; }, Denial::notADirectory},
        {"another user's folder", "/home/grace/Work", [](auto& f) { f.isOwnedByEffectiveUser = false; }, Denial::notOwnedByYou},
        {"a plain folder in the home", std::string(home) + "/Documents/Taxes", none, std::nullopt},
        {"a folder whose name begins like a protected one", std::string(home) + "/.configs", none, std::nullopt},
        {"a project named like timeshift", std::string(home) + "/src/timeshift", none, std::nullopt},
        {"a folder on removable media", "/run/media/ada/Disk/Work", none, std::nullopt},
        {"a folder on a mounted disk", "/media/ada/Disk/Work", none, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        // Each row starts from fresh facts, so an adjustment cannot leak into the next row.
        EncryptionSafeguardFacts facts = StatedFacts::folder(row.path);
        row.adjust(facts);
        const std::optional<Denial> denial = EncryptionSafeguards::sourceDenial(facts);
        // Whether there is a refusal is compared before which one it is. The optionals are read
        // only when both hold a value, so a mismatch is reported here instead of reading an empty
        // one.
        EXPECT_EQ(denial.has_value(), row.expected.has_value());
        if (denial && row.expected) {
            EXPECT_EQ(rawValue(*denial), rawValue(*row.expected));
        }
    }
}

TEST(EncryptionSafeguards, PlansOutputsAwayFromProtectedAndNestedPlaces) {
    StatedFacts facts;
    const std::string docs = std::string(home) + "/Docs";
    facts.at(docs);
    facts.present.insert(std::string(home) + "/Taken.vtarchive");
    // A file standing where a parent folder is needed; an archive path below it is refused further
    // down.
    facts.at(std::string(home) + "/notes.txt").isDirectory = false;
    facts.at("/media/ada/Cloud").isCloudSynced = true;
    facts.at("/media/ada/Snap").isReadOnlySnapshot = true;

    // Both arguments are untidy on purpose: the source ends in a slash and the archive path
    // contains "/./". The plan has to come back with the tidy forms, since callers go on with the
    // plan's paths.
    const EncryptionSafeguardPlan plan = EncryptionSafeguards::planEncryption(docs + "/", std::string(home) + "/./Docs.vtarchive", facts);
    EXPECT_EQ(plan, (EncryptionSafeguardPlan{docs, std::string(home) + "/Docs.vtarchive"}));

    // Builds a call for expectDenial to run later. The inner lambda copies `archive`, because the
    // parameter is gone by the time the call runs; `facts` outlives it and is taken by reference.
    const auto encrypting = [&](const std::string& archive) {
        return [&facts, archive, docs] { EncryptionSafeguards::planEncryption(docs, archive, facts); };
    };
    expectDenial(encrypting(std::string(home) + "/Taken.vtarchive"), Denial::destinationExists);
    expectDenial(encrypting(std::string(home) + "/notes.txt/Docs.vtarchive"), Denial::linkTraversal);
    expectDenial(encrypting("/usr/local/Docs.vtarchive"), Denial::systemTree);
    // The archive itself would be a new name, so it is the folder around it that is judged, here
    // the root.
    expectDenial(encrypting("/Docs.vtarchive"), Denial::filesystemRoot);
    expectDenial(encrypting("/media/ada/Snap/Docs.vtarchive"), Denial::backupOrSnapshot);
    // An archive inside its own source would become part of the tree being sealed.
    expectDenial(encrypting(docs + "/inside/Docs.vtarchive"), Denial::pathOverlap);
    // A synced folder may receive an archive, while a restore into the same folder is refused
    // below.
    EXPECT_NO_THROW(EncryptionSafeguards::planEncryption(docs, "/media/ada/Cloud/Docs.vtarchive", facts));

    // Decryption needs its source to be a file, and an unstated path would pass as a folder.
    facts.at(std::string(home) + "/Docs.vtarchive").isDirectory = false;
    const auto restoring = [&](const std::string& destination) {
        return [&facts, destination] { EncryptionSafeguards::planDecryption(std::string(home) + "/Docs.vtarchive", destination, facts); };
    };
    // The first pair of parentheses builds the call and the second runs it.
    EXPECT_NO_THROW(restoring(std::string(home) + "/Restored")());
    expectDenial(restoring("/media/ada/Cloud/Restored"), Denial::cloudSyncedDestination);
    expectDenial(restoring(std::string(home) + "/Docs.vtarchive/x"), Denial::linkTraversal);
    // Stated without a change, so it stays a folder and is refused as an archive whatever its name
    // ends in.
    facts.at(std::string(home) + "/Folder.vtarchive");
    expectDenial([&] { EncryptionSafeguards::planDecryption(std::string(home) + "/Folder.vtarchive", "/x", facts); }, Denial::notAFile);
}

TEST(EncryptionSafeguards, AsksForFivePercentMoreThanThePlaintextAndThirtyTwoMebibytes) {
    EXPECT_EQ(EncryptionSafeguards::requiredCapacityBytes(0), 33554432);
    // The five percent is rounded down: 99 / 20 gives 4, so 99 + 4 + 33554432 = 33554535. For
    // 1000000000 the sum is 1000000000 + 50000000 + 33554432.
    EXPECT_EQ(EncryptionSafeguards::requiredCapacityBytes(99), 33554535);
    EXPECT_EQ(EncryptionSafeguards::requiredCapacityBytes(1000000000), 1083554432);
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // Very large amounts are pinned to the largest 64-bit value, and half of that value is already
    // among them.
    EXPECT_EQ(EncryptionSafeguards::requiredCapacityBytes(largest / 2), largest);
    // Exactly the required amount is enough and one byte less is not. An unknown capacity has its
    // own reason and never counts as enough.
    EXPECT_EQ(EncryptionSafeguards::capacityDenial(99, 33554535), std::nullopt);
    EXPECT_EQ(EncryptionSafeguards::capacityDenial(99, 33554534), Denial::insufficientSpace);
    EXPECT_EQ(EncryptionSafeguards::capacityDenial(99, std::nullopt), Denial::unmeasurableSpace);
    StatedFacts facts;
    expectDenial([&] { EncryptionSafeguards::approveCapacity(1, "/x", facts); }, Denial::unmeasurableSpace);
    facts.capacity = 33554432;
    EXPECT_NO_THROW(EncryptionSafeguards::approveCapacity(0, "/x", facts));
    // 100 bytes need 33554432 + 105, which is 105 more than the stated capacity.
    expectDenial([&] { EncryptionSafeguards::approveCapacity(100, "/x", facts); }, Denial::insufficientSpace);
}

TEST(EncryptionSafeguards, DenialsReadAndWriteTheirCaseNames) {
    // Names match by exact case, and an unknown name gives an empty result instead of an
    // exception.
    EXPECT_EQ(fromRawValue<Denial>("pathOverlap"), Denial::pathOverlap);
    EXPECT_EQ(fromRawValue<Denial>("PathOverlap"), std::nullopt);
    EXPECT_EQ(rawValue(Denial::unmeasurableSpace), "unmeasurableSpace");
    EXPECT_EQ(EncryptionSafeguards::components("/a//b/"), (std::vector<std::string>{"a", "b"}));
    // A path is not its own descendant.
    EXPECT_FALSE(EncryptionSafeguards::isDescendant("/a", "/a"));
    EXPECT_TRUE(EncryptionSafeguards::overlaps("/a/b", "/a"));
    // "Docs.vtarchive" begins with the text "Docs" but is a different component. Were this an
    // overlap, the usual archive beside its folder would be refused.
    EXPECT_FALSE(EncryptionSafeguards::overlaps("/home/ada/Docs", "/home/ada/Docs.vtarchive"));
}

// The system's own facts, in a home that the test build names in a folder of the build tree.
TEST(SystemEncryptionSafeguardFacts, PassesAPlainFolderOfTheHomeAndRefusesLinksAndTheHome) {
    // The stand-in home lies in the user's own home: the build folder may itself lie in a tree the
    // safeguards refuse (a clone in /tmp).
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_dir == nullptr || ::access(user->pw_dir, W_OK) != 0) GTEST_SKIP() << "needs a writable home";
    testing::TemporaryFolder place("vt-safeguards", user->pw_dir);
    const fs::path homeFolder = place.path() / "home";
    fs::create_directories(homeFolder / "Docs");
    fs::create_directory_symlink(homeFolder / "Docs", homeFolder / "Docs link");
    std::ofstream(homeFolder / "Docs" / "file") << "x";
    // From here on the rules treat the temporary folder as the home. The override outlives this
    // test's locals, hence the reset at the end.
    TestHooks::setHomeOverride(homeFolder);
    const SystemEncryptionSafeguardFacts facts;

    const EncryptionSafeguardPlan plan = EncryptionSafeguards::planEncryption(homeFolder / "Docs", homeFolder / "Docs.vtarchive", facts);
    // Compared with the canonical path because the user's real home may itself be reached through
    // a link.
    EXPECT_EQ(plan.source, fs::canonical(homeFolder / "Docs"));
    // The file holds just "x", so planning judges the place and kind of an archive and not its
    // contents.
    EXPECT_NO_THROW(EncryptionSafeguards::planDecryption(homeFolder / "Docs" / "file", homeFolder / "Restored", facts));
    // Neither of the last two folders exists yet, and the capacity must still be measurable, as
    // space is checked for outputs that are still to be made.
    EXPECT_TRUE(facts.availableCapacityBytes(homeFolder / "not yet" / "there").has_value());
    expectDenial([&] { EncryptionSafeguards::planEncryption(homeFolder / "Docs link", homeFolder / "L.vtarchive", facts); },
                 Denial::linkTraversal);
    expectDenial([&] { EncryptionSafeguards::planEncryption(homeFolder, place.path() / "H.vtarchive", facts); }, Denial::homeDirectory);
    // Source and archive are the same path here, and the taken destination is the reason reported,
    // not the overlap.
    expectDenial([&] { EncryptionSafeguards::planEncryption(homeFolder / "Docs", homeFolder / "Docs", facts); }, Denial::destinationExists);
    expectDenial([&] { EncryptionSafeguards::planEncryption(homeFolder / "Missing", homeFolder / "M.vtarchive", facts); },
                 Denial::unreadableLocation);
    expectDenial([&] { EncryptionSafeguards::planEncryption(homeFolder / "Docs", homeFolder / "gone" / "D.vtarchive", facts); },
                 Denial::unreadableLocation);
    expectDenial([&] { EncryptionSafeguards::planEncryption("/", homeFolder / "R.vtarchive", facts); }, Denial::filesystemRoot);
    expectDenial([&] { EncryptionSafeguards::planEncryption("/etc", homeFolder / "E.vtarchive", facts); }, Denial::systemTree);
    // /proc is a mount of its own on Linux, which makes it a mount point that needs no setup.
    EXPECT_TRUE(facts.facts("/proc").isVolumeRoot);
    TestHooks::setHomeOverride(std::nullopt);
}

}  // namespace
}  // namespace vantle
