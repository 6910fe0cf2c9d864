/*
 * Checks how an app role comes out of three inputs: the e-mail address, whether this is an
 * operator build, and the choice stored in the user defaults. The fixture points the home folder
 * at a temporary one, so the defaults the tests write and the ones LocalAppRole reads are the same
 * short-lived file. Each test then resolves a role against one configured address, or against
 * none.
 */
#include "Vantle/Entry/LocalAppRole.h"

#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

class LocalAppRoleTest : public ::testing::Test {
protected:
    void SetUp() override { TestHooks::setHomeOverride(home_); }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }
    // Declared before home_, which is initialized from it; members are built in declaration order,
    // so swapping the two would read a folder not yet made.
    const vantle::testing::TemporaryFolder homeFolder_{"vantle-role", "/tmp"};
    const fs::path home_ = homeFolder_.path();
    const AppRoleConfiguration configuration{{"ops@example.com"}, {}};
};

TEST_F(LocalAppRoleTest, StoredChoiceCanLowerTheRoleButNeverRaiseIt) {
    struct Row {
        std::optional<std::string> stored;
        const char* email;
        bool operatorBuild;
        AppRole role;
    };
    const Row rows[] = {
        {std::nullopt, " OPS@example.com\n", true, AppRole::admin}, {"member", "ops@example.com", true, AppRole::member},
        {"admin", "ops@example.com", true, AppRole::admin},         {"superuser", "ops@example.com", true, AppRole::admin},
        {"admin", "ops@example.com", false, AppRole::member},       {"admin", "someone@example.com", true, AppRole::member},
        {std::nullopt, "ops@example.com", false, AppRole::member},
    };
    UserDefaults defaults = UserDefaults::standard();
    for (const Row& row : rows) {
        if (row.stored) {
            defaults.setString("vt.appRole", *row.stored);
        } else {
            // Removing the key matters in the last row: it follows a row that stored "admin" and
            // would otherwise run with that leftover value.
            defaults.remove("vt.appRole");
        }
        EXPECT_EQ(LocalAppRole::resolve(row.email, row.operatorBuild, configuration), row.role)
            << row.stored.value_or("(nothing)") << " " << row.email << " " << row.operatorBuild;
    }
}

TEST_F(LocalAppRoleTest, DamagedDefaultsCountAsNoStoredChoice) {
    fs::create_directories(home_ / ".config/Vantle");
    { std::ofstream(home_ / ".config/Vantle/defaults.json") << "[not an object"; }
    EXPECT_EQ(LocalAppRole::storedChoice(), std::nullopt);
    EXPECT_EQ(LocalAppRole::resolve("ops@example.com", true, configuration), AppRole::admin);
}

TEST_F(LocalAppRoleTest, WithoutDeploymentSettingsEveryInstallationIsAMember) {
    EXPECT_EQ(LocalAppRole::resolve("ops@example.com", true), AppRole::member);
}

}  // namespace
}  // namespace vantle
