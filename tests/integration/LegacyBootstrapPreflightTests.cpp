// The legacy bootstrap's checks, run by a signed candidate of this build (a copy of the staged
// bundle whose legacy bootstrap policy pins a test-made "legacy" bundle, unsigned, by its
// archive digest and tree digest) against that legacy bundle installed at the install location:
// every check passes and nothing is left behind; a legacy bundle one byte off its pin, a
// candidate archive other than the manifest's, an archive with two apps or with a link out of
// the tree is each refused with its own sentence.

#include "Vantle/CodeIdentity/SingleAppArchive.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "support/CodeSigningFixtures.h"
#include "support/FileContents.h"
#include "support/UpdateCandidates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace vantle::legacypreflight {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;

// Runs the candidate bundle's executable as a child process against files built in a temporary
// folder, and judges it by exit code, standard error and what is left on disk. SetUp builds a
// chain in which each step feeds the next: legacy archive, installed bundle, its digests, the
// pinned candidate, the candidate's archive, the manifest. The tests then hand three paths (legacy
// archive, candidate archive, manifest) to preflight(), either unchanged or swapped for altered
// ones. The refusal rows share one installed bundle, so each run has to put it back before the
// next starts.
constexpr const char* releaseBase = "https://127.0.0.1:9/";

// `top` names the app folder inside the archive, so the same entries can also serve as a second
// app beside the real one.
std::vector<ZipEntry> legacyEntries(const std::string& top = "Vantle.app") {
    return testing::legacyBundleEntries("#!/bin/sh\necho an earlier build\n", top);
}

// The bootstrap's work folders beside the running candidate.
std::vector<fs::path> workFoldersBeside(const fs::path& candidate) {
    std::vector<fs::path> found;
    std::error_code error;
    // With the error_code overload, a parent folder that cannot be opened gives an empty range
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator(candidate.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("vt-update-")) continue;
        found.push_back(entry.path());
    }
    return found;
}

// `code` stays -1 for a child that did not exit by itself, for example one ended by a signal, so
// it matches neither expected exit code.
struct PreflightRun {
    int code = -1;
    std::string err;
};

