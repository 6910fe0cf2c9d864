// The continuity lane's facts about the running app: where its bundle is installed and whether it
// is the canonical instance, from the bundle's own Info.plist.

#include "Vantle/Groups/DeviceContinuityLane.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using enum DeviceContinuityInstallation;

// The tests run against a made-up machine inside a temporary folder: the hook moves the installed
// app's place to a path there, and the home folder is passed to each call as an argument. The
// override is set before each test and cleared after it, because it lives outside the fixture and
// would otherwise reach later tests. The path helpers only build names; a bundle exists on disk
// once writeBundle has made it.
class DeviceContinuityAppFactsTest : public ::testing::Test {
protected:
    void SetUp() override { TestHooks::setInstalledAppOverride(installed()); }
    void TearDown() override { TestHooks::setInstalledAppOverride(std::nullopt); }

    fs::path installed() const { return folder_.path() / "opt/Vantle.app"; }
    fs::path home() const { return folder_.path() / "home/robin"; }
    fs::path userApp() const { return home() / "Applications/Vantle.app"; }

    // A bundle whose Info.plist holds the given keys.
    static void writeBundle(const fs::path& bundle, const std::vector<std::pair<std::string, std::string>>& keys) {
        fs::create_directories(bundle / "Contents");
        // The stream is closed when the function returns, so the file is complete before the lane
        // reads it.
        std::ofstream plist(bundle / "Contents/Info.plist", std::ios::trunc);
        plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        // Keys and values are written without XML escaping, so they must not contain characters
        // such as & or <.
        for (const auto& [key, value] : keys) plist << "\t<key>" << key << "</key>\n\t<string>" << value << "</string>\n";
        plist << "</dict>\n</plist>\n";
    }

    testing::TemporaryFolder folder_{"vt-continuity-facts"};
};

TEST_F(DeviceContinuityAppFactsTest, InstallationComparesStandardizedPaths) {
    // No bundle is written for these rows, so the answer has to come from the paths alone. In the
    // third row the folder x does not exist, and opt/x/../Vantle.app must still reduce to
    // opt/Vantle.app. The home folder decides which user's Applications counts: the same layout
    // under another home is other.
    const std::vector<std::tuple<const char*, fs::path, DeviceContinuityInstallation>> cases = {
        {"the installed place", installed(), systemApplications},
        {"the installed place with a trailing slash", installed().string() + "/", systemApplications},
        {"the installed place through ..", folder_.path() / "opt/x/../Vantle.app", systemApplications},
        {"the user's Applications folder", userApp(), userApplications},
        {"another user's Applications folder", folder_.path() / "home/other/Applications/Vantle.app", other},
        {"a build folder", folder_.path() / "build/Vantle.app", other},
        {"the Applications folder itself", home() / "Applications", other},
    };
    for (const auto& [situation, bundle, expected] : cases)
        EXPECT_EQ(DeviceContinuityLane::installation(bundle, home()), expected) << situation;
}

TEST_F(DeviceContinuityAppFactsTest, TheCanonicalInstanceNeedsItsIdentifierAVersionAPlaceAndOneInstance) {
    const std::vector<std::pair<std::string, std::string>> full = {{"CFBundleIdentifier", "brassfield.quillmark"},
                                                                   {"CFBundleShortVersionString", "0.9.106"}};
    writeBundle(userApp(), full);
    writeBundle(installed(), full);
    // This bundle has the same complete Info.plist as the two above, so in its row below only the
    // place can make it fail.
    writeBundle(folder_.path() / "build/Vantle.app", full);
    // The version key is absent here and present but empty in the next bundle; both have to be
    // refused.
    writeBundle(folder_.path() / "noversion/Vantle.app", {{"CFBundleIdentifier", "brassfield.quillmark"}});
    writeBundle(folder_.path() / "emptyversion/Vantle.app",
                {{"CFBundleIdentifier", "brassfield.quillmark"}, {"CFBundleShortVersionString", ""}});
    writeBundle(folder_.path() / "otherid/Vantle.app", {{"CFBundleIdentifier", "brassfield.other"}, {"CFBundleShortVersionString", "1"}});

    // A count of nullopt leaves the counting of running instances to the lane, while a number
    // stands in for that count.
    struct Case {
        const char* situation;
        fs::path bundle;
        std::optional<std::int64_t> count;
        bool canonical;
    };
    const std::vector<Case> cases = {
        {"user Applications, one instance", userApp(), 1, true},
        {"user Applications, two instances", userApp(), 2, false},
        {"the installed place, the lane's own count", installed(), std::nullopt, true},
        {"a build folder", folder_.path() / "build/Vantle.app", 1, false},
        {"no short version string", folder_.path() / "noversion/Vantle.app", 1, false},
        {"an empty version", folder_.path() / "emptyversion/Vantle.app", 1, false},
        {"another bundle identifier", folder_.path() / "otherid/Vantle.app", 1, false},
    };
    for (const Case& row : cases) {
        // Adds the row's description to a failure message, since the checks below look the same
        // for every row.
        SCOPED_TRACE(row.situation);
        const DeviceContinuityAppFacts facts = DeviceContinuityLane::appFacts(row.bundle, row.count, home());
        EXPECT_EQ(facts.canonicalInstance, row.canonical);
        // With nullopt the expected count is 1, so the lane's own count must find a single
        // instance during the test.
        EXPECT_EQ(facts.runningInstanceCount, row.count.value_or(1));
    }
    // The remaining facts are read from the bundle at the overridden place, which is why the
    // installation is systemApplications although the path lies in a temporary folder.
    const DeviceContinuityAppFacts facts = DeviceContinuityLane::appFacts(installed(), std::nullopt, home());
    EXPECT_EQ(facts.version, "0.9.106");
    EXPECT_EQ(facts.bundleIdentifier, "brassfield.quillmark");
    EXPECT_EQ(facts.installation, systemApplications);
    // A missing version is reported as an empty optional, not as an empty string.
    EXPECT_FALSE(DeviceContinuityLane::appFacts(folder_.path() / "noversion/Vantle.app", 1, home()).version.has_value());
}

}  // namespace
}  // namespace vantle
