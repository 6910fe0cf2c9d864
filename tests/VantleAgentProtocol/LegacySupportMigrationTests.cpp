#include "VantleAgentProtocol/LegacySupportMigration.h"
#include "VantlePlatform/PrivateFiles.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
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

    fs::create_directories(current());
    LegacySupportMigration::run(support());
    EXPECT_FALSE(fs::exists(current() / "secret"));
    EXPECT_TRUE(fs::exists(elsewhere / "secret"));
}

}  // namespace
}  // namespace vantle