class LegacyBootstrapPreflight : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"inputs", "tmp", "home", "install"}) {
            fs::create_directory(folder.path() / name);
            // create_directory's mode is subject to the umask; replacing the permissions makes it
            // exactly 0700 on any machine.
            fs::permissions(folder.path() / name, fs::perms(0700), fs::perm_options::replace);
        }
        // The legacy release: its archive and, installed from it, the bundle at the install location.
        legacyZip = folder.path() / "inputs/legacy.zip";
        testing::writeZip(legacyZip, legacyEntries());
        target = folder.path() / "install/Vantle.app";
        // The installed bundle is unpacked from the very archive whose digest gets pinned, so the
        // archive digest and the tree digest describe one release.
        PrivateLegacyBootstrap::extractSingleApp(legacyZip, folder.path() / "install/stage", target);
        const std::string treeDigest = BundleTree::snapshot(target.string()).digest;

        // The candidate: this build, pinning that release, signed, zipped and named by a manifest.
        candidate = testing::copyStagedBundle(folder.path());
        // Pinning changes the candidate, so it has to come before the bundle is zipped; the
        // manifest in turn needs the finished zip, whose digest it signs.
        testing::pinLegacyRelease(candidate, target, testing::digestOf(legacyZip), treeDigest);
        candidateZip = folder.path() / "inputs/candidate.zip";
        testing::writeZip(candidateZip, testing::entriesOfBundle(candidate, "Vantle.app"));
        manifest = writeManifest(candidateZip, "manifest.json");
    }

    // Signs whatever archive it is given, by its digest at the time of the call, so the archive
    // must be in its final form. This lets a row pair a malformed archive with a matching manifest
    // and reach the checks behind the digest comparison.
    fs::path writeManifest(const fs::path& archive, const std::string& name) {
        const auto keyId = ReleaseTrust::publicKeyId(ReleaseTrust::builtInKey()->x963Representation());
        const auto signedOne = testing::signedManifest(keyId, testing::testReleaseKeyPath(), "linux", testing::versionOf(candidate),
                                                       testing::digestOf(archive), std::string(releaseBase) + "download");
        const fs::path file = folder.path() / "inputs" / name;
        testing::writeText(file, nlohmann::json{{"schemaVersion", signedOne.schemaVersion},
                                                {"platform", signedOne.platform},
                                                {"version", signedOne.version},
                                                {"sha256", signedOne.sha256},
                                                {"url", signedOne.url},
                                                {"publicKeyId", signedOne.publicKeyId},
                                                {"signature", signedOne.signature}}
                                     .dump());
        fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
        return file;
    }

    // Both home variables and TMPDIR point into the test's folder, and the installed-app variable
    // names `target`, the bundle the tests alter and measure. `flag` picks the preflight or the
    // bootstrap itself; the three paths follow it in a fixed order.
    PreflightRun preflight(const fs::path& legacy, const fs::path& archive, const fs::path& manifestFile,
                           const std::string& flag = "--preflight-private-install") {
        ChildProcessOptions options;
        options.executable = candidate / "Contents/MacOS/Vantle";
        options.arguments = {flag, legacy.string(), archive.string(), manifestFile.string()};
        options.environment = {"VANTLE_TEST_HOME=" + (folder.path() / "home").string(),
                               "VANTLE_TEST_INSTALLED_APP=" + target.string(),
                               "VANTLE_TEST_RELAY_BASE_URL=" + std::string(releaseBase),
                               "HOME=" + (folder.path() / "home").string(),
                               "TMPDIR=" + (folder.path() / "tmp").string(),
                               "PATH=/usr/bin:/bin"};
        options.workingDirectory = "/";
        const auto result = ChildProcess::run(options, {}, std::chrono::seconds(120));
        return {result.status.exited ? result.status.code : -1, stringOf(result.standardError)};
    }

    testing::BuildTreeTemporaryFolder folder;
    fs::path legacyZip, target, candidate, candidateZip, manifest;
};

TEST_F(LegacyBootstrapPreflight, EveryCheckPassesForThePinnedReleaseAndNothingIsLeft) {
    const PreflightRun run = preflight(legacyZip, candidateZip, manifest);
    EXPECT_EQ(run.code, 0) << run.err;
    // Exit code 0 is not enough: a single line on standard error fails the test too.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(workFoldersBeside(candidate).empty()) << "the work folder was left";
}

