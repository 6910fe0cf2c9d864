// The whole legacy bootstrap on a trial install, as an administrator runs it: the bundle the real
// install-bundle put in place is replaced by a test-made unsigned earlier build; a signed
// candidate of this build, whose legacy bootstrap policy pins that earlier build by archive digest
// and tree digest, runs --bootstrap-private-install. It hands over to the supervisor started
// from its verified copy, which starts the migration bridge while the earlier build stands,
// moves the earlier build aside, puts the candidate in place in its installed form and starts it
// with the bridge's sealed wire; the candidate installs the earlier device key through the
// installed broker, reads it back and proves its start on a virtual display.

#include "Vantle/CodeIdentity/SingleAppArchive.h"
#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "support/CodeSigningFixtures.h"
#include "support/FileContents.h"
#include "support/TestSession.h"
#include "support/UpdateCandidates.h"
#include "support/XvfbDisplay.h"
#include "support/ReleaseManifestText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

namespace vantle::legacybootstrap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ZipEntry;

constexpr const char* releaseBase = "https://127.0.0.1:9/";

struct ProgramRun {
    int code = -1;
    std::string out, err;
};

ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& arguments, std::vector<std::string> environment) {
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = arguments;
    options.environment = std::move(environment);
    options.workingDirectory = "/";
    const auto result = ChildProcess::run(options, {}, 300s);
    return {result.status.exited ? result.status.code : -1, stringOf(result.standardOutput), stringOf(result.standardError)};
}

fs::path privateFolder(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms(0700), fs::perm_options::replace);
    return path;
}

void endProcessesRunning(const fs::path& executable) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "exe", ignored) != executable) continue;
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
}

// The bootstrap's work folders beside the running candidate.
std::vector<fs::path> workFoldersBeside(const fs::path& candidate) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(candidate.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("vt-update-")) continue;
        found.push_back(entry.path());
    }
    return found;
}

// The value of one item of the protected item store, read from its sealed file as the store writes it:
// "VKI1", nonce, tag, ciphertext under the user's item key, the label, service and file name as
// additional data; inside, the account's length and text, a zero, the attribute's length and text,
// then the value.
std::optional<std::string> protectedItemValue(const fs::path& userFolder, const std::string& service, const std::string& account) {
    auto digest = [](const std::string& text) { return Hex::encode(Sha256::hash(viewOf(text))); };
    const fs::path file = userFolder / digest(service) / digest(account);
    if (!fs::exists(file)) return std::nullopt;
    const std::string bytes = testing::readText(file);
    const std::string keyText = testing::readText(userFolder / "item.key");
    const AesGcmKey key(SecretBytes(viewOf(keyText)));
    Bytes aad;
    for (const std::string& part : {std::string("vantle.keychain-item.v1"), service, digest(account)}) {
        if (!aad.empty()) aad.push_back(0);
        aad.insert(aad.end(), part.begin(), part.end());
    }
    const ByteView whole = viewOf(bytes);
    const SecretBytes plain = AesGcm::open(whole.subspan(4 + 12 + 16), whole.subspan(4 + 12, 16), key, whole.subspan(4, 12), aad);
    const std::string text(plain.exposedView().begin(), plain.exposedView().end());
    auto lengthAt = [&](std::size_t at) {
        return (std::size_t{static_cast<std::uint8_t>(text[at])} << 24) | (std::size_t{static_cast<std::uint8_t>(text[at + 1])} << 16) |
               (std::size_t{static_cast<std::uint8_t>(text[at + 2])} << 8) | static_cast<std::uint8_t>(text[at + 3]);
    };
    const std::size_t accountLength = lengthAt(0);
    if (text.substr(4, accountLength) != account) return std::nullopt;
    const std::size_t attributeAt = 4 + accountLength + 1;
    return text.substr(attributeAt + 4 + lengthAt(attributeAt));
}

class LegacyBootstrapEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "replaces a root-owned trial install, as an administrator's bootstrap does";
        for (const char* tool : {"/usr/sbin/groupdel", "/usr/bin/openssl"})
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
        if (!testing::XvfbDisplay::available()) GTEST_SKIP() << "needs Xvfb (scripts/install-deps)";
        ASSERT_TRUE(display.start("1280x800x24")) << "Xvfb did not start";
        std::random_device random;
        group = "vantle-lb-" + std::to_string(random() % 100000000);
        fs::permissions(trial.path(), fs::perms(0755), fs::perm_options::replace);
        const fs::path root = trial.path() / "root";
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0755), fs::perm_options::replace);
        const ProgramRun install =
            runProgram(fs::path(VANTLE_BINARY_DIR) / "install-bundle",
                       {"--bundle", VANTLE_BUNDLE_DIR, "--root", root.string(), "--group", group}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
        ASSERT_EQ(install.code, 0) << install.err;
        target = root / fs::path(VANTLE_INSTALLED_APP).relative_path();
        state = root / fs::path(VANTLE_STATE_DIR).relative_path();

        // The earlier build in its place: expanded from its release archive, root's.
        inputs = privateFolder(trial.path() / "inputs");
        legacyZip = inputs / "legacy.zip";
        testing::writeZip(legacyZip, testing::legacyBundleEntries("#!/bin/sh\necho an earlier build\n"));
        fs::remove_all(target);
        PrivateLegacyBootstrap::extractSingleApp(legacyZip, target.parent_path() / ".legacy-stage", target);
        legacyTree = BundleTree::snapshot(target.string()).digest;

        // The candidate: this build, pinning that release, signed, zipped and named by a manifest.
        candidate = testing::copyStagedBundle(privateFolder(trial.path() / "candidate"));
        testing::pinLegacyRelease(candidate, target, testing::digestOf(legacyZip), legacyTree);
        candidateZip = inputs / "candidate.zip";
        testing::writeZip(candidateZip, testing::entriesOfBundle(candidate, "Vantle.app"));
        const auto keyId = ReleaseTrust::publicKeyId(ReleaseTrust::builtInKey()->x963Representation());
        const auto manifest = testing::signedManifest(keyId, testing::testReleaseKeyPath(), "linux", testing::versionOf(candidate),
                                                      testing::digestOf(candidateZip), std::string(releaseBase) + "download");
        manifestFile = inputs / "manifest.json";
        testing::writeText(manifestFile, testing::manifestDocumentText(manifest));
        for (const fs::path& input : {legacyZip, candidateZip, manifestFile})
            fs::permissions(input, fs::perms(0644), fs::perm_options::replace);

        home = privateFolder(trial.path() / "home");
        answers = trial.path() / "answers";
        testing::writeText(answers, "allow\nallow\n");
    }

    void TearDown() override {
        if (!target.empty()) endProcessesRunning(target / std::string(BundleLayout::appExecutable));
        if (!group.empty() && ::getgrnam(group.c_str()) != nullptr)
            (void)runProgram("/usr/sbin/groupdel", {group}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
        // The run group the install made beside it.
        if (!group.empty() && ::getgrnam((group + "-run").c_str()) != nullptr)
            (void)runProgram("/usr/sbin/groupdel", {group + "-run"}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
    }

    std::vector<std::string> environment() const {
        const fs::path runtimeRoot = privateFolder(trial.path() / "run");
        std::vector<std::string> variables{"VANTLE_TEST_HOME=" + home.string(),
                                           "VANTLE_TEST_INSTALLED_APP=" + target.string(),
                                           "VANTLE_TEST_STATE_ROOT=" + state.string(),
                                           "VANTLE_TEST_GROUP=" + group,
                                           "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + answers.string(),
                                           "VANTLE_TEST_RELAY_BASE_URL=" + std::string(releaseBase),
                                           "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtimeRoot.string(),
                                           "VANTLE_TEST_SERVICE_STARTER=" +
                                               (fs::path(VANTLE_SOURCE_DIR) / "tests/standins/systemd-run").string(),
                                           "HOME=" + home.string(),
                                           "DISPLAY=" + display.name(),
                                           "PATH=/usr/bin:/bin"};
        testing::addUsersSession(variables, runtimeRoot, ::getuid(), ::getgid());
        return variables;
    }

    ProgramRun bootstrap() {
        return runProgram(candidate / std::string(BundleLayout::appExecutable),
                          {"--bootstrap-private-install", legacyZip.string(), candidateZip.string(), manifestFile.string()}, environment());
    }

    testing::BuildTreeTemporaryFolder trial;
    testing::XvfbDisplay display;
    std::string group, legacyTree;
    fs::path target, state, inputs, legacyZip, candidate, candidateZip, manifestFile, home, answers;
};

TEST_F(LegacyBootstrapEndToEnd, TheSignedCandidateReplacesThePinnedEarlierBuildAndCarriesItsDeviceKeyAcross) {
    // The earlier build's device key, where the device-file source keeps it: this user's folder
    // of the state root (its own, in the protected group, 0700), then "Device/v1/device.key".
    const gid_t protectedGroup = ::getgrnam(group.c_str())->gr_gid;
    const fs::path own = state / std::to_string(::getuid());
    if (!fs::exists(own)) {
        fs::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), ::getuid(), protectedGroup), 0);
    }
    fs::permissions(own, fs::perms(0700), fs::perm_options::replace);
    const fs::path deviceFolder = privateFolder(own / std::string(FileDeviceKeyStore::folder));
    fs::permissions(deviceFolder.parent_path(), fs::perms(0700), fs::perm_options::replace);
    testing::writeText(deviceFolder / std::string(FileDeviceKeyStore::fileName), std::string(32, 'k'));
    fs::permissions(deviceFolder / std::string(FileDeviceKeyStore::fileName), fs::perms(0600), fs::perm_options::replace);

    const ProgramRun run = bootstrap();
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");

    // The supervisor took the work folder over and writes its outcome there.
    const auto handedOver = workFoldersBeside(candidate);
    ASSERT_EQ(handedOver.size(), 1u) << "no work folder was handed over";
    const fs::path work = handedOver.front();
    const fs::path result = work / "supervisor-result.txt";
    const auto by = std::chrono::steady_clock::now() + 180s;
    while (!fs::exists(result) && std::chrono::steady_clock::now() < by) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(result)) << "the supervisor wrote no outcome";
    const std::string bridgeErrors =
        fs::exists(work / "migration-bridge-error.txt") ? testing::readText(work / "migration-bridge-error.txt") : "";
    const std::string candidateErrors =
        fs::exists(work / "candidate-health-error.txt") ? testing::readText(work / "candidate-health-error.txt") : "";
    ASSERT_EQ(testing::readText(result), "success\n") << bridgeErrors << candidateErrors;

    // The candidate stands at the install location in its installed form and passes the checks.
    EXPECT_EQ(testing::versionOf(target), testing::versionOf(candidate));
    struct stat status {};
    ASSERT_EQ(::lstat((target / "Contents/MacOS/Vantle").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, protectedGroup);
    EXPECT_EQ(status.st_mode & 07777, 02755u);
    const ProgramRun verified =
        runProgram(target / std::string(BundleLayout::appExecutable), {"--verify-private-app", target.string()}, environment());
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;

    // The earlier device key is in the protected store, as the installed broker wrote it.
    // The earlier device key is a custody record of the installed broker now, as the broker keeps
    // one: an item of its one service, named by the digest of the record's service and account.
    std::string record = "brassfield.vantle.local-device-identity";
    record.push_back('\0');
    record += "v1";
    EXPECT_EQ(protectedItemValue(own, "brassfield.vantle.custody-broker.v1", Hex::encode(Sha256::hash(viewOf(record)))),
              std::string(32, 'k'));
    // The bridge only read the earlier copy.
    EXPECT_EQ(testing::readText(deviceFolder / std::string(FileDeviceKeyStore::fileName)), std::string(32, 'k'));

    // The earlier build is kept beside it, byte for byte.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        if (entry.path().filename().string().starts_with(".Vantle-upd_")) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(BundleTree::snapshot(kept.front().string()).digest, legacyTree);
    EXPECT_EQ(bridgeErrors, "");
    EXPECT_EQ(candidateErrors, "");
}

}  // namespace
}  // namespace vantle::legacybootstrap
