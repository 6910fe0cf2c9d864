// The app's windows library (Contents/Frameworks/libVantleWindows.so) is loaded only after it has
// passed the running-code checks: a copy of the staged bundle with the library changed by a byte,
// replaced by a library of someone else's or made writable by its group is refused, one sentence
// and the configuration status for the GUI, the usual "cannot ask" for a lane that needs the
// password dialog, and nothing of the planted library runs. The same planted library signed into
// the bundle's manifest does load, which shows its marker would have told.

#include "Vantle/Entry/AppEntry.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "VantleCustodyClient/CustodyBundleFixture.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

struct AppRun {
    ChildExitStatus status;
    std::string out;
    std::string err;
};

class WindowsLibraryLoad : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = scratch_.path() / "home";
        fs::create_directories(home_);
        fs::permissions(home_, fs::perms(0700), fs::perm_options::replace);
    }

    // A copy of the staged bundle, changed by `alter` (given the copy's library).
    fs::path bundleCopy(const std::string& name, const std::function<void(const fs::path& bundle, const fs::path& library)>& alter) {
        const fs::path bundle = scratch_.path() / name / "Vantle.app";
        fs::create_directories(bundle.parent_path());
        custodytest::copyBundle(custodytest::stagedBundle(), bundle);
        alter(bundle, bundle / BundleLayout::windowsLibrary);
        return bundle;
    }

    AppRun runApp(const fs::path& bundle, const std::vector<std::string>& arguments, const std::string& input = "") {
        ChildProcessOptions options;
        options.executable = bundle / BundleLayout::appExecutable;
        options.arguments = arguments;
        // A display name is enough: the library is checked before anything would connect to it.
        options.environment = {"VANTLE_TEST_HOME=" + home_.string(), "VANTLE_TEST_INSTALLED_APP=" + bundle.string(), "PATH=/usr/bin:/bin",
                               "DISPLAY=:97"};
        auto result = ChildProcess::run(options, bytesOf(input), std::chrono::seconds(60));
        return {result.status, stringOf(result.standardOutput), stringOf(result.standardError)};
    }

    bool impostorRan() const { return fs::exists(home_ / "windows-impostor-loaded"); }

    custodytest::ScratchFolder scratch_;
    fs::path home_;
};

void plantImpostor(const fs::path& library) {
    fs::remove(library);
    fs::copy_file(VANTLE_WINDOWS_IMPOSTOR_LIBRARY, library);
    fs::permissions(library, fs::perms(0644), fs::perm_options::replace);
}

TEST_F(WindowsLibraryLoad, ALibraryThatFailsItsChecksIsRefusedAndNothingOfItRuns) {
    struct Row {
        const char* situation;
        std::function<void(const fs::path&, const fs::path&)> alter;
    };
    const Row rows[] = {
        {"one byte of the genuine library changed",
         [](const fs::path&, const fs::path& library) { custodytest::flipByte(library, fs::file_size(library) / 2); }},
        {"a library of someone else's in its place", [](const fs::path&, const fs::path& library) { plantImpostor(library); }},
        {"the genuine library writable by its group",
         [](const fs::path&, const fs::path& library) { fs::permissions(library, fs::perms::group_write, fs::perm_options::add); }},
        {"the genuine library missing", [](const fs::path&, const fs::path& library) { fs::remove(library); }},
        {"a link to the genuine library in its place",
         [](const fs::path& bundle, const fs::path& library) {
             fs::rename(library, bundle / "Contents/Frameworks/elsewhere.so");
             fs::create_symlink("elsewhere.so", library);
         }},
        {"a library of someone else's, with the manifest's digest changed to match and its signature left as it was",
         [](const fs::path& bundle, const fs::path& library) {
             plantImpostor(library);
             const fs::path manifest = bundle / BundleLayout::resources / "private-code-manifest";
             std::string text = custodytest::readText(manifest);
             const auto line = text.find("library\t");
             ASSERT_NE(line, std::string::npos);
             const std::string digest = sha256Hex(bytesOf(custodytest::readText(library)));
             text.replace(line + 8, 64, digest);
             custodytest::writeText(manifest, text);
         }},
    };
    for (const Row& row : rows) {
        const fs::path bundle = bundleCopy("refused-" + std::to_string(&row - rows), row.alter);
        fs::remove(home_ / "windows-impostor-loaded");

        const AppRun gui = runApp(bundle, {});
        EXPECT_TRUE(gui.status.exited) << row.situation;
        EXPECT_EQ(gui.status.code, AppEntry::exitConfiguration) << row.situation << ": " << gui.err;
        EXPECT_EQ(gui.err, AppEntry::windowsRefusedSentence) << row.situation;

        // A lane that must ask the device owner cannot, and answers so (its error document) before
        // it reads anything.
        const AppRun lane = runApp(bundle, {"--project-keys-ingest", "demo", "TOKEN", "--from-stdin"}, "a value\n");
        EXPECT_NE(lane.status.code, 0) << row.situation;
        EXPECT_NE(lane.out.find(LaneDeviceOwner::noDialogSentence), std::string::npos) << row.situation << ": " << lane.out << lane.err;

        EXPECT_FALSE(impostorRan()) << row.situation;
    }
}

TEST_F(WindowsLibraryLoad, APlantedLibrarySignedIntoTheManifestLoadsAndRuns) {
    const fs::path bundle = bundleCopy("signed", [](const fs::path& bundle, const fs::path& library) {
        plantImpostor(library);
        custodytest::resign(bundle);
    });
    const AppRun gui = runApp(bundle, {});
    EXPECT_TRUE(gui.status.exited);
    EXPECT_EQ(gui.status.code, 42) << gui.err;
    EXPECT_TRUE(impostorRan());
}

}  // namespace
