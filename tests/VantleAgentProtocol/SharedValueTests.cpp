/*
 * Pins down the exact spelling of shared values and the rules that decide an app role. The role
 * tests build an AppRoleConfiguration and ask AppRolePolicy what a given e-mail, authority and
 * stored choice come to; the last one also stores a choice and reads it back through UserDefaults,
 * under a temporary home.
 */
#include "VantleAgentProtocol/ActionItem.h"
#include "VantleAgentProtocol/AppRolePolicy.h"
#include "VantleAgentProtocol/VantleVersion.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Session/UserDefaults.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;

TEST(ActionKind, RawValuesAreExact) {
    // Each case goes to its raw string and back, so two cases that shared a string would fail
    // here.
    for (ActionKind kind : ActionKinds::allCases) EXPECT_EQ(fromRawValue<ActionKind>(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(ActionKind::bulkSecretHandoff), "bulkSecretHandoff");
    EXPECT_FALSE(fromRawValue<ActionKind>("secretrequest").has_value());
}

TEST(ActionItem, EqualityComparesTheExpiry) {
    ActionItem a{"req_1", ActionKind::secretRequest, "t", "s", "r", "why", BridgeDate{}, std::nullopt};
    ActionItem b = a;
    EXPECT_EQ(a, b);
    // An expiry that holds the default date still differs from having no expiry.
    b.expiresAt = BridgeDate{};
    EXPECT_NE(a, b);
}

TEST(AppRole, Members) {
    EXPECT_EQ(AppRoles::displayName(AppRole::member), "User");
    EXPECT_TRUE(AppRoles::canViewUsersBoard(AppRole::admin));
    EXPECT_FALSE(AppRoles::isOperator(AppRole::member));
    EXPECT_FALSE(fromRawValue<AppRole>("Admin").has_value());
    EXPECT_EQ(VantleVersion::line, "vantle/0.9.106 (build 123)");
}

TEST(AppRolePolicy, AStoredChoiceLowersButNeverRaises) {
    AppRoleConfiguration configuration{AppRoleConfiguration::parseList(" Ops@Example.com ,other@example.com", true),
                                       AppRoleConfiguration::parseList("a1b2c3d4e5f6", false)};
    // The list was given with a leading space and capitals, so this entry is found because parsing
    // trimmed it and put it in lower case.
    EXPECT_EQ(configuration.adminEmails.count("ops@example.com"), 1u);
    // With its capitals and trailing line feed this e-mail matches the list only if resolve
    // normalises it first; otherwise the entitled rows would come out as member.
    const std::string email = "OPS@example.com\n";
    // The admin role takes both a listed e-mail and authority. A stored "member" lowers it, a
    // stored "admin" does not make up for missing authority, and a value that names no role, such
    // as "root", counts as nothing stored.
    struct Row {
        const char* situation;
        std::string email;
        bool authority;
        std::optional<std::string> stored;
        AppRole expected;
    } rows[] = {
        {"entitled, nothing stored", email, true, std::nullopt, AppRole::admin},
        {"entitled, member stored", email, true, "member", AppRole::member},
        {"entitled, no role stored", email, true, "root", AppRole::admin},
        {"not entitled, admin stored", email, false, "admin", AppRole::member},
        {"unknown e-mail", "someone@example.com", true, std::nullopt, AppRole::member},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AppRolePolicy::resolve(row.email, row.authority, row.stored, configuration), row.expected) << row.situation;

    EXPECT_EQ(AppRolePolicy::resolve(email, true, std::nullopt, AppRoleConfiguration{}), AppRole::member);
    // The first flag is enough here without an identifier. When it is false, the second flag and a
    // listed identifier are needed together; either one alone gives false.
    EXPECT_TRUE(AppRolePolicy::hasOperatorBuildAuthority(true, false, std::nullopt, configuration));
    EXPECT_FALSE(AppRolePolicy::hasOperatorBuildAuthority(false, true, std::nullopt, configuration));
    EXPECT_TRUE(AppRolePolicy::hasOperatorBuildAuthority(false, true, "a1b2c3d4e5f6", configuration));
    EXPECT_FALSE(AppRolePolicy::hasOperatorBuildAuthority(false, false, "a1b2c3d4e5f6", configuration));
}

TEST(AppRolePolicy, StoringAdminWithoutEntitlementStoresMember) {
    const vantle::testing::TemporaryFolder temporary("vt-role");
    const fs::path& home = temporary.path();
    // The override outlives this scope unless it is cleared, as the last line does; later tests
    // would otherwise be pointed at a folder that is gone.
    TestHooks::setHomeOverride(home);
    AppRoleConfiguration configuration{{"ops@example.com"}, {}};
    // The e-mail is listed, so it is the missing authority that turns the stored choice into
    // member.
    AppRolePolicy::store(AppRole::admin, "ops@example.com", false, configuration);
    EXPECT_EQ(UserDefaults::standard().string("vt.appRole"), "member");
    AppRolePolicy::store(AppRole::admin, "ops@example.com", true, configuration);
    EXPECT_EQ(UserDefaults::standard().string("vt.appRole"), "admin");
    TestHooks::setHomeOverride(std::nullopt);
}

}  // namespace
}  // namespace vantle
