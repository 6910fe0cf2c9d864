// The supervisor on a trial installation, run as root with the installed privileged step started
// directly: a candidate staged and verified by the person's side is put in place and started; a healthy acknowledgement keeps it with a
// success receipt, and a candidate that exits first, acknowledges with the wrong binding, refuses
// or never answers is rolled back, the old app reopened and a rollback receipt recorded with the
// failure code.

#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/PrivateUpdateSupervisor.h"
#include "Vantle/Update/UpdateFailureReceipt.h"
#include "Vantle/Update/UpdateLaunchHealthRequest.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleUpdateInstall/UpdateInstallStep.h"
#include "VantleUpdateProtocol/PrivateUpdateReceiptStore.h"
#include "support/CodeSigningFixtures.h"
#include "support/CodeSigningPolicyReader.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/RecordedProcess.h"
#include "support/UpdateCandidates.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
namespace Supervisor = PrivateUpdateSupervisor;

// A stand-in for the candidate app: it reads the supervisor's key from its standard input and
// answers as the mode says, the acknowledgement made with openssl's HMAC over the binding.
std::string candidateScript(const std::string& mode) {
    // The script's arguments are the flag, then transaction id, version, archive digest and target
    // digest as $2 to $5, and the acknowledgement path as $6. The key is read to the end of
    // standard input, so the script goes no further until the supervisor closes it. The keys of
    // the binding stand in alphabetical order and the HMAC covers the closing newline too. The
    // answer is written to a temporary name and moved, so a half-written file never shows under
    // the awaited name. The pid recorded before exec stays right, since exec keeps the process id.
    return R"(#!/bin/sh
set -eu
[ "$1" = --update-launch-health ] || exit 64
key=$(od -An -tx1 -v | tr -d ' \n')
work=$(dirname -- "$6")
binding=$(printf '{"artifactSha256":"%s","schemaVersion":"vantle.update-launch-health.v1","targetPathSha256":"%s","transactionId":"%s","version":"%s"}' "$4" "$5" "$2" "$3")
mode=)" + mode +
           R"(
[ "$mode" != wrong ] || key=00$key
hmac=$(printf '%s\n' "$binding" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key" -r | cut -d' ' -f1)
umask 077
set -C
case "$mode" in
    exit) exit 0 ;;
    never) exec sleep 60 ;;
    refuse) printf 'candidate-health-refused:forced-rollback-acceptance\n' > "$work/candidate-health-error.txt"; exit 0 ;;
esac
printf '%s\n' "$binding" | sed "s/\"schemaVersion\"/\"authentication\":\"$hmac\",\"schemaVersion\"/" > "$6.tmp"
mv "$6.tmp" "$6"
[ "$mode" != acknowledge-and-exit ] || exit 0
)" + testing::recordThisShellInto("\"$(dirname -- \"$work\")/candidate.pid\"") +
           R"(
exec sleep 60
)";
}

// Each test gets its own root folder with an installed old app in opt, while the signed newer
// candidate is built once and shared. The tests go through ports, whose hooks choose the program
// started as the candidate, note each relaunch and keep receipts inside the root folder.
class SupervisedInstall : public ::testing::Test {
protected:
    // The version is raised before signing, since an edit made afterwards would not be covered by
    // the signature. The tests only read this bundle and pack it into archives, so one copy serves
    // them all.
    static void SetUpTestSuite() {
        candidateFolder = new vantle::testing::BuildTreeTemporaryFolder();
        const fs::path candidate = vantle::testing::copyStagedBundle(candidateFolder->path());
        vantle::testing::setVersion(candidate, vantle::testing::bumped(vantle::testing::versionOf(candidate)));
        vantle::testing::signBundle(candidate);
    }
    // The pointer is cleared as well as deleted, so nothing can reach the removed folder through
    // it.
    static void TearDownTestSuite() {
        delete candidateFolder;
        candidateFolder = nullptr;
    }

    // The order matters here: the effective group is changed first, then the protected state is
    // created, then the app is put in its installed form, and only then are the trust and the
    // ports derived from it.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the install step runs as root";
        // With group 0 the later check of the installed executable's group could not tell the
        // trial's group from root's own.
        ASSERT_NE(vantle::testing::trialGroup(), 0u);
        // The supervisor runs as the installed app does, holding the protected group (here the
        // trial's) as its effective group, so it can keep its failure record in the stand-in
        // protected state, whose group is that one too.
        ASSERT_EQ(::setegid(vantle::testing::trialGroup()), 0);
        // Held in an optional so that it is created only now, after the effective group has
        // changed, and not together with the fixture.
        state.emplace();
        opt = root.path() / "opt";
        fs::create_directory(opt);
        // The mode is set outright because the one create_directory gives depends on the umask of
        // whoever runs the test.
        fs::permissions(opt, fs::perms(0755), fs::perm_options::replace);
        installed = vantle::testing::copyStagedBundle(opt);
        vantle::testing::setInstalledForm(installed);
        oldVersion = vantle::testing::versionOf(installed);
        // Read from the shared candidate rather than worked out again, so the manifests, requests
        // and expectations all name the version that is really in the bundle.
        newVersion = vantle::testing::versionOf(candidateFolder->path() / "Vantle.app");

