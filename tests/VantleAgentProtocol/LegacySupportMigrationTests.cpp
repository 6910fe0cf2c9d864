/*
 * Runs LegacySupportMigration::run on a temporary support folder and checks which entries reach
 * the current folder, which stay in the legacy one and which are not touched. Each test lays out a
 * tree through the fixture, runs the migration and reads the tree back; some run it again on the
 * changed tree. Together they state the merge rule: a lone legacy folder moves whole, beside an
 * existing current folder an entry moves if its name is free there, and a legacy path that is a
 * link or a plain file stays. The last test swaps the legacy folder from a second thread while the
 * migration runs.
 */
#include "VantleAgentProtocol/LegacySupportMigration.h"
#include "VantlePlatform/Files/PrivateFiles.h"

#include "support/FileContents.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <map>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

class LegacySupportMigrationTest : public ::testing::Test {
protected:
    fs::path support() const { return temp_.path(); }
    fs::path legacy() const { return temp_.path() / "Quillmark"; }
    fs::path current() const { return temp_.path() / "Vantle"; }
    void file(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }
    // Reads through PrivateFiles with a limit argument of 1000, so test contents are kept short.
    std::string read(const fs::path& path) { return stringOf(PrivateFiles::read(path, 1000)); }

private:
    // GoogleTest builds a new fixture object for each test, so each one starts with its own empty
    // folder.
    TemporaryFolder temp_{"vt-location"};
};

TEST_F(LegacySupportMigrationTest, OnlyTheLegacyFolderBecomesTheCurrentOneWhole) {
    file(legacy() / "AgentBridge" / "v1" / "req.json", "r");
    file(legacy() / ".hidden", "h");
    LegacySupportMigration::run(support());
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_EQ(read(current() / "AgentBridge" / "v1" / "req.json"), "r");
    EXPECT_EQ(read(current() / ".hidden"), "h");
    LegacySupportMigration::run(support());  // idempotent
    EXPECT_EQ(read(current() / ".hidden"), "h");
}

// Clashes are decided by the top-level name. AgentBridge exists on both sides, so the legacy one
// stays with its file "old" even though "old" itself would not collide, while Groups moves because
// its name is free.
TEST_F(LegacySupportMigrationTest, TheCurrentFolderWinsAndClashesStayBehind) {
    file(legacy() / "AgentBridge" / "old", "legacy");
    file(legacy() / "Groups" / "groups.json", "g");
    file(current() / "AgentBridge" / "new", "current");
    LegacySupportMigration::run(support());
    EXPECT_EQ(read(current() / "Groups" / "groups.json"), "g");
    EXPECT_EQ(read(current() / "AgentBridge" / "new"), "current");
    EXPECT_FALSE(fs::exists(current() / "AgentBridge" / "old"));
    EXPECT_EQ(read(legacy() / "AgentBridge" / "old"), "legacy");
    EXPECT_FALSE(fs::exists(legacy() / "Groups"));
}

TEST_F(LegacySupportMigrationTest, AnEmptyLegacyFolderIsRemovedAndAFileIsLeftAlone) {
    fs::create_directories(legacy());
    fs::create_directories(current());
    LegacySupportMigration::run(support());
    EXPECT_FALSE(fs::exists(legacy()));

    // The first run removed the legacy folder, so its name is free to be created again here as a
    // plain file.
    file(legacy(), "not a folder");
    LegacySupportMigration::run(support());
    EXPECT_EQ(read(legacy()), "not a folder");
}

TEST_F(LegacySupportMigrationTest, ALegacySymbolicLinkIsLeftInPlace) {
    const auto elsewhere = support() / "elsewhere";
    file(elsewhere / "secret", "s");
    ASSERT_EQ(::symlink(elsewhere.c_str(), legacy().c_str()), 0);
    LegacySupportMigration::run(support());
    EXPECT_TRUE(fs::is_symlink(legacy()));
    EXPECT_FALSE(fs::exists(current()));
    EXPECT_EQ(read(elsewhere / "secret"), "s");

    // The first run had no current folder and could have renamed the link itself. With a current
    // folder present the merge path is taken instead, which must not walk through the link and
    // move the target's entries.
    fs::create_directories(current());
    LegacySupportMigration::run(support());
    EXPECT_FALSE(fs::exists(current() / "secret"));
    EXPECT_TRUE(fs::exists(elsewhere / "secret"));
}

// Every file below the folder with its content.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    // Folders get a marker as their content, so an empty folder that appears or vanishes also
    // makes two maps differ.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? testing::readText(entry.path()) : "<folder>";
    return files;
}

// The race a same-user agent can run against the migration: it fills the legacy folder with the
// names of a folder it wants moved (the item store: "item.key", a service folder, items), waits
// with inotify for the first entry to leave the legacy folder, and at that moment exchanges the
// legacy folder for a link to its target. A migration that renames by path would go on to move
// the target's own entries.
TEST_F(LegacySupportMigrationTest, ALegacyFolderSwappedForALinkAtTheFirstRenameLeavesTheTargetUntouched) {
    const fs::path target = support() / "store";
    file(target / "item.key", "key");
    file(target / "service" / "item", "sealed");
    file(legacy() / "item.key", "decoy");
    file(legacy() / "service" / "decoy", "decoy");
    // The 400 extra entries give the migration work that is still left when the first rename wakes
    // the other thread. The target carries the same names with other contents, so a move that went
    // through the link would find a match and be noticed.
    for (int i = 0; i < 400; ++i) {
        const std::string name = "entry-" + std::to_string(i);
        file(target / name, "target " + name);
        file(legacy() / name, "legacy " + name);
    }
    // The current folder has to exist, otherwise the legacy folder would move whole in one rename
    // and there would be no entries moving one by one.
    fs::create_directories(current());
    const fs::path link = support() / "swap";
    fs::create_directory_symlink(target, link);
    const auto before = filesBelow(target);

    // The watch is in place before the thread and the migration start, so the first move cannot be
    // missed.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, legacy().c_str(), IN_MOVED_FROM), 0);
    bool swapped = false;
    std::thread agent([&] {
        struct pollfd ready {
            watch, POLLIN, 0
        };
        // The ten-second limit lets the thread end when no entry moves, so that join returns and
        // the test fails at the swapped check.
        if (::poll(&ready, 1, 10000) != 1) return;
        // RENAME_EXCHANGE swaps both names in one atomic step, so at no moment is the legacy path
        // absent for the migration.
        swapped = ::syscall(SYS_renameat2, AT_FDCWD, legacy().c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
    });
    LegacySupportMigration::run(support());
    // Joining orders the thread's write before the reads below, which is why a plain bool is
    // enough.
    agent.join();
    ::close(watch);

    // Without a completed exchange the comparisons below would pass and prove nothing about the
    // race.
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(fs::is_symlink(legacy())) << "the exchange put the link in the legacy folder's place";
    EXPECT_EQ(filesBelow(target), before);
    // What arrived must come from the legacy tree: a "target " text, "key" or "sealed" here would
    // mean that an entry was taken through the link.
    for (const auto& [name, content] : filesBelow(current()))
        EXPECT_TRUE(content == "<folder>" || content.starts_with("legacy ") || content == "decoy") << name;
}

}  // namespace
}  // namespace vantle
