// The update's file-system steps on real folders: the private work folder, the streamed digest
// check, and the table of tampered archives that preparation refuses before anything else happens.

#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/UpdateFailureReceipt.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "support/CodeSigningFixtures.h"
#include "support/CodeSigningPolicyReader.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/TracedChild.h"
#include "support/UpdateCandidates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using UpdateCase = UpdateError::Case;
using vantle::testing::digestOf;
using vantle::testing::entriesOfBundle;
using vantle::testing::writeZip;
using vantle::testing::ZipEntry;

// Read from the staged bundle so that no test repeats a version number. A bundle without a
// readable version gives an empty string here instead of an exception.
std::string stagedVersion() { return AppUpdater::bundleVersion(vantle::testing::stagedBundle()).value_or(""); }

// Gives each test a new, empty temporary folder and an environment whose running app and install
// target are both the staged bundle, so preparation works on a real signed app.
class Preparation : public ::testing::Test {
protected:
    void SetUp() override {
        temporary = folder.path() / "tmp";
        fs::create_directory(temporary);
        // The mode that create_directory gives depends on the process umask, so the exact 0700 is
        // set afterwards.
        fs::permissions(temporary, fs::perms(0700), fs::perm_options::replace);
        environment.temporaryFolder = temporary;
        environment.runningBundle = vantle::testing::stagedBundle();
        environment.installTarget = vantle::testing::stagedBundle();
        const auto trust = CodeSigningTrust::ofBundle(vantle::testing::stagedBundle());
        // The trust is read once from the staged bundle and captured by value, because the
        // callback outlives SetUp. It returns nothing, so a bundle that fails the check can be
        // reported only by an exception.
        environment.verifyInstallableApp = [trust](const std::string& app) {
            CodeSignatureCheck::verifyBundleOnDisk(app, trust, CodeSigningClock::now());
        };
    }

    // The refusal of preparing this archive against its own digest (or `digest`), and that it
    // left no work folder.
    std::optional<UpdateCase> refusalOf(const fs::path& zip, const std::string& version, std::optional<std::string> digest = {}) {
        std::optional<UpdateCase> refusal;
        try {
            // Without a digest from the row, the archive is measured against its own. The digest
            // check then passes, and the refusal has to come from the check the row is about. An
            // exception of another type is not caught here and fails the test.
            AppUpdater::prepareDownloadedZip(zip, version, digest.value_or(digestOf(zip)), environment);
        } catch (const UpdateError& error) {
            refusal = error.kind();
        }
        // This needs the folder to be empty before the call. It would also fail for an archive
        // that was accepted, since a successful preparation keeps its work folder.
        EXPECT_TRUE(fs::is_empty(temporary)) << "a refusal left a work folder";
        return refusal;
    }

    // Archives are written directly in here, beside the temporary folder and not in it, so
    // whatever the emptiness check finds was left by preparation.
    vantle::testing::BuildTreeTemporaryFolder folder;
    fs::path temporary;
    AppUpdater::Environment environment;
};