        step.installedApp = installed;
        step.caller = ::getuid();
        step.group = vantle::testing::trialGroup();
        // Trust is taken from the installed old app, so a candidate is accepted only if it
        // satisfies the policy of the app it replaces.
        step.trust = CodeSigningTrust::ofBundle(installed);
        step.releaseKey = ReleaseTrust::builtInKey();

        // The installed step itself, started directly as root (as the supervisor of a root session
        // does; a person's supervisor goes through pkexec).
        ports.step = Supervisor::privilegedStep(installed);
        // The trust is copied into the check, which therefore keeps judging by the old app's
        // policy after the bundle at that path has been replaced.
        const auto trust = step.trust;
        ports.verifyInstallableApp = [trust](const fs::path& bundle) {
            CodeSignatureCheck::verifyBundleOnDisk(bundle.string(), trust, CodeSigningClock::now());
        };
        // Nothing is started. The version is read from the bundle at the moment of the call, so an
        // entry equal to oldVersion also proves that the old app was already back when the
        // relaunch was asked for.
        ports.relaunch = [this](const fs::path& bundle) { relaunched.push_back(vantle::testing::versionOf(bundle)); };
        ports.receiptsFolder = root.path() / "receipts";
        // Asked for only after the protected state has been set up, because the record belongs
        // inside it.
        ports.failureRecord = AppUpdater::failureReceiptPath();
        // Room for a candidate script started on a loaded machine.
        ports.healthDeadline = std::chrono::seconds(20);
    }

    // Beside the installed app only the step's journal stands: no kept copy, no staging.
    void expectOnlyTheInstalledApp(const std::string& situation) {
        // For an app named Vantle.app the stem is Vantle and the journal is
        // .Vantle-update-journal, in the same folder as the app.
        const fs::path journal = opt / ("." + installed.stem().string() + "-update-journal");
        for (const auto& entry : fs::directory_iterator(opt))
            if (entry.path() != journal) {
                // Only extra entries fail here. A missing app would go unnoticed, which is why the
                // tests also read the installed version.
                EXPECT_EQ(entry.path(), installed) << situation << ": left " << entry.path();
            }
    }

    // Models a later start of the app: it shares the step, the receipts and the failure record
    // with the supervisor, but no state in memory. The temporary folder is the root, because
    // requestFor puts its work folders directly there.
    Supervisor::InterruptedUpdatePorts nextStart() {
        Supervisor::InterruptedUpdatePorts next;
        next.step = ports.step;
        next.receiptsFolder = ports.receiptsFolder;
        next.failureRecord = ports.failureRecord;
        next.temporaryFolder = root.path();
        return next;
    }

    // This also runs after a skipped SetUp, when the optional is still empty and resetting it does
    // nothing.
    void TearDown() override {
        state.reset();
        TestHooks::setGroupOverride(std::string("nogroup"));  // the trial's group, as trialGroup() set it
        (void)::setegid(::getgid());
        // The healthy candidate keeps running as the installed app would: end it here.
        const fs::path pidFile = root.path() / "candidate.pid";
        vantle::testing::signalRecordedProcess(pidFile, SIGKILL);
    }

    // A request for the signed candidate, its work folder prepared as the hand-off leaves it.
    Supervisor::Request requestFor(const std::string& mode) {
        // Calling this also changes ports: from now on the process started as the candidate is
        // this script, whatever bundle was installed. The step still installs the real signed
        // bundle. A test that wants another executable has to set the port after this call.
        const fs::path script = root.path() / ("candidate-" + mode);
        vantle::testing::writeText(script, candidateScript(mode));
        fs::permissions(script, fs::perms(0755), fs::perm_options::replace);
        ports.candidateExecutable = [script](const fs::path&) { return script; };

        // A new random name for each request lets one test run several transactions side by side
        // in the same root folder.
        const fs::path work = root.path() / ("vt-update-" + Uuid::random());
        fs::create_directory(work);
        // The supervisor refuses a work folder that others may read, so the mode must not be left
        // to the umask.
        fs::permissions(work, fs::perms(0700), fs::perm_options::replace);
        vantle::testing::writeZip(work / "artifact.zip",
                                  vantle::testing::entriesOfBundle(candidateFolder->path() / "Vantle.app", "Vantle.app"));
        // The digest is taken from the finished archive and goes into both the signed manifest and
        // the health request. All three have to agree, and the tampering test breaks just this
        // link.
        const std::string digest = vantle::testing::digestOf(work / "artifact.zip");
        vantle::testing::writeText(work / "release-manifest.json", vantle::testing::manifestText(newVersion, digest));
        // This folder stays empty, so a new version found at the install location can only have
        // come from the archive.
        fs::create_directory(work / "Vantle.app");
        // The health request ties the acknowledgement to one transaction, version, archive and
        // install location. The script gets the same four values and signs them, so an answer made
        // for another run does not match.
        return Supervisor::Request{::getppid(), installed, work / "Vantle.app", work,
                                   UpdateLaunchHealthRequest::make("upd_" + Uuid::randomDigits(), newVersion, digest,
                                                                   UpdateLaunchHealthRequest::pathDigest(installed),
                                                                   (work / "launch-health.json").string())};
    }

    // The same candidate as the person's side hands it over: the download staged, its digest
    // checked, expanded and verified against the installed app's policy, then the archive and the
    // signed manifest placed for the privileged step.
    Supervisor::Request requestThroughTheUserSide(const std::string& mode) {
        // As in requestFor, the script replaces the started process only; the bundle that is
        // prepared and installed is the signed one.
        const fs::path script = root.path() / ("candidate-" + mode);
        vantle::testing::writeText(script, candidateScript(mode));
        fs::permissions(script, fs::perms(0755), fs::perm_options::replace);
        ports.candidateExecutable = [script](const fs::path&) { return script; };

        const fs::path temporary = root.path() / "tmp";
        fs::create_directories(temporary);
        fs::permissions(temporary, fs::perms(0700), fs::perm_options::replace);
        const fs::path download = temporary / "download.zip";
        vantle::testing::writeZip(download, vantle::testing::entriesOfBundle(candidateFolder->path() / "Vantle.app", "Vantle.app"));
        const std::string digest = vantle::testing::digestOf(download);
        const std::string manifest = vantle::testing::manifestText(newVersion, digest);
        // From here on the steps work on the staged file, and the digest is checked before
        // anything is expanded from it.
        const auto staged = AppUpdater::stageNetworkDownload(download, temporary);
        AppUpdater::verifyArtifactDigest(staged.zip, digest);
        AppUpdater::Environment environment;
        environment.temporaryFolder = temporary;
        environment.runningBundle = installed;
        environment.installTarget = installed;
        // Preparation uses the same check as the supervisor's port, so both sides judge the
        // candidate by the old app's trust.
        environment.verifyInstallableApp = [this](const std::string& app) { ports.verifyInstallableApp(app); };
        const auto prepared = AppUpdater::prepareDownloadedZip(staged.zip, newVersion, digest, environment);
        // The manifest is passed as a view, so the string must live until this call returns. The
        // staged archive is read here too, which is why it is discarded only afterwards.
        AppUpdater::placeForInstallStep(prepared, staged.zip, viewOf(manifest), digest);
        staged.discard();
        // Target, candidate and work folder are taken from what preparation returned, not rebuilt
        // from the paths above, so the request describes what the user side really left on disk.
        return Supervisor::Request{::getppid(), prepared.target, prepared.newApp, prepared.work,
                                   UpdateLaunchHealthRequest::make("upd_" + Uuid::randomDigits(), newVersion, digest,
                                                                   UpdateLaunchHealthRequest::pathDigest(prepared.target),
                                                                   (prepared.work / "launch-health.json").string())};
    }

    // Opens the store anew each time, so the answer comes from what is on disk and not from an
    // object the supervisor used. It is empty when the transaction left no receipt.
    std::optional<PrivateUpdateTransactionReceipt> receiptOf(const Supervisor::Request& request) {
        return PrivateUpdateReceiptStore{ports.receiptsFolder, 100}.find(request.health.transactionId);
    }

    // Static because it outlives the single tests: the suite's set-up fills it and the suite's
    // tear-down deletes it.
    static inline vantle::testing::BuildTreeTemporaryFolder* candidateFolder = nullptr;
    vantle::testing::BuildTreeTemporaryFolder root;
    // The failure record lives in the protected state.
    std::optional<vantle::testing::ProtectedStateStandIn> state;
    fs::path opt;
    fs::path installed;
    std::string oldVersion;
    std::string newVersion;
    UpdateInstallStep::Setting step;
    // Changed by the tests and by the request helpers, so the values that count are those at the
    // moment the supervisor is called.
    Supervisor::Ports ports;
    std::vector<std::string> relaunched;
};

