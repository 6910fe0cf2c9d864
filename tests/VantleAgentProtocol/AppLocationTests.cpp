/*
 * Checks which Vantle.app paths count as installed, how copies elsewhere are found and explained,
 * and how a Quillmark support folder turns into the Vantle one. The location tests share a
 * process-wide override of the installed path, so those that set it clear it again at their end.
 * Tests that touch the disk work inside a temporary folder.
 */
#include "VantleAgentProtocol/InstalledAppLocation.h"
#include "VantleAgentProtocol/LegacySupportMigration.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/TestHooks.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

void makeBundle(const fs::path& bundle) {
    fs::create_directories(bundle / "Contents/MacOS");
    // The stream is a temporary that closes at the end of this statement, before the mode is set.
    // New files get no execute bit, hence the chmod that follows.
    std::ofstream(bundle / "Contents/MacOS/Vantle") << "#!/bin/sh\n";
    ::chmod((bundle / "Contents/MacOS/Vantle").c_str(), 0755);
}

TEST(InstalledAppLocation, PathsAndExactCanonicalMatch) {
    TestHooks::setInstalledAppOverride(std::nullopt);
    EXPECT_EQ(InstalledAppLocation::canonicalPaths("/home/a"), (std::vector<std::string>{VANTLE_INSTALLED_APP_DEFAULT, "/home/a/Applications/Vantle.app"}));
    EXPECT_EQ(InstalledAppLocation::searchDirectories("/home/a")[1], "/home/a/Applications");
    EXPECT_TRUE(InstalledAppLocation::isCanonical("/home/a/Applications/Vantle.app", "/home/a"));
    // Paths are compared as exact strings, so a trailing slash is enough to make one not
    // canonical.
    EXPECT_FALSE(InstalledAppLocation::isCanonical("/home/a/Applications/Vantle.app/", "/home/a"));
    EXPECT_FALSE(InstalledAppLocation::isCanonical(std::string(VANTLE_INSTALLED_APP_DEFAULT) + "/", "/home/a"));
}

TEST(InstalledAppLocation, Explanations) {
    // The override ends up in the last sentence of the explanation, so the expected texts do not
    // depend on the default path set at build time.
    TestHooks::setInstalledAppOverride(fs::path("/opt/Vantle.app"));
    EXPECT_EQ(InstalledAppLocation::notInstalledExplanation("Vantle is not installed", {}), "Vantle is not installed");
    EXPECT_EQ(InstalledAppLocation::notInstalledExplanation("Vantle is not installed", {"/home/a/Downloads/Vantle.app"}),
              "Vantle is not installed. A Vantle bundle is installed at /home/a/Downloads/Vantle.app, which is not a location this CLI "
              "drives. Presence, group custody and auto-update stay disabled until it is moved to /opt/Vantle.app.");
    // Only the first copy is named and the others are counted: three paths give "and 2 more".
    EXPECT_EQ(InstalledAppLocation::notInstalledExplanation("Base", {"/x/A.app", "/x/B.app", "/x/C.app"}),
              "Base. A Vantle bundle is installed at /x/A.app, which is not a location this CLI drives (and 2 more). Presence, group "
              "custody and auto-update stay disabled until it is moved to /opt/Vantle.app.");
    TestHooks::setInstalledAppOverride(std::nullopt);
}

TEST(InstalledAppLocation, MisplacedCopiesAreFoundInSearchOrder) {
    TemporaryFolder temp{"vt-location"};
    const std::string home = temp.path().string();
    // With the override inside the temporary folder, a real installation on the machine cannot
    // affect the result.
    TestHooks::setInstalledAppOverride(temp.path() / "system" / "Vantle.app");
    makeBundle(temp.path() / "system" / "Vantle.app");              // canonical: not misplaced
    makeBundle(temp.path() / "Applications" / "Vantle.app");        // canonical: not misplaced
    makeBundle(temp.path() / "Desktop" / "Vantle copy.app");
    makeBundle(temp.path() / "Downloads" / "Vantle.app");
    fs::create_directories(temp.path() / "Downloads" / "Empty.app");  // no executable
    // Downloads comes before Desktop although Desktop was created first and sorts first by name,
    // so the result follows the search order.
    EXPECT_EQ(InstalledAppLocation::misplacedCopies(home),
              (std::vector<std::string>{home + "/Downloads/Vantle.app", home + "/Desktop/Vantle copy.app"}));
    TestHooks::setInstalledAppOverride(std::nullopt);
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty support
// folder.
class LegacySupportMigrationTest : public ::testing::Test {
protected:
    fs::path support() const { return temp_.path(); }
    fs::path legacy() const { return temp_.path() / "Quillmark"; }
    fs::path current() const { return temp_.path() / "Vantle"; }
    void file(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }
    std::string read(const fs::path& path) { return stringOf(PrivateFiles::read(path, 1000)); }

private:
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

TEST_F(LegacySupportMigrationTest, TheCurrentFolderWinsAndClashesStayBehind) {
    file(legacy() / "AgentBridge" / "old", "legacy");
    file(legacy() / "Groups" / "groups.json", "g");
    file(current() / "AgentBridge" / "new", "current");
    // The merge works on top-level entries. Groups has no counterpart and moves, while AgentBridge
    // exists on both sides and stays behind whole, even though no file inside it clashes.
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

    // The first run removed the legacy folder, which frees its path for a plain file of the same
    // name.
    file(legacy(), "not a folder");
    LegacySupportMigration::run(support());
    EXPECT_EQ(read(legacy()), "not a folder");
}

TEST_F(LegacySupportMigrationTest, ALegacySymbolicLinkIsLeftInPlace) {
    const auto elsewhere = support() / "elsewhere";
    file(elsewhere / "secret", "s");
    // The checks below mean nothing without the link, so the test stops here if it cannot be made.
    ASSERT_EQ(::symlink(elsewhere.c_str(), legacy().c_str()), 0);
    LegacySupportMigration::run(support());
    EXPECT_TRUE(fs::is_symlink(legacy()));
    EXPECT_FALSE(fs::exists(current()));
    EXPECT_EQ(read(elsewhere / "secret"), "s");

    // With a current folder present the run could merge entries, and must not follow the link to
    // take them from elsewhere.
    fs::create_directories(current());
    LegacySupportMigration::run(support());
    EXPECT_FALSE(fs::exists(current() / "secret"));
    EXPECT_TRUE(fs::exists(elsewhere / "secret"));
}

}  // namespace
}  // namespace vantle