// The accepted archive goes first and its work folder is removed before the table starts. The rows
// then share one temporary folder, which each refusal must leave empty.
TEST_F(Preparation, AcceptsTheSignedAppAndRefusesEachTamperedArchiveBeforeAnythingIsInstalled) {
    const fs::path good = folder.path() / "good.zip";
    writeZip(good, entriesOfBundle(vantle::testing::stagedBundle(), "Vantle.app"));
    const auto prepared = AppUpdater::prepareDownloadedZip(good, stagedVersion(), digestOf(good), environment);
    EXPECT_EQ(prepared.newApp, prepared.work / "Vantle.app");
    EXPECT_TRUE(AppUpdater::bundleVersion(prepared.newApp) == stagedVersion());
    EXPECT_EQ(vantle::testing::modeOf(prepared.work), 0700u);
    // The executable bits have to survive unpacking, or the installed app could not be started.
    EXPECT_EQ(vantle::testing::modeOf(prepared.newApp / "Contents/MacOS/Vantle"), 0755u);
    EXPECT_EQ(prepared.work.parent_path(), temporary);
    // What the privileged step reads: its own private copies of the checked archive and manifest.
    const std::string manifest = vantle::testing::manifestText(stagedVersion(), digestOf(good));
    AppUpdater::placeForInstallStep(prepared, good, viewOf(manifest), digestOf(good));
    EXPECT_EQ(digestOf(prepared.work / "artifact.zip"), digestOf(good));
    EXPECT_EQ(vantle::testing::readText(prepared.work / "release-manifest.json"), manifest);
    EXPECT_EQ(vantle::testing::modeOf(prepared.work / "artifact.zip"), 0600u);
    EXPECT_EQ(vantle::testing::modeOf(prepared.work / "release-manifest.json"), 0600u);
    EXPECT_THROW(AppUpdater::placeForInstallStep(prepared, good, viewOf(manifest), digestOf(good)), UpdateError)
        << "the copies are made once, never over what is there";
    // Both copies must be gone before the next call. Otherwise it would be refused because they
    // exist, as just shown, and would say nothing about the digest.
    fs::remove(prepared.work / "artifact.zip");
    fs::remove(prepared.work / "release-manifest.json");
    try {
        AppUpdater::placeForInstallStep(prepared, good, viewOf(manifest), std::string(64, '0'));
        ADD_FAILURE() << "a copy of another digest was placed";
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.kind(), UpdateCase::artifactIntegrityRejected);
    }
    // Clears the temporary folder for refusalOf, which expects to find nothing in it after each
    // refusal.
    fs::remove_all(prepared.work);

    // Refusals that come before the code-identity check need no real app: a small one will do.
    const std::vector<ZipEntry> small{{"Vantle.app/", "", AE_IFDIR, 0755, ""},
                                      {"Vantle.app/Contents/MacOS/vt-assistd", "#!/bin/sh\n", AE_IFREG, 0755, ""}};
    // Works on a copy of the small archive, so entries added for one row do not reach the next.
    auto plus = [&](std::vector<ZipEntry> more) {
        auto entries = small;
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    const auto bundleEntries = entriesOfBundle(vantle::testing::stagedBundle(), "Vantle.app");
    // One bit of byte 100 is flipped in a copy of the real bundle. The archive is written and its
    // digest taken after that, so the digest matches and the code-identity check is the one that
    // must notice. The untouched entries stay available for the version row.
    auto tamperedExecutable = bundleEntries;
    for (auto& entry : tamperedExecutable)
        if (entry.name == "Vantle.app/Contents/MacOS/vt-assistd") entry.contents[100] ^= 1;
    // The executable is the last entry of the small archive, which is why back() finds it. 04755
    // is the ordinary 0755 with the setuid bit, 04000, added.
    auto setuidExecutable = small;
    setuidExecutable.back().permissions = 04755;

    // An absent digest stands for the archive's own and an absent version for the staged one, so a
    // row names just the value it wants to be wrong.
    struct Case {
        const char* situation;
        std::vector<ZipEntry> entries;
        UpdateCase expected;
        std::optional<std::string> digest = std::nullopt;
        std::optional<std::string> version = std::nullopt;
    };
    const std::vector<Case> cases{
        {"archive digest differs from the manifest", small, UpdateCase::artifactIntegrityRejected, std::string(64, '0')},
        {"a second app", plus({{"Other.app/", "", AE_IFDIR, 0755, ""}}), UpdateCase::noAppInArchive},
        {"a hidden file beside the app", plus({{".extra", "x", AE_IFREG, 0644, ""}}), UpdateCase::noAppInArchive},
        {"an app whose extension is App", {{"Vantle.App/", "", AE_IFDIR, 0755, ""}}, UpdateCase::noAppInArchive},
        {"a link out of the tree", plus({{"Vantle.app/Contents/escape", "", AE_IFLNK, 0777, "../../../etc"}}), UpdateCase::unzipFailed},
        {"a name that climbs out", plus({{"Vantle.app/../../outside", "x", AE_IFREG, 0644, ""}}), UpdateCase::unzipFailed},
        {"an absolute name", plus({{"/tmp/outside", "x", AE_IFREG, 0644, ""}}), UpdateCase::unzipFailed},
        {"a setuid file", setuidExecutable, UpdateCase::unzipFailed},
        {"a name given twice", plus({{"Vantle.app/Contents/MacOS/vt-assistd", "x", AE_IFREG, 0644, ""}}), UpdateCase::unzipFailed},
        {"a file where a folder must be", plus({{"Vantle.app/Contents/MacOS/vt-assistd/inner", "x", AE_IFREG, 0644, ""}}),
         UpdateCase::unzipFailed},
        {"an executable not matching the code-signing policy", tamperedExecutable, UpdateCase::codeIdentityRejected},
        {"a version that does not match the manifest", bundleEntries, UpdateCase::candidateVersionMismatch, std::nullopt,
         stagedVersion() + ".1"},
    };
    for (const auto& c : cases) {
        const fs::path zip = folder.path() / "tampered.zip";
        // Every row reuses this path, so the previous archive is removed and none of its entries
        // can carry over.
        fs::remove(zip);
        writeZip(zip, c.entries);
        // An accepted archive gives an empty optional, which differs from any expected case, so a
        // missing refusal fails here too.
        EXPECT_EQ(refusalOf(zip, c.version.value_or(stagedVersion()), c.digest), c.expected) << c.situation;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "outside"));
    // Outside the test's own folder, so this holds only while nothing else on the machine has
    // created that path.
    EXPECT_FALSE(fs::exists("/tmp/outside"));
}

