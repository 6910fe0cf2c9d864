/*
 * Compares the paths of the installed app, the support folder and the bundle's parts with
 * spelled-out texts, for a home passed as an argument or set through TestHooks. The overrides
 * outlast a single call and would reach later tests, so each test that sets one puts it back to
 * nullopt at its end. Misplaced copies are searched for among small bundles built in a temporary
 * folder, while the layout check also looks at the staged bundle on disk.
 */
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/InstalledAppLocation.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Files/UserFolders.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// Builds the little that these tests need for a bundle to be found: an executable file at
// Contents/MacOS/Vantle. The inner name stays the same when the bundle is called "Vantle
// copy.app", and missing parents such as Desktop are created on the way.
void makeBundle(const fs::path& bundle) {
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/MacOS/Vantle") << "#!/bin/sh\n";
    ::chmod((bundle / "Contents/MacOS/Vantle").c_str(), 0755);
}

TEST(InstalledAppLocation, PathsAndExactCanonicalMatch) {
    // An override left set would take the place of the built-in default that is expected first
    // below.
    TestHooks::setInstalledAppOverride(std::nullopt);
    EXPECT_EQ(InstalledAppLocation::canonicalPaths("/home/a"),
              (std::vector<std::string>{VANTLE_INSTALLED_APP_DEFAULT, "/home/a/Applications/Vantle.app"}));
    // Entry 1 is the folder that holds entry 1 of canonicalPaths, without the bundle's own name.
    EXPECT_EQ(InstalledAppLocation::searchDirectories("/home/a")[1], "/home/a/Applications");
    EXPECT_TRUE(InstalledAppLocation::isCanonical("/home/a/Applications/Vantle.app", "/home/a"));
    // The match is on the text: a trailing slash names the same folder but is refused, so callers
    // must pass the path without one.
    EXPECT_FALSE(InstalledAppLocation::isCanonical("/home/a/Applications/Vantle.app/", "/home/a"));
    EXPECT_FALSE(InstalledAppLocation::isCanonical(std::string(VANTLE_INSTALLED_APP_DEFAULT) + "/", "/home/a"));
}

TEST(InstalledAppLocation, Explanations) {
    TestHooks::setInstalledAppOverride(fs::path("/opt/Vantle.app"));
    // With no misplaced copy the base text comes back unchanged, without even a full stop added.
    EXPECT_EQ(InstalledAppLocation::notInstalledExplanation("Vantle is not installed", {}), "Vantle is not installed");
    EXPECT_EQ(InstalledAppLocation::notInstalledExplanation("Vantle is not installed", {"/home/a/Downloads/Vantle.app"}),
              "Vantle is not installed. A Vantle bundle is installed at /home/a/Downloads/Vantle.app, which is not a location this CLI "
              "drives. Presence, group custody and auto-update stay disabled until it is moved to /opt/Vantle.app.");
    // Only the first copy is named and the others are counted: three copies give "and 2 more",
    // while the single copy above gives no count.
    EXPECT_EQ(InstalledAppLocation::notInstalledExplanation("Base", {"/x/A.app", "/x/B.app", "/x/C.app"}),
              "Base. A Vantle bundle is installed at /x/A.app, which is not a location this CLI drives (and 2 more). Presence, group "
              "custody and auto-update stay disabled until it is moved to /opt/Vantle.app.");
    TestHooks::setInstalledAppOverride(std::nullopt);
}

TEST(InstalledAppLocation, MisplacedCopiesAreFoundInSearchOrder) {
    TemporaryFolder temp{"vt-location"};
    const std::string home = temp.path().string();
    // Places the system-wide location inside the temporary folder, so an app really installed on
    // the machine cannot change the result.
    TestHooks::setInstalledAppOverride(temp.path() / "system" / "Vantle.app");
    makeBundle(temp.path() / "system" / "Vantle.app");        // canonical: not misplaced
    makeBundle(temp.path() / "Applications" / "Vantle.app");  // canonical: not misplaced
    makeBundle(temp.path() / "Desktop" / "Vantle copy.app");
    makeBundle(temp.path() / "Downloads" / "Vantle.app");
    fs::create_directories(temp.path() / "Downloads" / "Empty.app");  // no executable
    // Desktop was filled first and also sorts first by name, yet Downloads is expected first: the
    // order is that of the search.
    EXPECT_EQ(InstalledAppLocation::misplacedCopies(home),
              (std::vector<std::string>{home + "/Downloads/Vantle.app", home + "/Desktop/Vantle copy.app"}));
    TestHooks::setInstalledAppOverride(std::nullopt);
}

TEST(Locations, ThePathsSitInTheSupportFolder) {
    EXPECT_EQ(Locations::residentReadSocket("/home/ana"), "/home/ana/.local/share/Vantle/ResidentRead/v1/read.sock");
    EXPECT_EQ(Locations::custodyGeneration("/home/ana"), "/home/ana/.local/share/Vantle/ResidentRead/v1/custody-generation");
    // guiInstanceLock takes no home argument, so the home has to come from the override.
    TestHooks::setHomeOverride(fs::path("/home/ana"));
    EXPECT_EQ(Locations::guiInstanceLock(), "/home/ana/.local/share/Vantle/Runtime/v1/gui-instance.lock");
    TestHooks::setHomeOverride(std::nullopt);
}

TEST(Locations, TheInstalledAppFollowsTheTestOverrideAndTheBundleItsLayout) {
    TestHooks::setInstalledAppOverride(fs::path("/srv/Vantle.app"));
    EXPECT_EQ(Locations::installedApp(), "/srv/Vantle.app");
    TestHooks::setInstalledAppOverride(std::nullopt);
    EXPECT_EQ(Locations::installedApp(), VANTLE_INSTALLED_APP_DEFAULT);
    EXPECT_EQ(Locations::userApp("/home/a"), "/home/a/Applications/Vantle.app");
    // Texts are joined as given: a trailing slash of the bundle stays, as path checks compare texts.
    EXPECT_EQ(BundleLayout::pathIn("/opt/Vantle.app", BundleLayout::custodyBroker), "/opt/Vantle.app/Contents/MacOS/vt-custody-broker");
    EXPECT_EQ(BundleLayout::pathIn("/opt/Vantle.app/", BundleLayout::appExecutable), "/opt/Vantle.app//Contents/MacOS/Vantle");
    // The staged bundle of this build is laid out as the code expects.
    for (auto part : {BundleLayout::appExecutable, BundleLayout::commandLineTool, BundleLayout::custodyBroker, BundleLayout::assistServer,
                      BundleLayout::recoveryHelperExecutable, BundleLayout::resources})
        EXPECT_TRUE(fs::exists(fs::path(VANTLE_BUNDLE_DIR) / part)) << part;
}

}  // namespace
}  // namespace vantle
