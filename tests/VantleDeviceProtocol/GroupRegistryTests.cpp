#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDeviceProtocol/OpenSSLCommand.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/DiagnosticsFixtures.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::TemporaryFolder;
using testing::writeFile;

// A whole second, since a stored timestamp with a fraction is refused. The corrupt-file test
// searches the stored text for this time of day, so changing it here means changing it there.
const BridgeDate when = *BridgeJSON::parseDate("2026-03-01T09:30:00Z");

// Gives a group that the registry accepts: one owner with one device. The project follows from the
// id ("alpha" gives "alpha-project"), and the display name is the part tests vary to tell two
// groups with the same id apart.
SecretGroup groupNamed(const std::string& id, const std::string& displayName = "Team") {
    Party owner;
    owner.id = "owner";
    owner.displayName = "Robin";
    owner.role = PartyRole::owner;
    DeviceKeyReference laptop;
    laptop.id = "devkey_0123456789abcdef0123456789abcdef";
    laptop.label = "Laptop";
    laptop.addedAt = when;
    owner.devices = {laptop};
    owner.addedAt = when;
    SecretGroup group;
    group.id = id;
    group.project = id + "-project";
    group.displayName = displayName;
    group.formation = Formation::singleParty;
    group.parties = {owner};
    group.createdAt = when;
    group.updatedAt = when;
    return group;
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. A path that cannot
// be examined gives 0, which fails a comparison with 0700 or 0600. The mask keeps the setuid,
// setgid and sticky bits, so a stray one of those fails the comparison too.
unsigned modeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

std::vector<std::string> idsOf(const std::vector<SecretGroup>& groups) {
    std::vector<std::string> ids;
    for (const SecretGroup& group : groups) ids.push_back(group.id);
    return ids;
}

// Returns the text of the exception, or "no error" when the step succeeds, so a missing refusal
// appears as an ordinary string mismatch.
std::string registrySentenceOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

class GroupRegistryTest : public ::testing::Test {
protected:
    TemporaryFolder temp_{"vt-groups"};
    testing::ProtectedStateStandIn state_;
    GroupRegistry registry_;
    fs::path folder_ = registry_.directory();
};

// The registry decides whose key a value is sealed to: it lies in the protected state, and the
// home holds nothing of it.
TEST(GroupRegistry, DefaultFolderIsInTheProtectedStateNotTheHome) {
    testing::TemporaryHome home;
    testing::ProtectedStateStandIn state;
    GroupRegistry registry;
    EXPECT_EQ(registry.directory(), state.userFolder() / "Groups" / "v1");
    registry.upsert(groupNamed("alpha"));
    EXPECT_EQ(modeOf(registry.directory()), 0700u);
    EXPECT_EQ(modeOf(registry.directory() / "groups.json"), 0600u);
    EXPECT_FALSE(fs::exists(home.path() / ".local" / "share" / "Vantle" / "Groups"));
    EXPECT_TRUE(registry.hasFile());
}

// The file checks come after both reads, so a read that created the file as a side effect would be
// caught.
TEST_F(GroupRegistryTest, ReadingAnEmptyRegistryCreatesNoFile) {
    EXPECT_TRUE(registry_.groups().empty());
    EXPECT_FALSE(registry_.group("team"));
    EXPECT_FALSE(registry_.hasFile());
    EXPECT_FALSE(fs::exists(registry_.file()));
}

TEST_F(GroupRegistryTest, UpsertKeepsOrderAndRemoveRewrites) {
    registry_.upsert(groupNamed("alpha"));
    registry_.upsert(groupNamed("beta"));
    registry_.upsert(groupNamed("gamma"));
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(registry_.file()), 0600u);
    EXPECT_EQ(modeOf(folder_ / ".groups.lock"), 0600u);

    // An id that is already stored is replaced where it stands: beta stays second, between alpha
    // and gamma, and only its name changes.
    registry_.upsert(groupNamed("beta", "Renamed"));
    EXPECT_EQ(idsOf(registry_.groups()), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(registry_.group("beta")->displayName, "Renamed");

    registry_.remove("alpha");
    EXPECT_EQ(idsOf(registry_.groups()), (std::vector<std::string>{"beta", "gamma"}));
    const Bytes before = readBytes(registry_.file());
    // Removing an unknown id is no error and leaves the file's bytes as they were.
    registry_.remove("absent");
    EXPECT_EQ(readBytes(registry_.file()), before);

    // A folder opened up by someone is closed again by the next write.
    fs::permissions(folder_, fs::perms(0755));
    registry_.remove("gamma");
    EXPECT_EQ(modeOf(folder_), 0700u);
}

// Unlike a read, a remove writes the file even when there was nothing to remove, so the result is
// an empty list and not an absent file.
TEST_F(GroupRegistryTest, RemovingFromNoFileLeavesAnEmptyArray) {
    registry_.remove("anything");
    EXPECT_EQ(stringOf(readBytes(registry_.file())), "[]");
    EXPECT_EQ(modeOf(registry_.file()), 0600u);
}

TEST_F(GroupRegistryTest, AnInvalidGroupTouchesNothing) {
    registry_.upsert(groupNamed("alpha"));
    const Bytes before = readBytes(registry_.file());
    SecretGroup tooMany = groupNamed("beta");
    // Eight copies plus the original owner make nine parties, one above the limit. The copies get
    // ids of their own and no devices, so they do not repeat the owner's id or device key.
    for (int i = 0; i < 8; ++i) {
        Party extra = tooMany.parties.front();
        extra.id = "extra-" + std::to_string(i);
        extra.devices.clear();
        tooMany.parties.push_back(extra);
    }
    EXPECT_EQ(registrySentenceOf([&] { registry_.upsert(tooMany); }), "A group must have between one and eight parties");
    EXPECT_EQ(readBytes(registry_.file()), before);
}

// An upsert adds to a list kept in one file. If two processes read the same list and then both
// wrote, the later write would drop the other's group, and fewer than 400 would remain.
TEST_F(GroupRegistryTest, TwoProcessesUpsertingLoseNothing) {
    constexpr int perProcess = 200;
    std::vector<pid_t> children;
    for (const char* prefix : {"left", "right"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must not return into the test framework. Exceptions become an exit status,
            // and _exit skips the destructors and exit handlers that the child shares with its
            // parent, which could otherwise remove the folders still in use.
            int status = 0;
            try {
                GroupRegistry own;
                for (int i = 0; i < perProcess; ++i) own.upsert(groupNamed(std::string(prefix) + "-" + std::to_string(i)));
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    // Both children must have ended before the file is read. A child killed by a signal fails here
    // as well as one that reported an error.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::vector<SecretGroup> stored = registry_.groups();
    ASSERT_EQ(stored.size(), 2u * perProcess);
    const std::vector<std::string> ids = idsOf(stored);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 2u * perProcess);
    // Each process's own groups keep the order in which it added them.
    int nextLeft = 0;
    // Groups of the other process may fall in between, so left-0, right-0, left-1 passes while
    // left-1 before left-0 fails.
    for (const std::string& id : ids) {
        if (id.rfind("left-", 0) == 0) {
            EXPECT_EQ(id, "left-" + std::to_string(nextLeft++));
        }
    }
    EXPECT_EQ(modeOf(registry_.file()), 0600u);
    // The file is exactly the strict, canonical form: sorted keys, no whitespace, one document.
    const Bytes file = readBytes(registry_.file());
    EXPECT_NO_THROW(BridgeJSON::requireCanonical(file));
    EXPECT_EQ(file, BridgeJSON::encode(BridgeJSON::documentArray(stored)));
}

TEST_F(GroupRegistryTest, ACorruptRegistryIsReportedAndNeverOverwritten) {
    registry_.upsert(groupNamed("alpha"));
    const std::string valid = stringOf(readBytes(registry_.file()));
    // The last two rows are cut from a valid file, so each has one fault. The first drops the text
    // from "formation" up to and including the next comma; the second swaps the nine characters
    // 09:30:00Z for a time with milliseconds.
    const struct {
        const char* situation;
        std::string content;
    } rows[] = {
        {"not JSON", "{\"truncated"},
        {"an object instead of a list", "{}"},
        {"a group without its formation",
         valid.substr(0, valid.find("\"formation\"")) + valid.substr(valid.find(",", valid.find("\"formation\"")) + 1)},
        {"a timestamp with a fraction",
         [&] {
             std::string text = valid;
             text.replace(text.find("09:30:00Z"), 9, "09:30:00.250Z");
             return text;
         }()},
    };
    for (const auto& row : rows) {
        writeFile(registry_.file(), bytesOf(row.content));
        EXPECT_THROW((void)registry_.groups(), DocumentError) << row.situation;
        EXPECT_THROW(registry_.upsert(groupNamed("beta")), DocumentError) << row.situation;
        EXPECT_THROW(registry_.remove("alpha"), DocumentError) << row.situation;
        // Checked after a read, an upsert and a remove have all failed, so none of them may have
        // replaced the damaged content with a fresh list.
        EXPECT_EQ(stringOf(readBytes(registry_.file())), row.content) << row.situation;
    }
}

// Reading returns stored groups even if they break the registry's rules, while a write checks the
// whole stored list first and refuses.
TEST_F(GroupRegistryTest, StoredFaultsBlockWritesButNotReads) {
    SecretGroup first = groupNamed("alpha");
    SecretGroup duplicate = groupNamed("alpha", "Second");
    // Written by hand, because upsert would replace the first alpha instead of storing a second
    // one.
    const std::string twice = "[" + BridgeJSON::encodeString(first.toJSON()) + "," + BridgeJSON::encodeString(duplicate.toJSON()) + "]";
    (void)ProtectedFolder::open(registry_.folder());
    writeFile(registry_.file(), bytesOf(twice));
    fs::permissions(registry_.file(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_EQ(registry_.groups().size(), 2u);
    // With two groups of one id, the lookup gives the first in the file: "Team", not "Second".
    EXPECT_EQ(registry_.group("alpha")->displayName, "Team");
    EXPECT_EQ(registrySentenceOf([&] { registry_.upsert(groupNamed("beta")); }), "The group registry has duplicate group IDs");
    EXPECT_EQ(registrySentenceOf([&] { registry_.remove("gamma"); }), "The group registry has duplicate group IDs");
    EXPECT_EQ(stringOf(readBytes(registry_.file())), twice);

    SecretGroup invalid = groupNamed("alpha");
    invalid.displayName = " padded";
    writeFile(registry_.file(), BridgeJSON::encode(BridgeJSON::documentArray(std::vector<SecretGroup>{invalid})));
    EXPECT_EQ(registry_.groups().size(), 1u);
    // The new group is valid; the sentence is about the stored one, whose name begins with a
    // space.
    EXPECT_EQ(registrySentenceOf([&] { registry_.upsert(groupNamed("beta")); }), "The group name is invalid");
}

TEST_F(GroupRegistryTest, AFileOrALinkInPlaceOfTheFolderIsRefused) {
    (void)ProtectedFolder::open(registry_.folder().parent_path());
    writeFile(folder_, bytesOf("not a folder"));
    EXPECT_THROW(registry_.upsert(groupNamed("alpha")), ProtectedFolderError);
    EXPECT_THROW((void)registry_.groups(), ProtectedFolderError);
    EXPECT_EQ(stringOf(readBytes(folder_)), "not a folder");

    // A symbolic link to a real folder is not followed either.
    fs::remove(folder_);
    fs::create_directories(temp_.path() / "elsewhere");
    fs::create_directory_symlink(temp_.path() / "elsewhere", folder_);
    EXPECT_THROW(registry_.remove("alpha"), ProtectedFolderError);
    // An empty target shows that nothing was written through the link, not even a lock file.
    EXPECT_TRUE(fs::is_empty(temp_.path() / "elsewhere"));
}

}  // namespace
}  // namespace vantle