TEST_F(SupervisedInstall, KeepsAHealthyCandidateAndRecordsItsSuccess) {
    const auto request = requestThroughTheUserSide("healthy");
    // Turns the request into a command line and back. The parent id in the request is this
    // process's parent, which is also the id parse is told to expect.
    EXPECT_EQ(Supervisor::parse(Supervisor::arguments(request), ::getppid()).health, request.health);
    ASSERT_EQ(Supervisor::installAndSupervise(request, ports), Supervisor::exitSuccess);
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion);
    EXPECT_NO_THROW(ports.verifyInstallableApp(installed));
    // lstat reports on the entry itself, so a symbolic link in place of the executable would not
    // pass with the mode of its target. The mask 07777 keeps the special bits: 02755 is 0755 plus
    // set-group-id, which lets the app run with the group checked next.
    struct stat status {};
    ASSERT_EQ(::lstat((installed / "Contents/MacOS/Vantle").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 02755u);
    EXPECT_EQ(status.st_gid, vantle::testing::trialGroup());
    EXPECT_FALSE(fs::exists(request.work));
    EXPECT_TRUE(relaunched.empty());
    // The transaction is final: no earlier build is left, and its rollback is refused.
    expectOnlyTheInstalledApp("a kept update");
    // The version is read again after the refused rollback, to show that the refusal also left the
    // installed app as it was.
    EXPECT_THROW(ports.step.rollback(request.health.transactionId), PrivateUpdateSupervisorError);
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion);
    EXPECT_FALSE(UpdateFailureReceipt::recentlyRolledBack(*ports.failureRecord, std::chrono::system_clock::now()));
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->result, PrivateUpdateTransactionReceipt::Result::success);
    EXPECT_EQ(receipt->previousVersion, oldVersion);
    EXPECT_EQ(receipt->candidateVersion, newVersion);
    EXPECT_FALSE(receipt->failureCode);
}