TEST_F(Preparation, RefusesAnArchiveThatIsNotACanonicalPlainFile) {
    const fs::path zip = folder.path() / "good.zip";
    // One empty app folder is enough, because these checks concern the path, the kind of file and
    // the digest; nothing is unpacked.
    writeZip(zip, {{"Vantle.app/", "", AE_IFDIR, 0755, ""}});
    const std::string digest = digestOf(zip);
    // Must run before the hard link below is made. From then on good.zip itself has two names and
    // is no longer a file with a single link.
    EXPECT_NO_THROW(AppUpdater::verifyArtifactDigest(zip, digest));

    fs::create_symlink(zip, folder.path() / "link.zip");
    fs::create_hard_link(zip, folder.path() / "second.zip");
    // Copies hold the same bytes in a separate file, so the right digest still fits them and the
    // extension is what differs.
    fs::copy_file(zip, folder.path() / "archive.txt");
    fs::copy_file(zip, folder.path() / "upper.ZIP");
    for (const fs::path& refused : {folder.path() / "link.zip", folder.path() / "second.zip", folder.path() / "archive.txt",
                                    fs::path("relative.zip"), folder.path() / "x/../good.zip"}) {
        try {
            AppUpdater::verifyArtifactDigest(refused, digest);
            ADD_FAILURE() << refused << " was accepted";
        } catch (const UpdateError& error) {
            EXPECT_EQ(error.kind(), UpdateCase::artifactIntegrityRejected) << refused;
        }
    }
    // The extension is matched without regard to case. As this path is acceptable, the refusal on
    // the next line comes from the digest it is given.
    EXPECT_TRUE(AppUpdater::canonicalRegularFile(folder.path() / "upper.ZIP", "zip"));
    EXPECT_THROW(AppUpdater::verifyArtifactDigest(folder.path() / "upper.ZIP", std::string(64, 'A')), UpdateError);
}

