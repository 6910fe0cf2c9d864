// The supervisor's legacy path: an unsigned earlier build installed at the target, proven byte
// for byte against its reference copy and its pinned tree digest, is replaced by the signed
// candidate while a migration bridge stand-in hands over a sealed wire and its proof; the
// candidate stand-in gets the wire and the migration key with its challenge and acknowledges.
// Every refusal before the move leaves the install location as it was, and every failure after
// it puts the earlier build back and reopens it.

#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateLegacyBootstrapPolicy.h"
#include "Vantle/CodeIdentity/SingleAppArchive.h"
#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "VantlePlatform/CodeComponents.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleUpdateInstall/UpdateInstallStep.h"
#include "support/CodeSigningFixtures.h"
#include "support/RecordedProcess.h"
#include "support/FileContents.h"
#include "support/UpdateCandidates.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace vantle::legacysupervisor {
namespace {

namespace fs = std::filesystem;
namespace Supervisor = PrivateUpdateSupervisor;
using testing::ZipEntry;

// The bridge stand-in: "R" once started, then the key to the end of its input (kept beside the
// work folder), then the reply as the mode says.
std::string bridgeScript(const std::string& mode) {
    return R"sh(#!/bin/sh
set -eu
[ "$1" = --private-keychain-migration-bridge ] || exit 64
out=$(dirname -- "$(dirname -- "$0")")/../../..
mode=)sh" + mode +
           R"sh(
[ "$mode" != wrong-ready ] || { printf X; exit 0; }
printf R
cat > "$out/bridge-key.bin"
printf '\000\000\000\004WIRE%s\n' 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
case "$mode" in
    fails) exit 3 ;;
    more) printf x ;;
esac
exit 0
)sh";
}

// The candidate stand-in: keeps its challenge and arguments beside the work folder and
// acknowledges with the binding that carries the migration proof.
std::string candidateScript(const std::string& mode) {
    return R"sh(#!/bin/sh
set -eu
[ "$1" = --update-launch-health ] && [ "$7" = --keychain-migration-hmac ] || exit 64
work=$(dirname -- "$6")
cat > "$work/../challenge.bin"
printf '%s\n' "$@" > "$work/../candidate-arguments.txt"
[ )sh" + mode +
           R"sh( != never ] || exec sleep 60
key=$(head -c 32 "$work/../challenge.bin" | od -An -tx1 -v | tr -d ' \n')
binding=$(printf '{"artifactSha256":"%s","keychainMigrationHmac":"%s","schemaVersion":"vantle.update-launch-health.v1","targetPathSha256":"%s","transactionId":"%s","version":"%s"}' "$4" "$8" "$5" "$2" "$3")
hmac=$(printf '%s\n' "$binding" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key" -r | cut -d' ' -f1)
umask 077
printf '%s\n' "$binding" | sed "s/\"keychainMigrationHmac\"/\"authentication\":\"$hmac\",\"keychainMigrationHmac\"/" > "$6.tmp"
mv "$6.tmp" "$6"
)sh" + testing::recordThisShellInto("\"$work/../candidate.pid\"") +
           R"sh(
exec sleep 60
)sh";
}

void writeExecutable(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    testing::writeText(file, text);
    fs::permissions(file, fs::perms(0755), fs::perm_options::replace);
}