// The cases share one installation. That works because each has to end with the old version back
// in place, which is where the next one starts.
TEST_F(SupervisedInstall, RollsBackEveryCandidateThatDoesNotProveAHealthyStart) {
    struct Case {
        const char* mode;
        const char* failureCode;
    };
    // The case that never answers has to use up the whole deadline, so it is shortened. The script
    // sleeps for 60 seconds, so after 5 it is still running and the result is a timeout, not an
    // exit.
    ports.healthDeadline = std::chrono::seconds(5);
    // A null code marks the case where timing decides between two codes: the script acknowledges
    // correctly and exits straight away.
    for (const Case& c : {Case{"exit", "candidate-exited-without-receipt"}, Case{"wrong", "candidate-health-mismatched"},
                          Case{"refuse", "forced-rollback-acceptance"}, Case{"never", "candidate-health-timed-out"},
                          Case{"acknowledge-and-exit", nullptr}}) {
        relaunched.clear();
        // Removes the previous case's failure record. All cases use the same candidate version, so
        // an old record would satisfy the check below even if this case had written none.
        fs::remove_all(ProtectedFolder::pathOf(ports.failureRecord->parent_path()));
        const auto request = requestFor(c.mode);
        ASSERT_EQ(Supervisor::installAndSupervise(request, ports), Supervisor::exitRollbackComplete) << c.mode;
        EXPECT_EQ(vantle::testing::versionOf(installed), oldVersion) << c.mode;
        EXPECT_NO_THROW(ports.verifyInstallableApp(installed)) << c.mode;
        // Comparing the whole list also proves that the relaunch happened exactly once.
        EXPECT_EQ(relaunched, std::vector<std::string>{oldVersion}) << c.mode << ": the old app is reopened";
        EXPECT_FALSE(fs::exists(request.work)) << c.mode;
        expectOnlyTheInstalledApp(c.mode);
        const auto receipt = receiptOf(request);
        // Stops the test here, because the lines below read through the optional.
        ASSERT_TRUE(receipt) << c.mode;
        EXPECT_EQ(receipt->result, PrivateUpdateTransactionReceipt::Result::rollbackComplete) << c.mode;
        if (c.failureCode != nullptr) {
            // For the refusing script the code is the text after the colon in its error file:
            // candidate-health-refused:forced-rollback-acceptance gives
            // forced-rollback-acceptance. The other codes are the supervisor's own.
            EXPECT_EQ(receipt->failureCode, std::optional<std::string>(c.failureCode)) << c.mode;
        } else {
            // Gone before the file was seen, or after: either way not running after its acknowledgement.
            EXPECT_TRUE(receipt->failureCode == std::optional<std::string>("candidate-health-mismatched") ||
                        receipt->failureCode == std::optional<std::string>("candidate-exited-without-receipt"))
                << c.mode << ": " << receipt->failureCode.value_or("none");
        }
        // The failed release is remembered for the update check and the background lane.
        EXPECT_EQ(UpdateFailureReceipt::recentlyRolledBack(*ports.failureRecord, std::chrono::system_clock::now()),
                  std::optional<std::string>(newVersion))
            << c.mode;
        // The rolled-back transaction is closed: it cannot be finished later.
        EXPECT_THROW(ports.step.finish(request.health.transactionId), PrivateUpdateSupervisorError) << c.mode;
    }
}