TEST(UpdateWorkFolder, IsMadePrivatelyOnlyUnderItsCanonicalName) {
    vantle::testing::TemporaryFolder folder("vt-work");
    const std::string name = AppUpdater::freshWorkName();
    const fs::path work = AppUpdater::createCanonicalUpdateWork(name, folder.path());
    EXPECT_EQ(work, folder.path() / name);
    EXPECT_EQ(vantle::testing::modeOf(work), 0700u);
    // The first name is the one just used: it is well formed but its folder exists, and the call
    // must make a new folder, never adopt one. The others fail on their form: upper-case hex, a
    // trailing character, a path separator and a foreign name.
    for (const std::string& refused : std::vector<std::string>{name, "vt-update-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                                                               AppUpdater::freshWorkName() + "x", "vt-update-../x", "other"}) {
        try {
            AppUpdater::createCanonicalUpdateWork(refused, folder.path());
            ADD_FAILURE() << refused << " was made";
        } catch (const UpdateError& error) {
            EXPECT_EQ(error.kind(), UpdateCase::unsafeTemporaryDirectory) << refused;
        }
    }

    const fs::path download = folder.path() / "download.bin";
    vantle::testing::writeText(download, "archive");
    // Staging takes the download over: the original path is gone afterwards, and the bytes are in
    // a file that only the owner can read and write.
    const auto staged = AppUpdater::stageNetworkDownload(download, folder.path());
    EXPECT_FALSE(fs::exists(download));
    EXPECT_EQ(vantle::testing::readText(staged.zip), "archive");
    EXPECT_EQ(vantle::testing::modeOf(staged.zip), 0600u);
    // Removes the whole work folder, not just the archive in it.
    staged.discard();
    EXPECT_FALSE(fs::exists(staged.work));
}

// The answer goes to its file a piece at a time as it arrives, hashed on the way, and the session
// is left no body to hold; a port that hands the body whole has it written the same way, and a
// failed download leaves nothing behind.
TEST(NetworkDownload, TheAnswerIsWrittenAndHashedAsItArrives) {
    vantle::testing::TemporaryFolder folder("vt-download");
    // The pieces differ in length and content, so one that is lost, repeated or swapped changes
    // both the file and the digest.
    const std::string first(70000, 'a');
    const std::string second = "the rest of the archive";
    std::size_t pieces = 0;
    const AppUpdater::NetworkDownload streamed = AppUpdater::downloadNetworkArtifact(
        [&](const HTTPRequest& request) {
            EXPECT_EQ(request.url, "https://releases.test/download");
            // Plays a port that streams: each piece goes through the sink, which answers true to
            // continue, and the response then carries an empty body. The sink is supplied by the
            // download function, as the caller's request brings none.
            for (const std::string* piece : {&first, &second}) {
                EXPECT_TRUE(request.bodySink(viewOf(*piece)));
                ++pieces;
            }
            return HTTPResponse{200, {}, {}, std::nullopt};
        },
        HTTPRequest{"GET", "https://releases.test/download", {}, {}, std::nullopt, nullptr}, folder.path());
    EXPECT_EQ(pieces, 2u);
    EXPECT_EQ(vantle::testing::readText(streamed.file), first + second);
    EXPECT_EQ(vantle::testing::modeOf(streamed.file), 0600u);
    // The digest covers the joined pieces, so hashing must run on from one piece to the next and
    // not start again.
    EXPECT_EQ(streamed.sha256, Hex::encode(Sha256::hash(viewOf(first + second))));
    EXPECT_EQ(streamed.file.parent_path(), folder.path());

    // This port ignores the sink and returns the body in its response; file and digest must come
    // out as if it had been streamed.
    const AppUpdater::NetworkDownload whole = AppUpdater::downloadNetworkArtifact(
        [&](const HTTPRequest&) {
            return HTTPResponse{200, {}, Bytes(second.begin(), second.end()), std::nullopt};
        },
        HTTPRequest{}, folder.path());
    EXPECT_EQ(vantle::testing::readText(whole.file), second);
    EXPECT_EQ(whole.sha256, Hex::encode(Sha256::hash(viewOf(second))));

    // Both finished downloads are removed so that the last emptiness check speaks for the cut
    // download alone.
    fs::remove(streamed.file), fs::remove(whole.file);
    // The port fails after a piece has already been taken, so there is partial data to get rid of.
    // Its HTTPError must reach the caller with its type unchanged.
    EXPECT_THROW(AppUpdater::downloadNetworkArtifact(
                     [&](const HTTPRequest& request) -> HTTPResponse {
                         (void)request.bodySink(viewOf(first));
                         throw HTTPError(HTTPError::Case::responseTooLarge, "");
                     },
                     HTTPRequest{}, folder.path()),
                 HTTPError);
    EXPECT_TRUE(fs::is_empty(folder.path())) << "a cut download leaves no file";
}

// A run killed while the answer arrives (the lane ended by the person, an agent or the system)
// leaves no part of the download in the temporary folder, and no later run has to find it.
TEST(NetworkDownload, ARunKilledDuringTheDownloadLeavesNoFile) {
    vantle::testing::TemporaryFolder folder("vt-download");
    const fs::path temporary = folder.path() / "tmp";
    fs::create_directories(temporary);
    // The child writes one byte to this pipe once its first piece has gone through the sink, which
    // tells the parent that the download is under way.
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t lane = ::fork();
    ASSERT_GE(lane, 0);
    if (lane == 0) {
        ::close(ready[0]);
        // 1 << 20 is 1048576 bytes, so a full mebibyte has been handed over when the child is
        // killed.
        const std::string piece(1 << 20, 'z');
        (void)AppUpdater::downloadNetworkArtifact(
            [&](const HTTPRequest& request) -> HTTPResponse {
                (void)request.bodySink(viewOf(piece));
                (void)::write(ready[1], "r", 1);
                while (true) ::pause();
            },
            HTTPRequest{}, temporary);
        ::_exit(1);
    }
    ::close(ready[1]);
    char got = 0;
    // Blocks until the child reports, or returns 0 if the child dies first. That end-of-file can
    // arrive only because the parent has closed its own writing end.
    const ssize_t read = ::read(ready[0], &got, 1);
    ::close(ready[0]);
    ::kill(lane, SIGKILL);
    int status = 0;
    // Waits until the killed child is really gone; listing the folder earlier could race with its
    // last steps.
    ASSERT_EQ(::waitpid(lane, &status, 0), lane);
    // Checked only now, so that the child has been killed and reaped even when the download never
    // started.
    ASSERT_EQ(read, 1) << "the download never started";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temporary)) left.push_back(entry.path().filename().string());
    // The message is evaluated only on failure, when the list has an element, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(left.empty()) << left.front();
}