class LegacySupervisor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        candidateFolder = new testing::BuildTreeTemporaryFolder();
        testing::copyStagedBundle(candidateFolder->path());
    }
    static void TearDownTestSuite() {
        delete candidateFolder;
        candidateFolder = nullptr;
    }

    void SetUp() override { prepare(); }

    // A fresh run of its own: the earlier build installed, the work folder as the bootstrap
    // hands it over, the ports.
    void prepare() {
        base = folder.path() / ("run-" + std::to_string(++runs));
        fs::create_directories(base / "install");
        const fs::path install = base / "install";
        relaunched.clear();
        legacyZip = base / "legacy.zip";
        testing::writeZip(legacyZip, testing::legacyBundleEntries("#!/bin/sh\nexec sleep 60\n"));
        target = install / "Vantle.app";
        PrivateLegacyBootstrap::extractSingleApp(legacyZip, install / "stage", target);

        work = base / ("vt-update-" + Uuid::random());
        fs::create_directory(work);
        fs::permissions(work, fs::perms(0700), fs::perm_options::replace);
        PrivateLegacyBootstrap::extractSingleApp(legacyZip, work / "legacy-stage", work / "legacy-reference.app");
        const fs::path candidate = candidateFolder->path() / "Vantle.app";
        fs::copy(candidate, work / "new.app", fs::copy_options::recursive);
        fs::copy(candidate, work / "trusted-verifier.app", fs::copy_options::recursive);
        fs::copy(candidate, work / "migration-bridge.app", fs::copy_options::recursive);
        version = testing::versionOf(candidate);

        policy.schemaVersion = std::string(PrivateLegacyBootstrapPolicy::schema);
        policy.canonicalTargetPath = target.string();
        LegacyArtifact artifact;
        artifact.id = "legacy-0.8.0";
        artifact.version = "0.8.0";
        artifact.archiveSHA256 = testing::digestOf(legacyZip);
        artifact.treeSHA256 = LegacyBundleTreeVerifier::snapshot(target.string()).digest;
        policy.legacyArtifacts = {artifact};

        request.request = Supervisor::Request{::getppid(), target, work / "new.app", work,
                                              UpdateLaunchHealthRequest::make("upd_" + Uuid::randomDigits(), version, std::string(64, 'a'),
                                                                              UpdateLaunchHealthRequest::pathDigest(target),
                                                                              (work / "launch-health.json").string())};
        request.legacy = {"legacy-0.8.0", work / "legacy-reference.app", work / "migration-bridge.app", 0};

        ports.ports.relaunch = [this](const fs::path& bundle) { relaunched.push_back(testing::versionOf(bundle)); };
        ports.ports.healthDeadline = std::chrono::seconds(20);
        ports.bridge.ready = std::chrono::seconds(20);
        ports.bridge.reply = std::chrono::seconds(20);
        // The install location is this user's test folder: plain renames and a copy stand in
        // for root's.
        ports.install.requireRights = [] {};
        ports.install.moveAside = [](const fs::path& from, const fs::path& to) { fs::rename(from, to); };
        ports.install.putInPlace = [](const fs::path& from, const fs::path& to) { fs::copy(from, to, fs::copy_options::recursive); };
        ports.install.restore = [](const fs::path& previous, const fs::path& to) {
            fs::remove_all(to);
            if (!fs::exists(previous)) throw std::runtime_error("no previous build");
            fs::rename(previous, to);
        };
        ports.terminateCanonicalGUI = Supervisor::terminateCanonicalGUI;
        use("ok", "ok");
    }

    // The two stand-ins: the bridge's executable inside the staged bridge is replaced, so the
    // bridge's tree no longer equals the candidate's; admission is not what these tests look at,
    // so the candidate's own copy gets the same script.
    void use(const std::string& bridgeMode, const std::string& candidateMode) {
        const std::string script = bridgeScript(bridgeMode);
        writeExecutable(work / "migration-bridge.app/Contents/MacOS/Vantle", script);
        writeExecutable(work / "new.app/Contents/MacOS/Vantle", script);
        const fs::path candidate = base / ("candidate-" + candidateMode);
        writeExecutable(candidate, candidateScript(candidateMode));
        ports.ports.candidateExecutable = [candidate](const fs::path&) { return candidate; };
        ports.ports.verifyInstallableApp = [](const fs::path& bundle) {
            // Signed is what holds the signed manifest of the candidate; the legacy build has none.
            if (!fs::exists(bundle / "Contents/Resources/private-code-signing-policy.json"))
                throw std::runtime_error("The app is not privately signed.");
        };
    }

    fs::path previous() const { return Supervisor::legacyPreviousBundle(request); }
    void expectLegacyInPlace() {
        EXPECT_NO_THROW(LegacyBundleTreeVerifier::verify(target.string(), (work / "legacy-reference.app").string(),
                                                         policy.legacyArtifacts[0].treeSHA256));
        EXPECT_FALSE(fs::exists(previous()));
    }

    void TearDown() override {
        // A kept candidate goes on running as the installed app would: end it here.
        for (int run = 1; run <= runs; ++run) {
            const fs::path pidFile = folder.path() / ("run-" + std::to_string(run)) / "candidate.pid";
            testing::signalRecordedProcess(pidFile, SIGKILL);
        }
    }

    static testing::BuildTreeTemporaryFolder* candidateFolder;
    testing::BuildTreeTemporaryFolder folder;
    int runs = 0;
    fs::path base, legacyZip, target, work;
    std::string version;
    PrivateLegacyBootstrapPolicy policy;
    Supervisor::LegacyRequest request;
    Supervisor::LegacyPorts ports;
    std::vector<std::string> relaunched;
};
testing::BuildTreeTemporaryFolder* LegacySupervisor::candidateFolder = nullptr;