TEST_F(SupervisedInstall, TheRealCandidateRefusesASupervisorItCannotTrustAndIsRolledBack) {
    // The installed candidate itself, started by this test: its launch-health run checks that its
    // parent runs the previous app's executable, refuses, and leaves its code for the receipt.
    const auto request = requestFor("healthy");
    // Must follow requestFor, which has just pointed this port at the script.
    ports.candidateExecutable = [](const fs::path& bundle) { return bundle / "Contents/MacOS/Vantle"; };
    ASSERT_EQ(Supervisor::installAndSupervise(request, ports), Supervisor::exitRollbackComplete);
    EXPECT_EQ(vantle::testing::versionOf(installed), oldVersion);
    EXPECT_EQ(relaunched, std::vector<std::string>{oldVersion});
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    // The code comes from the candidate itself. A candidate that merely failed to start would have
    // been recorded under another one.
    EXPECT_EQ(receipt->failureCode, std::optional<std::string>("untrusted-supervisor"));
}

TEST_F(SupervisedInstall, ATamperedCandidateIsRefusedByTheStepAndTheOldAppStays) {
    // The script would acknowledge correctly if it were started, so only the step's refusal can
    // lead to the rollback.
    auto request = requestFor("healthy");
    // The new manifest is made the same way for the same version but names a digest of 64 zeros,
    // which the archive beside it does not have. The health request keeps the real digest.
    vantle::testing::writeText(request.work / "release-manifest.json", vantle::testing::manifestText(newVersion, std::string(64, '0')));
    ASSERT_EQ(Supervisor::installAndSupervise(request, ports), Supervisor::exitRollbackComplete);
    EXPECT_EQ(vantle::testing::versionOf(installed), oldVersion);
    const auto receipt = receiptOf(request);
    ASSERT_TRUE(receipt);
    // This code names the stage as the cause, which tells a refusal before the candidate's start
    // from a failed launch.
    EXPECT_EQ(receipt->failureCode, std::optional<std::string>("supervisor-stage-refused"));
}

// Runs the supervisor in a child that kills itself at the named point.
void superviseKilledAt(const char* point, const Supervisor::Request& request, const Supervisor::Ports& ports) {
    // The child works on a copy of this process's memory, so what its ports note, such as a
    // relaunch, never reaches the test. Only files and the exit status do.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("VANTLE_TEST_CRASH_POINT", point, 1);
        // Both ways out use _exit, so the child never returns into the test runner to run the
        // remaining tests a second time.
        try {
            ::_exit(Supervisor::installAndSupervise(request, ports));
        } catch (...) {
            ::_exit(1);
        }
    }
    // A normal exit, whatever its code, means the crash point was not reached and fails here.
    // These assertions leave only this helper; the calling test goes on.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point;
}