// The download is on the disk before it has a name: a crash after the name never leaves a file
// that a later run finds under it with part of its bytes. The kernel's own order of the calls.
TEST(NetworkDownload, IsSyncedBeforeItIsNamed) {
    if (const auto why = testing::tracingUnavailable()) GTEST_SKIP() << *why;
    testing::TemporaryFolder folder("vt-download-sync");
    // The trace gets a folder of its own, apart from the one the download is written to.
    testing::TemporaryFolder traces("vt-download-calls");
    const auto run = testing::runTraced(
        {"-e", "trace=fsync,fdatasync,linkat,openat"},
        [&] {
            // The traced call reports through its exit code, so an exception is turned into 1 and
            // fails the check on exitCode below.
            try {
                (void)AppUpdater::writeNetworkDownload(folder.path(), Bytes(4096, 'z'));
                return 0;
            } catch (...) {
                return 1;
            }
        },
        traces.path() / "calls");
    if (!run) GTEST_SKIP() << "strace could not attach here";
    ASSERT_EQ(run->exitCode, 0);
    std::vector<std::string> calls;
    std::istringstream lines(run->trace);
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    // Takes the first linkat as the moment the file gets its name; everything before it in the
    // list happened while the file had none.
    const auto named = std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("linkat("); });
    if (named == calls.end()) GTEST_SKIP() << "this file system names the download from the start";
    // An unnamed file can be linked by its /proc path or by its bare descriptor, and both forms
    // are read. `linkat(AT_FDCWD, "/proc/self/fd/5"` gives 5 from the text up to the closing
    // quote; `linkat(5, ""` gives 5 from the text between the seven characters of "linkat(" and
    // the comma.
    const std::string prefix = "linkat(AT_FDCWD, \"/proc/self/fd/";
    std::string descriptor;
    if (named->starts_with(prefix))
        descriptor = named->substr(prefix.size(), named->find('"', prefix.size()) - prefix.size());
    else
        descriptor = named->substr(7, named->find(',') - 7);
    // The search ends at the linkat, so a later sync does not count. The closing parenthesis is
    // part of the match, which keeps descriptor 5 from matching a sync of 51.
    const bool synced = std::any_of(calls.begin(), named, [&](const std::string& call) {
        return call.starts_with("fsync(" + descriptor + ")") || call.starts_with("fdatasync(" + descriptor + ")");
    });
    EXPECT_TRUE(synced) << run->trace;
}

TEST(UpdateFailureRecord, RecordsTheRefusalsDomainCodeAndVersion) {
    vantle::testing::ProtectedStateStandIn state;
    const fs::path receipt = AppUpdater::failureReceiptPath();
    // The time is 900 milliseconds past the second, and the record must still say 1700000000: the
    // fraction is dropped, not rounded up.
    AppUpdater::recordFailure(std::make_exception_ptr(UpdateError(UpdateCase::artifactIntegrityRejected)), "1.4.0",
                              std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(900),
                              receipt);
    // In the protected folder, closed to others.
    EXPECT_EQ(vantle::testing::modeOf(ProtectedFolder::pathOf(receipt)), 0600u);
    // A missing record makes value() throw, which fails the test before anything is parsed.
    const auto record = nlohmann::json::parse(UpdateFailureReceipt::readRecord(receipt).value());
    // The whole object is compared, so an extra or missing member fails as well as a wrong one,
    // while member order does not matter. The case is stored as the number 5, so renumbering it
    // would show here.
    EXPECT_EQ(record, nlohmann::json({{"errorCode", 5},
                                      {"errorDomain", "Vantle.UpdateError"},
                                      {"message", "The update archive did not match the signed artifact digest."},
                                      {"recordedAtUnix", 1700000000},
                                      {"schemaVersion", "vantle.update-failure.v1"},
                                      {"version", "1.4.0"}}));
}

}  // namespace
}  // namespace vantle
