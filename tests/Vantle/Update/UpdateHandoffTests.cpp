// The hand-off of a prepared release to the supervisor, with a stand-in supervisor script in the
// running bundle's place (the code-identity check accepts everything here; AppUpdaterTests hold
// preparation to the real one): what the supervisor is told, the transaction id, the termination
// only with terminateApp, and that a supervisor that never reports ready leaves no work folder.

#include "Vantle/Update/UpdateHandoff.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"
#include "support/UpdateCandidates.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The smallest property list the hand-off can read a version from. It serves both the running app
// at 1.0.0 and the release at 2.0.0.
std::string plistOfVersion(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
           "version=\"1.0\">\n<dict>\n\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

// Each test gets its own folder with a running bundle, a release archive and a private temporary
// folder. The temporary folder starts empty and holds nothing else, so the tests can tell from it
// whether a work folder was left behind.
class Handoff : public ::testing::Test {
protected:
    void SetUp() override {
        temporary = folder.path() / "tmp";
        fs::create_directory(temporary);
        fs::permissions(temporary, fs::perms(0700), fs::perm_options::replace);
        running = folder.path() / "Vantle.app";
        fs::create_directories(running / "Contents/MacOS");
        testing::writeText(running / "Contents/Info.plist", plistOfVersion("1.0.0"));
        environment.temporaryFolder = temporary;
        environment.runningBundle = running;
        environment.installTarget = running;
        // A check refuses by throwing, so an empty body accepts every bundle. That is why the
        // archive below can do without an executable or a signature.
        environment.verifyInstallableApp = [](const std::string&) {};
        archive = folder.path() / "release.zip";
        testing::writeZip(archive, {{"Vantle.app/", "", AE_IFDIR, 0755, ""},
                                    {"Vantle.app/Contents/", "", AE_IFDIR, 0755, ""},
                                    {"Vantle.app/Contents/Info.plist", plistOfVersion("2.0.0"), AE_IFREG, 0644, ""}});
    }

    // The supervisor in the running bundle: it notes its arguments, then answers `ready`.
    void supervisorAnswers(const std::string& ready) {
        const fs::path script = running / "Contents/MacOS/Vantle";
        // The arguments are written before the answer, so once the hand-off has seen the answer
        // the list is complete. The answer is used as the printf format, which lets the shell turn
        // an escape such as \001 into a single byte.
        testing::writeText(script,
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (folder.path() / "told").string() + "'\nprintf '" + ready + "'\n");
        fs::permissions(script, fs::perms(0755), fs::perm_options::replace);
    }

    // Reads one argument per line, so it relies on no argument containing a line break. A broken
    // one would show up as a wrong count.
    std::vector<std::string> told() const {
        std::vector<std::string> lines;
        std::istringstream in(testing::readText(folder.path() / "told"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The hand-off checks the archive against the manifest's version and digest; its signature is
    // the supervisor's and the install step's to check.
    static ReleaseManifest manifestFor(std::string version, std::string digest) {
        // Only version and digest vary between the tests. The other fields are filled as well,
        // because the first test compares the whole decoded manifest with this one.
        ReleaseManifest manifest;
        manifest.schemaVersion = std::string(ReleaseManifest::schema);
        manifest.platform = std::string(ReleaseManifest::thisPlatform);
        manifest.version = std::move(version);
        manifest.sha256 = std::move(digest);
        manifest.url = "https://releases.example/Vantle.zip";
        manifest.publicKeyId = "rel_0123456789abcdef";
        manifest.signature = "c2lnbmF0dXJl";
        return manifest;
    }

    testing::TemporaryFolder folder{"update-handoff"};
    fs::path temporary, running, archive;
    AppUpdater::Environment environment;
};

TEST_F(Handoff, TheSupervisorIsToldTheTransactionAndTheAppEndsOnlyWhenAsked) {
    // The shell receives \001 and prints the single byte 0x01, which is the ready signal the
    // hand-off waits for.
    supervisorAnswers("\\001");
    const std::string digest = testing::digestOf(archive);
    int terminations = 0;
    const ReleaseManifest manifest = manifestFor("2.0.0", digest);
    const std::string id =
        AppUpdater::installDownloadedZip(archive, manifest, AppUpdater::HandoffExit::callerExits, environment, [&] { ++terminations; });
    EXPECT_TRUE(std::regex_match(id, std::regex("upd_[0-9a-f]{32}"))) << id;
    // The callback is passed in all the same, so a count of 0 shows that callerExits leaves it
    // alone.
    EXPECT_EQ(terminations, 0);

    const auto arguments = told();
    // Stops the test on a wrong count, before the fixed positions below are read.
    ASSERT_EQ(arguments.size(), 10u);
    EXPECT_EQ(arguments[0], "--complete-private-update");
    // The hand-off names its own process, which is the supervisor's parent and the one it has to
    // wait for.
    EXPECT_EQ(arguments[1], std::to_string(::getpid()));
    EXPECT_EQ(arguments[2], running.string());
    // The folder's name is not known beforehand, so it is taken from the arguments, and the other
    // paths are checked against it.
    const fs::path work = arguments[4];
    EXPECT_EQ(work.parent_path(), temporary);
    EXPECT_EQ(arguments[3], (work / "Vantle.app").string());
    EXPECT_EQ(arguments[5], id);
    EXPECT_EQ(arguments[6], "2.0.0");
    EXPECT_EQ(arguments[7], digest);
    EXPECT_EQ(arguments[8], UpdateLaunchHealthRequest::pathDigest(running));
    EXPECT_EQ(arguments[9], (work / "launch-health.json").string());
    EXPECT_TRUE(fs::is_directory(work)) << "the work folder is the supervisor's now";
    // The install step's own copies, which it checks again without the user side.
    EXPECT_EQ(testing::digestOf(work / "artifact.zip"), digest);
    const std::string document = testing::readText(work / "release-manifest.json");
    // Strict decoding and the comparison of every field show that the manifest reached the work
    // folder without loss.
    EXPECT_EQ(ReleaseManifest::decodeStrict(ByteView(reinterpret_cast<const std::uint8_t*>(document.data()), document.size())), manifest);

    // The same archive is used a second time, so the first hand-off must have left the caller's
    // file in place. The count goes from 0 to 1 before the call returns.
    AppUpdater::installDownloadedZip(archive, manifest, AppUpdater::HandoffExit::terminateApp, environment, [&] { ++terminations; });
    EXPECT_EQ(terminations, 1);
}

TEST_F(Handoff, ASupervisorThatNeverReportsReadyLeavesNoWorkFolder) {
    // The script starts and answers, but with two letters instead of the byte 0x01, so an answer
    // of any other kind does not count as ready.
    supervisorAnswers("no");
    EXPECT_THROW(AppUpdater::installDownloadedZip(archive, manifestFor("2.0.0", testing::digestOf(archive)),
                                                  AppUpdater::HandoffExit::terminateApp, environment,
                                                  [] { ADD_FAILURE() << "a failed hand-off ended the app"; }),
                 PrivateUpdateSupervisorError);
    // By this time the work folder had been prepared, so an empty temporary folder means the
    // failed hand-off removed it again.
    EXPECT_TRUE(fs::is_empty(temporary));
    // The digest is right but the manifest says 2.0.1 while the bundle in the archive says 2.0.0.
    // That is refused during preparation, hence the other error type. The empty callback is
    // enough, since callerExits does not call it.
    EXPECT_THROW(AppUpdater::installDownloadedZip(archive, manifestFor("2.0.1", testing::digestOf(archive)),
                                                  AppUpdater::HandoffExit::callerExits, environment, {}),
                 UpdateError);
    EXPECT_TRUE(fs::is_empty(temporary));
}

}  // namespace
}  // namespace vantle