TEST_F(SupervisedInstall, ASupervisorKilledAtAnyStepLeavesAWholeAppThatTheNextStartFinishesWithAReceipt) {
    struct Case {
        const char* point;
        const char* mode;
        // Says which version stands at the install location right after the kill, before any later
        // start has repaired anything.
        bool candidateInPlace;
        // What the next start leaves and records: the candidate kept (its transaction was final)
        // or the old app back with an interrupted rollback; nothing to record before the step ran.
        std::optional<PrivateUpdateTransactionReceipt::Result> recorded;
    };
    using Result = PrivateUpdateTransactionReceipt::Result;
    // The points follow the order of a run. Before the install nothing has changed; from then on
    // the candidate is in place, until a rollback puts the old app back. Once the transaction is
    // finished, the same kill leaves a kept update instead of an interrupted one.
    for (const Case& c : {Case{"update-supervisor-before-install", "healthy", false, std::nullopt},
                          Case{"update-supervisor-installed", "healthy", true, Result::rollbackComplete},
                          Case{"update-supervisor-candidate-started", "healthy", true, Result::rollbackComplete},
                          Case{"update-supervisor-before-rollback", "exit", true, Result::rollbackComplete},
                          Case{"update-supervisor-rolled-back", "exit", false, Result::rollbackComplete},
                          Case{"update-supervisor-finished", "healthy", true, Result::success}}) {
        const fs::path pidFile = root.path() / "candidate.pid";
        // A pid file from the previous case would end the wait below at once and point the signal
        // at the wrong process.
        fs::remove(pidFile);
        const auto request = requestFor(c.mode);
        superviseKilledAt(c.point, request, ports);
        // A started healthy candidate outlives its supervisor: end it.
        if (std::string(c.mode) == "healthy" && c.candidateInPlace) {
            // Waits for the script to record its pid, at most 400 times 50 ms, which is 20
            // seconds. The cases in exit mode skip this, because that script ends before it
            // records anything.
            for (int i = 0; i < 400 && !fs::exists(pidFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            vantle::testing::signalRecordedProcess(pidFile, SIGKILL);
        }
        EXPECT_EQ(vantle::testing::versionOf(installed), c.candidateInPlace ? newVersion : oldVersion) << c.point;
        EXPECT_NO_THROW(ports.verifyInstallableApp(installed)) << c.point << ": a whole app stands at the install location";
        EXPECT_FALSE(receiptOf(request)) << c.point << ": a killed run records nothing";

        // The next start of the app finishes what the killed supervisor left.
        const bool final = c.recorded == Result::success;
        // The return value tells whether this start put the old app back. Killed after the install
        // it is true. Killed after the rollback it is false, although a receipt is still written,
        // and killed after the finish it is false because the candidate stays.
        EXPECT_EQ(Supervisor::finishInterruptedUpdates(installed, nextStart()), c.candidateInPlace && !final) << c.point;
        EXPECT_EQ(vantle::testing::versionOf(installed), final ? newVersion : oldVersion) << c.point;
        EXPECT_NO_THROW(ports.verifyInstallableApp(installed)) << c.point;
        expectOnlyTheInstalledApp(c.point);
        const auto receipt = receiptOf(request);
        EXPECT_EQ(receipt.has_value(), c.recorded.has_value()) << c.point;
        // If only one of the two is present, the line above has already reported it; this guard
        // just keeps the reads below valid.
        if (receipt && c.recorded) {
            EXPECT_EQ(receipt->result, *c.recorded) << c.point;
            if (!final) {
                EXPECT_EQ(receipt->failureCode, std::optional<std::string>("supervisor-interrupted")) << c.point;
            }
            EXPECT_EQ(receipt->previousVersion, oldVersion) << c.point;
            EXPECT_EQ(receipt->candidateVersion, newVersion) << c.point;
        }
        // The case killed before the install is left out, since nothing is recorded for it. Work
        // folders of that kind are covered after the loop.
        if (c.recorded) {
            EXPECT_FALSE(fs::exists(request.work)) << c.point << ": the killed supervisor's work folder goes";
        }
        // A second start finds nothing more to do.
        EXPECT_FALSE(Supervisor::finishInterruptedUpdates(installed, nextStart())) << c.point;
        // Only the finished case leaves the new version installed. The others have ended with the
        // old app back and need no reset.
        if (final) {
            // Back to the old version for the next case, as a fresh trial install.
            fs::remove_all(installed);
            // The new copy goes into the same folder, because ports.step was made for that install
            // path.
            installed = vantle::testing::copyStagedBundle(opt);
            vantle::testing::setInstalledForm(installed);
        }
        // The next case rolls back the same version, so it must not start with this one's failure
        // record.
        fs::remove_all(ProtectedFolder::pathOf(ports.failureRecord->parent_path()));
    }
    // A work folder whose supervisor was killed before it reached the step goes at the next start
    // once it carries the supervisor's mark.
    const auto marked = requestFor("healthy");
    vantle::testing::writeText(marked.work / "supervisor.pid", "999999999 1\n");
    fs::permissions(marked.work / "supervisor.pid", fs::perms(0600), fs::perm_options::replace);
    // False although the folder is removed: clearing a leftover work folder does not count as
    // putting the old app back.
    EXPECT_FALSE(Supervisor::finishInterruptedUpdates(installed, nextStart()));
    EXPECT_FALSE(fs::exists(marked.work));

    // The next update, in a work folder of its own, goes through.
    fs::remove(root.path() / "candidate.pid");
    const auto next = requestFor("healthy");
    ASSERT_EQ(Supervisor::installAndSupervise(next, ports), Supervisor::exitSuccess);
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion);
}

// A process of this test that stands in for the app that started the supervisor.
pid_t launchingParent(bool endsAtOnce) {
    // The result is a child of this test, so the caller has to wait for it once it has ended.
    const pid_t child = ::fork();
    if (child == 0) {
        // 30 seconds is far longer than the 300 ms the refusal case allows for the parent to end.
        if (!endsAtOnce) ::sleep(30);
        ::_exit(0);
    }
    return child;
}

TEST_F(SupervisedInstall, RunsOnceItsTrustedParentHasEndedAndRefusesOtherwise) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto request = requestFor("healthy");
    // This parent exits at once, but the test collects it only after run has returned. The
    // supervisor therefore has to recognise its end without the test's help.
    request.parentPID = launchingParent(true);
    std::vector<pid_t> checked;
    // The write end of the pipe is handed over here and closed by run; the test never closes it
    // itself. Reading only afterwards is enough, because the single byte waits in the pipe.
    ASSERT_EQ(Supervisor::run(
                  request, ports, [&](pid_t parent) { checked.push_back(parent); }, ready[1]),
              Supervisor::exitSuccess);
    std::uint8_t byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 0x01);
    // A read gives 0 only when no write end is open any more. If run had left its end open, this
    // call would block instead.
    EXPECT_EQ(::read(ready[0], &byte, 1), 0) << "the ready pipe is closed after its one byte";
    ::close(ready[0]);
    // The trust check was called exactly once, and with the parent named in the request.
    EXPECT_EQ(checked, std::vector<pid_t>{request.parentPID});
    ::waitpid(request.parentPID, nullptr, 0);
    EXPECT_EQ(vantle::testing::versionOf(installed), newVersion);
    EXPECT_FALSE(fs::exists(request.work));

    struct Case {
        const char* situation;
        // Runs after the request has been given a parent that ends at once, so a case can change
        // the request or put another parent in its place.
        std::function<void(Supervisor::Request&)> arrange;
        bool parentTrusted;
        const char* line;
    };
    // Each case breaks one condition and leaves the others in order, and the expected line shows
    // which one caused the refusal.
    const std::vector<Case> cases{
        {"a work folder others may read",
         [](Supervisor::Request& r) { fs::permissions(r.work, fs::perms(0755), fs::perm_options::replace); }, true,
         "refused: unsafe work directory\n"},
        {"an untrusted parent", [](Supervisor::Request&) {}, false, "refused: not the app\n"},
        {"a parent that does not end", [](Supervisor::Request& r) { r.parentPID = launchingParent(false); }, true,
         "refused: launching parent did not exit\n"},
    };
    for (const auto& c : cases) {
        auto refused = requestFor("healthy");
        refused.parentPID = launchingParent(true);
        // Kept because a case may overwrite the parent in the request, and the first child would
        // then never be collected.
        const pid_t firstParent = refused.parentPID;
        c.arrange(refused);
        ASSERT_EQ(::pipe(ready), 0);
        const int status = Supervisor::run(
            refused, ports,
            [&](pid_t) {
                // Throwing is how the check says no. The message ends up in the result line, so
                // "not the app" becomes "refused: not the app".
                if (!c.parentTrusted) throw std::runtime_error("not the app");
            },
            ready[1], std::chrono::milliseconds(300));
        ::close(ready[0]);
        EXPECT_EQ(status, Supervisor::exitRefused) << c.situation;
        // After a refusal the work folder stays, with the reason in it, unlike after a completed
        // run, which removes it.
        EXPECT_EQ(vantle::testing::readText(refused.work / "supervisor-result.txt"), c.line) << c.situation;
        EXPECT_EQ(vantle::testing::versionOf(installed), newVersion) << c.situation << ": nothing was touched";
        // The case with a lasting parent has two children to end, the one made first and its
        // replacement.
        for (pid_t parent : {firstParent, refused.parentPID}) {
            ::kill(parent, SIGKILL);
            ::waitpid(parent, nullptr, 0);
        }
    }
}