TEST_F(LegacySupervisor, ReplacesTheEarlierBuildAndHandsTheBridgesWireAndKeyToTheCandidate) {
    ASSERT_EQ(Supervisor::installAndSuperviseLegacy(request, ports, policy), Supervisor::exitSuccess);
    EXPECT_EQ(testing::versionOf(target), version);
    EXPECT_TRUE(relaunched.empty());
    // The earlier build is kept beside the install location, untouched.
    EXPECT_NO_THROW(LegacyBundleTreeVerifier::verify(previous().string(), (work / "legacy-reference.app").string(),
                                                     policy.legacyArtifacts[0].treeSHA256));

    // The candidate's challenge: its own key, then the very key the bridge was given, the wire's
    // length and the wire; and the bridge's proof on its command line.
    const std::string challenge = testing::readText(base / "challenge.bin");
    const std::string bridgeKey = testing::readText(base / "bridge-key.bin");
    ASSERT_EQ(bridgeKey.size(), 32u);
    ASSERT_EQ(challenge.size(), 32u + 32u + 4u + 4u);
    EXPECT_EQ(challenge.substr(32, 32), bridgeKey);
    EXPECT_EQ(challenge.substr(64), std::string("\0\0\0\4WIRE", 8));
    EXPECT_NE(challenge.substr(0, 32), bridgeKey);
    const std::string arguments = testing::readText(base / "candidate-arguments.txt");
    EXPECT_NE(arguments.find("--keychain-migration-hmac\n0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"),
              std::string::npos)
        << arguments;
    EXPECT_TRUE(fs::exists(work / std::string(Supervisor::bridgeErrorName)));
}

TEST_F(LegacySupervisor, RefusesBeforeAnythingMovesWithTheStageThatFailed) {
    struct Row {
        std::string name;
        std::function<void()> change;
        std::string text;
    };
    const std::vector<Row> rows{
        {"an installed build one byte off its reference",
         [&] { testing::writeText(target / "Contents/MacOS/Vantle", "#!/bin/sh\nexec sleep 61\n"); }, "exact-legacy: "},
        {"an installed build that is privately signed already",
         [&] { testing::writeText(target / "Contents/Resources/private-code-signing-policy.json", "{}"); },
         "exact-legacy: The canonical application is already privately signed; bootstrap refused."},
        {"a candidate that is not signed", [&] { fs::remove(work / "new.app/Contents/Resources/private-code-signing-policy.json"); },
         "private-candidate: "},
        {"a bridge that answers another byte than R", [&] { use("wrong-ready", "ok"); },
         "migration-bridge-launch: fixed child process failed"},
        {"an artifact the policy does not pin", [&] { request.legacy.artifactId = "legacy-0.9.0"; }, ""},
        {"a target other than the policy's", [&] { policy.canonicalTargetPath = (base / "other/Vantle.app").string(); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare();
        row.change();
        const std::string before = testing::readText(target / "Contents/MacOS/Vantle");
        try {
            Supervisor::installAndSuperviseLegacy(request, ports, policy);
            ADD_FAILURE() << "not refused";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()).rfind(row.text, 0), 0u) << error.what();
        }
        EXPECT_EQ(testing::readText(target / "Contents/MacOS/Vantle"), before);
        EXPECT_FALSE(fs::exists(previous()));
        EXPECT_FALSE(fs::exists(base / "challenge.bin")) << "the candidate was started";
        EXPECT_TRUE(relaunched.empty());
    }
}