TEST_F(LegacyBootstrapPreflight, RefusesEachCandidateOrInstallOffItsPinWithItsOwnSentence) {
    // `change` gets references to per-run copies of the paths, so it can redirect an input without
    // touching the fixture's own. It runs once for each flag and must give the same result the
    // second time.
    struct Row {
        std::string name;
        std::function<void(fs::path& legacy, fs::path& archive, fs::path& manifestFile)> change;
        std::string sentence;
    };
    const std::vector<Row> rows{
        {"an installed legacy bundle one byte off its pin",
         [&](fs::path&, fs::path&, fs::path&) {
             const fs::path file = target / "Contents/MacOS/Vantle";
             // The added "!" makes the script one byte longer; the mode is then set to 0755 so
             // that the content is what differs.
             testing::writeText(file, "#!/bin/sh\necho an earlier build!\n");
             fs::permissions(file, fs::perms(0755), fs::perm_options::replace);
         },
         "Private bootstrap refused: The installed legacy bundle is not byte-for-byte retained.\n"},
        {"a legacy archive that is not pinned",
         [&](fs::path& legacy, fs::path&, fs::path&) {
             legacy = folder.path() / "inputs/other-legacy.zip";
             testing::writeZip(legacy, legacyEntries("Vantle.app"));
             auto entries = legacyEntries();
             // One extra file changes the archive's digest while the installed bundle stays as
             // pinned, so the refusal concerns the archive alone.
             entries.push_back({"Vantle.app/Contents/extra", "x", AE_IFREG, 0644, ""});
             testing::writeZip(legacy, entries);
         },
         "Private bootstrap refused: The installed legacy release is not source-pinned.\n"},
        {"a candidate archive whose digest differs from the manifest",
         [&](fs::path&, fs::path& archive, fs::path&) {
             archive = folder.path() / "inputs/changed.zip";
             // Under the second flag changed.zip already exists. Overwriting it starts from the
             // good archive again, so exactly one "x" is appended each time, and the original
             // manifest no longer matches.
             fs::copy_file(candidateZip, archive, fs::copy_options::overwrite_existing);
             testing::writeText(archive, testing::readText(archive) + "x");
         },
         "Private bootstrap refused: The private candidate manifest is invalid.\n"},
        {"a candidate archive with two apps",
         [&](fs::path&, fs::path& archive, fs::path& manifestFile) {
             archive = folder.path() / "inputs/two.zip";
             auto entries = testing::entriesOfBundle(candidate, "Vantle.app");
             for (auto& entry : legacyEntries("Other.app")) entries.push_back(entry);
             testing::writeZip(archive, entries);
             // A manifest made for this archive keeps the digest right, so the refusal comes from
             // the two top-level apps.
             manifestFile = writeManifest(archive, "two.json");
         },
         "Private bootstrap refused: A private bootstrap archive has an invalid shape.\n"},
        {"a candidate archive with a link out of the tree",
         [&](fs::path&, fs::path& archive, fs::path& manifestFile) {
             archive = folder.path() / "inputs/link.zip";
             auto entries = testing::entriesOfBundle(candidate, "Vantle.app");
             // A symbolic link entry with the absolute target /etc; as its manifest matches too,
             // the run gets as far as the expanded tree.
             entries.push_back({"Vantle.app/Contents/escape", "", AE_IFLNK, 0777, "/etc"});
             testing::writeZip(archive, entries);
             manifestFile = writeManifest(archive, "link.json");
         },
         "Private bootstrap refused: Private bootstrap verification failed at candidate expanded tree: A legacy bundle contains an "
         "unsafe"},
    };
    // The bootstrap makes the same checks before it starts anything.
    for (const std::string flag : {"--preflight-private-install", "--bootstrap-private-install"})
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name + " " + flag);
            fs::path legacy = legacyZip, archive = candidateZip, manifestFile = manifest;
            // Read before `change` runs, since the first row overwrites this file; left altered,
            // it would spoil the rows after it.
            const std::string before = testing::readText(target / "Contents/MacOS/Vantle");
            row.change(legacy, archive, manifestFile);
            for (const fs::path& input : {legacy, archive, manifestFile})
                fs::permissions(input, fs::perms(0644), fs::perm_options::replace);
            // Taken after `change`, so the baseline for the first row is the altered bundle: the
            // run itself must not modify it, nor repair it.
            const auto installedTree = BundleTree::snapshot(target.string()).digest;
            const PreflightRun run = preflight(legacy, archive, manifestFile, flag);
            EXPECT_EQ(run.code, 78) << run.err;
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // last row's sentence stops at "unsafe" and leaves the rest of the message open.
            EXPECT_EQ(run.err.rfind(row.sentence, 0), 0u) << run.err;
            EXPECT_TRUE(workFoldersBeside(candidate).empty()) << "the work folder was left";
            EXPECT_EQ(BundleTree::snapshot(target.string()).digest, installedTree) << "the installed bundle changed";
            // Put the installed bundle back as it was for the next row.
            testing::writeText(target / "Contents/MacOS/Vantle", before);
            fs::permissions(target / "Contents/MacOS/Vantle", fs::perms(0755), fs::perm_options::replace);
        }
}

}  // namespace
}  // namespace vantle::legacypreflight