TEST(PrivateUpdateSupervisorFiles, ReadsOnlyExactPrivateAnswers) {
    vantle::testing::TemporaryFolder folder("vt-supervisor");
    const fs::path work = folder.path();
    // Removing the file first gives each case a fresh one, so no mode or extra link is carried
    // over. The mode is then set exactly, whatever the umask.
    auto write = [&](const std::string& name, const std::string& text, fs::perms mode) {
        fs::remove(work / name);
        vantle::testing::writeText(work / name, text);
        fs::permissions(work / name, mode, fs::perm_options::replace);
    };
    // The accepted form is the fixed prefix, a code and one closing newline, in a file only its
    // owner may read. The result is the code alone.
    write("candidate-health-error.txt", "candidate-health-refused:version-mismatch\n", fs::perms(0600));
    EXPECT_EQ(Supervisor::candidateFailureCode(work), std::optional<std::string>("version-mismatch"));
    // In turn: the closing newline is missing, the code has capitals and a space, and the prefix
    // is a different one.
    for (const char* refused :
         {"candidate-health-refused:version-mismatch", "candidate-health-refused:Not Code\n", "other:version-mismatch\n"}) {
        write("candidate-health-error.txt", refused, fs::perms(0600));
        EXPECT_FALSE(Supervisor::candidateFailureCode(work)) << refused;
    }
    // The text is the accepted one again, so the refusal can only come from the mode.
    write("candidate-health-error.txt", "candidate-health-refused:version-mismatch\n", fs::perms(0644));
    EXPECT_FALSE(Supervisor::candidateFailureCode(work));

    write("launch-health.json", "{}\n", fs::perms(0600));
    // The bytes come back as they are. An empty object is no valid acknowledgement, so judging the
    // content is not this function's part.
    EXPECT_EQ(stringOf(Supervisor::readExclusiveAcknowledgement(work / "launch-health.json")), "{}\n");
    // True only for the launch-health mismatch. A read that succeeds or an error of another kind
    // gives false, and an exception of another type fails the test.
    auto mismatch = [&](const fs::path& file) {
        try {
            Supervisor::readExclusiveAcknowledgement(file);
        } catch (const PrivateUpdateSupervisorError& error) {
            return error.kind() == PrivateUpdateSupervisorError::Case::launchHealthMismatch;
        }
        return false;
    };
    // A second name would let the file be changed from elsewhere, so a link count of 2 is refused
    // even though mode and content are right.
    fs::create_hard_link(work / "launch-health.json", work / "second");
    EXPECT_TRUE(mismatch(work / "launch-health.json")) << "two links";
    // Brings the link count back to 1, so that the next refusal is due to the symbolic link and
    // not to this second name.
    fs::remove(work / "second");
    fs::create_symlink(work / "launch-health.json", work / "link.json");
    EXPECT_TRUE(mismatch(work / "link.json"));
    write("launch-health.json", "{}\n", fs::perms(0644));
    EXPECT_TRUE(mismatch(work / "launch-health.json"));
    // One byte more than 4096, with the mode back at 0600, so that only the size can be the
    // reason.
    write("launch-health.json", std::string(4097, 'x'), fs::perms(0600));
    EXPECT_TRUE(mismatch(work / "launch-health.json"));

    // The line break inside the message becomes a space, which keeps the result file to a single
    // line.
    Supervisor::writeSupervisorReceipt("refused: two\nlines", work);
    EXPECT_EQ(vantle::testing::readText(work / "supervisor-result.txt"), "refused: two lines\n");
    // The result can be written once per work folder; a second attempt throws and does not replace
    // the first.
    EXPECT_THROW(Supervisor::writeSupervisorReceipt("again", work), PrivateUpdateSupervisorError);
}