TEST_F(LegacySupervisor, PutsTheEarlierBuildBackAndReopensItWhenTheHandOverFailsAfterTheMove) {
    struct Row {
        std::string name;
        std::string bridge, candidate;
        std::string cause;
    };
    const std::vector<Row> rows{
        {"a bridge that ends with another status", "fails", "ok", "fixed child process failed"},
        {"a bridge that writes after its line feed", "more", "ok", "fixed child process failed"},
        {"a candidate that never acknowledges", "ok", "never", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare();
        use(row.bridge, row.candidate);
        ports.ports.healthDeadline = std::chrono::seconds(2);
        EXPECT_EQ(Supervisor::installAndSuperviseLegacy(request, ports, policy), Supervisor::exitRollbackComplete);
        expectLegacyInPlace();
        EXPECT_EQ(relaunched, std::vector<std::string>{"0.8.0"});
        const std::string result = testing::readText(work / std::string(Supervisor::resultName));
        EXPECT_EQ(result.rfind("rollback-complete: " + row.cause, 0), 0u) << result;
    }
}

TEST_F(LegacySupervisor, AGUIPidThatRunsAnotherProgramReopensTheUntouchedBuild) {
    // This test's own process runs no earlier build.
    request.legacy.canonicalGUIPID = ::getpid();
    EXPECT_EQ(Supervisor::installAndSuperviseLegacy(request, ports, policy), Supervisor::exitRollbackComplete);
    expectLegacyInPlace();
    EXPECT_EQ(relaunched, std::vector<std::string>{"0.8.0"});
    EXPECT_EQ(testing::readText(work / std::string(Supervisor::resultName)), "rollback-complete: fixed child process failed\n");
}

// An administrator's own run: the earlier build is moved aside by rename, the candidate built
// under a name of its own beside the install location and moved into place in its installed form
// (root's, the protected group on the executables that hold it, their installed modes); on a
// rollback the candidate goes and the earlier build comes back under its name.
TEST_F(LegacySupervisor, AsRootTheCandidateGoesInInItsInstalledFormAndTheEarlierBuildComesBackOnARollback) {
    if (::geteuid() != 0) GTEST_SKIP() << "the install location is root's";
    ASSERT_NE(testing::trialGroup(), 0u);
    ports.install = Supervisor::administratorInstall();
    ASSERT_EQ(Supervisor::installAndSuperviseLegacy(request, ports, policy), Supervisor::exitSuccess);
    for (const auto& [name, contract] : CodeComponents::contracts()) {
        const auto modes = CodeSignatureCheck::executableModes(name);
        const auto status = FileStatus::ofEntry(target / contract.executableRelativePath);
        ASSERT_TRUE(modes && status) << name;
        EXPECT_EQ(status->owner, 0u) << name;
        EXPECT_EQ(status->group, modes->protectedGroup ? testing::trialGroup() : 0u) << name;
        EXPECT_EQ(status->permissions & 07777, modes->installed) << name;
    }
    EXPECT_TRUE(fs::exists(previous()));

    prepare();
    ports.install = Supervisor::administratorInstall();
    use("ok", "never");
    ports.ports.healthDeadline = std::chrono::seconds(2);
    EXPECT_EQ(Supervisor::installAndSuperviseLegacy(request, ports, policy), Supervisor::exitRollbackComplete);
    expectLegacyInPlace();
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
}

// The bootstrap's side of the hand-off: a supervisor that never writes its ready byte is stopped
// after the 5 s and the hand-off fails; one that writes it is left running with the fourteen values.
TEST(LegacySupervisorHandOver, WaitsForTheReadyByteAndStopsASupervisorThatNeverSendsIt) {
    testing::BuildTreeTemporaryFolder folder;
    const fs::path work = folder.path() / ("vt-update-" + Uuid::random());
    const fs::path target = folder.path() / "Vantle.app";
    Supervisor::LegacyRequest request{
        Supervisor::Request{::getpid(), target, work / "new.app", work,
                            UpdateLaunchHealthRequest::make("upd_" + Uuid::randomDigits(), "1.2.0", std::string(64, 'a'),
                                                            UpdateLaunchHealthRequest::pathDigest(target),
                                                            (work / "launch-health.json").string())},
        {"legacy-0.8.0", work / "legacy-reference.app", work / "migration-bridge.app", 0}};
    auto supervisor = [&](const std::string& name, const std::string& then) {
        const fs::path script = folder.path() / name;
        writeExecutable(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.arguments\"\n" + testing::recordThisShellInto("\"$0.pid\"") +
                                    "\n" + then + "\n");
        return script;
    };
    const fs::path silent = supervisor("silent", "exec sleep 60");
    try {
        Supervisor::launch(request, silent);
        ADD_FAILURE() << "a silent supervisor was taken";
    } catch (const PrivateUpdateSupervisorError& error) {
        EXPECT_EQ(error.kind(), PrivateUpdateSupervisorError::Case::fixedProcessFailed);
    }
    EXPECT_TRUE(testing::recordedProcess(folder.path() / "silent.pid")) << "the silent supervisor did not start";
    EXPECT_FALSE(testing::recordedProcessRuns(folder.path() / "silent.pid")) << "the silent supervisor still runs";

    const fs::path ready = supervisor("ready", "printf '\\001'; exec sleep 60");
    Supervisor::launch(request, ready);
    (void)testing::signalRecordedProcess(folder.path() / "ready.pid", SIGKILL);
    std::string expected;
    for (const auto& value : Supervisor::arguments(request)) expected += value + "\n";
    EXPECT_EQ(testing::readText(folder.path() / "ready.arguments"), expected);
}

TEST(LegacySupervisorCommandLine, TakesExactlyTheFourteenValuesOfTheHandOver) {
    testing::BuildTreeTemporaryFolder folder;
    const fs::path target = folder.path() / "Vantle.app";
    TestHooks::setInstalledAppOverride(target);
    const fs::path work = folder.path() / ("vt-update-" + Uuid::random());
    const std::string id = "upd_" + Uuid::randomDigits();
    const std::vector<std::string> good{std::string(Supervisor::legacyFlag),
                                        std::to_string(::getppid()),
                                        target.string(),
                                        (work / "new.app").string(),
                                        work.string(),
                                        id,
                                        "1.2.0",
                                        std::string(64, 'a'),
                                        UpdateLaunchHealthRequest::pathDigest(target),
                                        (work / "launch-health.json").string(),
                                        "legacy-0.8.0",
                                        (work / "legacy-reference.app").string(),
                                        (work / "migration-bridge.app").string(),
                                        "0"};
    const auto parsed = Supervisor::parseLegacy(good, ::getppid());
    EXPECT_EQ(parsed.legacy.artifactId, "legacy-0.8.0");
    EXPECT_EQ(parsed.legacy.canonicalGUIPID, 0);
    EXPECT_EQ(Supervisor::arguments(parsed), good);

    struct Row {
        std::size_t at;
        std::string value;
    };
    const std::vector<Row> rows{
        {0, "--complete-private-update"},
        {10, ""},
        {10, std::string(129, 'a')},
        {10, "legacy/0.8.0"},
        {11, (work / "legacy-reference.app/").string()},
        {11, (folder.path() / "legacy-reference.app").string()},
        {12, (work / "new.app").string()},
        {13, "-1"},
        {13, "1x"},
        {13, "4294967296"},
    };
    for (const Row& row : rows) {
        auto values = good;
        values[row.at] = row.value;
        EXPECT_THROW(Supervisor::parseLegacy(values, ::getppid()), PrivateUpdateSupervisorError) << row.at << " " << row.value;
    }
    auto shorter = good;
    shorter.pop_back();
    EXPECT_THROW(Supervisor::parseLegacy(shorter, ::getppid()), PrivateUpdateSupervisorError);
    // Another target than the install location, even with a matching digest.
    auto elsewhere = good;
    const fs::path other = folder.path() / "Other.app";
    elsewhere[2] = other.string();
    elsewhere[8] = UpdateLaunchHealthRequest::pathDigest(other);
    EXPECT_THROW(Supervisor::parseLegacy(elsewhere, ::getppid()), PrivateUpdateSupervisorError);
    TestHooks::setInstalledAppOverride(std::nullopt);
}

}  // namespace
}  // namespace vantle::legacysupervisor
