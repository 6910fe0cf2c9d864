// The privileged install step on a trial installation below the build tree, run as root: a
// candidate signed by the test build's code-signing identity and announced by a manifest signed
// with the test release key is put in place in one exchange and put back again; every tampered
// candidate is refused before anything moves; and a step killed at any point leaves a whole app.

#include "VantleUpdateInstall/UpdateInstallStep.h"
#include "VantlePlatform/CodeComponents.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "support/CodeSigningFixtures.h"
#include "support/CodeSigningPolicyReader.h"
#include "support/FileContents.h"
#include "support/UpdateCandidates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using InstallCase = UpdateInstallError::Case;
using namespace vantle::testing;

// The step takes a candidate only when it is newer by the rule the app used to offer it: a
// candidate the app offers is never refused as no newer, nor one it holds no newer taken.
TEST(UpdateInstallVersions, ComparesVersionsAsTheAppOffersThem) {
    EXPECT_EQ(UpdateInstallStep::versionParts("2.0-beta"), (std::vector<std::uint64_t>{2, 0}));
    EXPECT_EQ(UpdateInstallStep::versionParts("1..4"), (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(UpdateInstallStep::versionParts("v3"), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(UpdateInstallStep::versionParts("99999999999999999999999.1"), (std::vector<std::uint64_t>{0, 1}));
    struct Case {
        const char* from;
        const char* to;
        bool newer;
    };
    const Case cases[] = {
        {"1.4", "1.5", true},       {"1.4", "1.4", false},   {"1.4", "1.4.0", false}, {"1.4", "1.4.1", true},
        {"1.10", "1.9", false},     {"1.4", "1..5", true},   {"1.4", "1..4", false},  {"1.4.", "1.4", false},
        {"2.0-beta", "2.0", false}, {"2.0", "2.1rc1", true}, {"v3", "0.1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateInstallStep::isUpgrade(c.from, c.to), c.newer) << c.from << " -> " << c.to;
}

class TrialInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One signed candidate for the whole suite: signing reads every executable.
        candidateFolder = new vantle::testing::BuildTreeTemporaryFolder();
        const fs::path candidate = vantle::testing::copyStagedBundle(candidateFolder->path());
        setVersion(candidate, bumped(versionOf(candidate)));
        signBundle(candidate);
    }
    static void TearDownTestSuite() {
        delete candidateFolder;
        candidateFolder = nullptr;
    }
    static fs::path candidate() { return candidateFolder->path() / "Vantle.app"; }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the install step runs as root";
        ASSERT_NE(trialGroup(), 0u) << "no group 'nogroup' to stand in for the protected group";
        opt = root.path() / "opt";
        fs::create_directory(opt);
        fs::permissions(opt, fs::perms(0755), fs::perm_options::replace);
        installed = vantle::testing::copyStagedBundle(opt);
        setInstalledForm(installed);
        oldVersion = versionOf(installed);
        newVersion = versionOf(candidate());

        setting.installedApp = installed;
        setting.caller = ::getuid();
        setting.group = trialGroup();
        setting.trust = CodeSigningTrust::ofBundle(installed);
        setting.releaseKey = ReleaseTrust::builtInKey();
        transaction = "upd_" + Uuid::randomDigits();
    }

    // A private work folder holding this archive and a manifest of that version and digest.
    fs::path workWith(const std::vector<ZipEntry>& entries, std::optional<std::string> version = {}, std::optional<std::string> digest = {},
                      const fs::path& key = vantle::testing::testReleaseKeyPath()) {
        const fs::path work = root.path() / ("vt-update-" + Uuid::random());
        fs::create_directory(work);
        fs::permissions(work, fs::perms(0700), fs::perm_options::replace);
        writeZip(work / "artifact.zip", entries);
        vantle::testing::writeText(work / "release-manifest.json",
                                   manifestText(version.value_or(newVersion), digest.value_or(digestOf(work / "artifact.zip")), key));
        return work;
    }

    std::optional<InstallCase> installRefusal(const fs::path& work) {
        try {
            UpdateInstallStep::install(transaction, work, setting);
        } catch (const UpdateInstallError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    // Runs the step in a child that kills itself at the named point.
    void installKilledAt(const char* point, const fs::path& work) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("VANTLE_TEST_CRASH_POINT", point, 1);
            try {
                UpdateInstallStep::install(transaction, work, setting);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point;
    }

    void expectWholeAppOf(const std::string& version) {
        EXPECT_EQ(versionOf(installed), version);
        EXPECT_NO_THROW(CodeSignatureCheck::verifyBundleOnDisk(installed.string(), setting.trust, CodeSigningClock::now()));
    }

    static inline vantle::testing::BuildTreeTemporaryFolder* candidateFolder = nullptr;
    vantle::testing::BuildTreeTemporaryFolder root;
    fs::path opt;
    fs::path installed;
    std::string oldVersion;
    std::string newVersion;
    UpdateInstallStep::Setting setting;
    std::string transaction;
};

TEST_F(TrialInstall, PutsTheVerifiedCandidateInPlaceInOneExchangeAndPutsTheOldOneBack) {
    const fs::path work = workWith(entriesOfBundle(candidate(), "Vantle.app"));
    std::string line;
    ASSERT_EQ(UpdateInstallStep::run({"install", transaction, work.string()}, setting, line), 0) << line;
    EXPECT_EQ(line, "installed " + transaction + "\n");
    expectWholeAppOf(newVersion);
    // The installed executables keep root, the protected group and their set-group-ID bits.
    struct stat status {};
    for (const char* executable : {"Contents/MacOS/Vantle", "Contents/MacOS/vantle"}) {
        ASSERT_EQ(::lstat((installed / executable).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_gid, trialGroup());
        EXPECT_EQ(status.st_mode & 07777, 02755u) << executable;
    }
    ASSERT_EQ(::lstat((installed / "Contents/MacOS/vt-custody-broker").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    // The previous app is kept under its own name in the transaction's folder, which only root enters.
    const fs::path previous = opt / UpdateInstallStep::keptFolderName(installed, transaction);
    EXPECT_EQ(versionOf(previous / installed.filename()), oldVersion);
    EXPECT_EQ(fs::status(previous).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(opt / UpdateInstallStep::siblingName(installed, transaction)));

    ASSERT_EQ(UpdateInstallStep::run({"rollback", transaction}, setting, line), 0) << line;
    EXPECT_EQ(line, "rolled-back " + transaction + "\n");
    expectWholeAppOf(oldVersion);
    EXPECT_FALSE(fs::exists(previous)) << "the refused candidate goes with the rollback";

    EXPECT_EQ(UpdateInstallStep::run({"rollback", "upd_" + Uuid::randomDigits()}, setting, line), 1);
    EXPECT_EQ(line, "refused rollback-unavailable\n");
    EXPECT_EQ(UpdateInstallStep::run({"install", transaction}, setting, line), 64);
}

TEST_F(TrialInstall, RefusesEveryTamperedCandidateBeforeAnythingMoves) {
    const auto bundle = entriesOfBundle(candidate(), "Vantle.app");
    auto plus = [&](std::vector<ZipEntry> more) {
        auto entries = bundle;
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    auto changed = [&](const std::string& name, const std::function<void(ZipEntry&)>& change) {
        auto entries = bundle;
        for (auto& entry : entries)
            if (entry.name == name) change(entry);
        return entries;
    };
    vantle::testing::BuildTreeTemporaryFolder otherKey;
    const fs::path otherKeyFile = otherKey.path() / "other.pem";
    vantle::testing::runOpenSSLTool({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", otherKeyFile.string()});

    struct Case {
        const char* situation;
        fs::path work;
        InstallCase expected;
    };
    const std::vector<Case> cases{
        {"archive digest differs from the manifest", workWith(bundle, std::nullopt, std::string(64, '0')),
         InstallCase::artifactIntegrityRejected},
        {"manifest not signed by the release key", workWith(bundle, std::nullopt, std::nullopt, otherKeyFile),
         InstallCase::manifestRejected},
        {"a second app", workWith(plus({{"Other.app/", "", AE_IFDIR, 0755, ""}})), InstallCase::candidateRejected},
        {"a link out of the tree", workWith(plus({{"Vantle.app/Contents/escape", "", AE_IFLNK, 0777, "/etc"}})),
         InstallCase::candidateRejected},
        {"a setuid file", workWith(changed("Vantle.app/Contents/MacOS/vt-assistd", [](ZipEntry& entry) { entry.permissions = 04755; })),
         InstallCase::candidateRejected},
        {"an executable not matching the code-signing policy",
         workWith(changed("Vantle.app/Contents/MacOS/vt-assistd", [](ZipEntry& entry) { entry.contents[100] ^= 1; })),
         InstallCase::candidateRejected},
        {"a version that does not match the manifest", workWith(bundle, bumped(newVersion)), InstallCase::candidateRejected},
        {"a version no newer than the installed one", workWith(entriesOfBundle(installed, "Vantle.app"), oldVersion),
         InstallCase::notNewer},
    };
    for (const auto& c : cases) {
        // Each attempt is a transaction of its own: the step takes a transaction id once.
        transaction = "upd_" + Uuid::randomDigits();
        EXPECT_EQ(installRefusal(c.work), c.expected) << c.situation;
        expectWholeAppOf(oldVersion);
        // Beside the installed app only the step's journal may stand.
        for (const auto& entry : fs::directory_iterator(opt)) {
            if (entry.path().filename() == UpdateInstallStep::journalFolderName(installed)) continue;
            EXPECT_EQ(entry.path(), installed) << c.situation << ": left " << entry.path();
        }
    }

    const fs::path open = workWith(bundle);
    fs::permissions(open, fs::perms(0755), fs::perm_options::replace);
    transaction = "upd_" + Uuid::randomDigits();
    EXPECT_EQ(installRefusal(open), InstallCase::unsafeWorkDirectory);
    const fs::path foreign = workWith(bundle);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    transaction = "upd_" + Uuid::randomDigits();
    EXPECT_EQ(installRefusal(foreign), InstallCase::unsafeWorkDirectory);
    const fs::path linked = root.path() / ("vt-update-" + Uuid::random());
    fs::create_directory_symlink(workWith(bundle), linked);
    transaction = "upd_" + Uuid::randomDigits();
    EXPECT_EQ(installRefusal(linked), InstallCase::unsafeWorkDirectory);
    expectWholeAppOf(oldVersion);
}

TEST_F(TrialInstall, AStepKilledAtAnyPointLeavesAWholeAppAndTheNextStepFinishesIt) {
    struct Case {
        const char* point;
        bool swapped;
    };
    for (const Case& c : {Case{"update-install-archive-copied", false}, Case{"update-install-before-exchange", false},
                          Case{"update-install-after-exchange", true}}) {
        transaction = "upd_" + Uuid::randomDigits();
        installKilledAt(c.point, workWith(entriesOfBundle(candidate(), "Vantle.app")));
        expectWholeAppOf(c.swapped ? newVersion : oldVersion);
        // The supervisor's answer to a failed install is the rollback: it leaves the old app.
        std::string line;
        // The step's journal holds the transaction from before its first copy, so the rollback
        // at every point clears what the killed step left.
        const int status = UpdateInstallStep::run({"rollback", transaction}, setting, line);
        EXPECT_EQ(status, 0) << c.point << ": " << line;
        EXPECT_EQ(line, "rolled-back " + transaction + "\n") << c.point;
        EXPECT_FALSE(fs::exists(opt / UpdateInstallStep::keptFolderName(installed, transaction))) << c.point;
        expectWholeAppOf(oldVersion);
        // A later install of a new transaction goes through.
        transaction = "upd_" + Uuid::randomDigits();
        ASSERT_EQ(installRefusal(workWith(entriesOfBundle(candidate(), "Vantle.app"))), std::nullopt) << c.point;
        expectWholeAppOf(newVersion);
        ASSERT_EQ(UpdateInstallStep::run({"rollback", transaction}, setting, line), 0) << line;
    }

    // The rollback killed before its exchange: the new app still stands whole, and the rollback
    // run again puts the old one back.
    transaction = "upd_" + Uuid::randomDigits();
    ASSERT_EQ(installRefusal(workWith(entriesOfBundle(candidate(), "Vantle.app"))), std::nullopt);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("VANTLE_TEST_CRASH_POINT", "update-rollback-before-exchange", 1);
        std::string ignored;
        ::_exit(UpdateInstallStep::run({"rollback", transaction}, setting, ignored));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    expectWholeAppOf(newVersion);
    std::string line;
    ASSERT_EQ(UpdateInstallStep::run({"rollback", transaction}, setting, line), 0) << line;
    expectWholeAppOf(oldVersion);
}

}  // namespace
}  // namespace vantle