TEST(PrivateUpdateSupervisorArguments, RefusesEveryMalformedCommandLine) {
    const std::string work = "/tmp/vt-update-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const std::string target = "/opt/Vantle.app";
    // The positions matter, since the cases below replace values by index: 1 is the parent's pid,
    // 2 the target, 3 the candidate, 4 the work folder and 8 the digest of the target path.
    const std::vector<std::string> good{"--complete-private-update",
                                        std::to_string(::getppid()),
                                        target,
                                        work + "/Vantle.app",
                                        work,
                                        "upd_0123456789abcdef0123456789abcdef",
                                        "1.2.3",
                                        std::string(64, 'a'),
                                        UpdateLaunchHealthRequest::pathDigest(target),
                                        work + "/launch-health.json"};
    // The unchanged line has to be accepted first; otherwise the refusals below would prove
    // nothing.
    EXPECT_NO_THROW(Supervisor::parse(good, ::getppid()));
    // Works on a copy, so each case differs from the accepted line in one value only.
    auto with = [&](std::size_t index, std::string value) {
        auto values = good;
        values[index] = std::move(value);
        return values;
    };
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
        {"nine values", {good.begin(), good.end() - 1}},
        {"a pid that is not the parent", with(1, std::to_string(::getpid()))},
        {"a pid of 1", with(1, "1")},
        {"a relative target", with(2, "opt/Vantle.app")},
        {"a target with a control character", with(2, "/opt/Van\ttle.app")},
        {"a candidate outside the work folder", with(3, "/tmp/Vantle.app")},
        {"a work folder of another name", with(4, "/tmp/work")},
        {"a target digest of another path", with(8, std::string(64, 'b'))},
    };
    for (const auto& [situation, values] : cases) EXPECT_ANY_THROW(Supervisor::parse(values, ::getppid())) << situation;
}

}  // namespace
}  // namespace vantle
