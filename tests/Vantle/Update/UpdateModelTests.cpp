// The update model against the stand-in release server (HTTPS on loopback): what a check finds
// and what it leaves alone, the automatic install's decline rules as this computer's peer facts
// record them, an install attempt through download, digest and hand-off, and a local update from
// two files with each of its refusals.

#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/LocalUpdateCheck.h"
#include "Vantle/Update/ReleaseFeed.h"
#include "Vantle/Update/UpdateModel.h"
#include "Vantle/Update/UpdateFailureReceipt.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "VantleUpdateProtocol/ReleaseSigning.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"
#include "support/ReleaseManifestText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Dereferences the built-in key, so the tests need a build that has one.
std::string builtInKeyId() { return ReleaseTrust::publicKeyId(ReleaseTrust::builtInKey()->x963Representation()); }

// The hex form used both for the manifest's digest and for the recorded hand-offs, so the two can
// be compared as text.
std::string digestOfText(const std::string& text) { return Hex::encode(Sha256::hash(viewOf(text))); }

// A key of nobody's release, made by openssl.
fs::path strangerKey(const fs::path& folder) {
    const fs::path key = folder / "stranger.pem";
    testing::runOpenSSLTool({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key.string()});
    return key;
}

// What the model reported through its ports, in the order of the calls. Tests assign a fresh value
// to forget what earlier checks left.
struct Recorded {
    std::vector<std::pair<BridgeDate, bool>> checks;
    // An entry of nullopt means a check was recorded with no reason to decline. That differs from
    // an empty list, where nothing was recorded.
    std::vector<std::optional<UpdateDeclineReason>> declines;
    std::vector<std::string> handOffs;  // "<version> <digest of the archive handed over>"
};

class UpdateModelAgainstStandIn : public ::testing::Test {
protected:
    // Runs the real model and release feed over HTTPS against a server on loopback, while the
    // remaining effects go through ports that answer from fixture fields or write to `recorded`.
    // The ports read those fields when called, so a test can change them between checks on one
    // model.
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        // The skip returns before `server` is made, so a derived SetUp must check for it before
        // using the server.
        GTEST_SKIP() << "the stand-in is reached through the test build's HTTPS seam";
#endif
        server = std::make_unique<testing::TrustedRelayStandIn>(folder.path() / "server");
        temporary = folder.path() / "tmp";
        fs::create_directory(temporary);
        // The mode given at creation is subject to the umask, so the rights are set again to
        // exactly 0700.
        fs::permissions(temporary, fs::perms(0700), fs::perm_options::replace);
    }

    std::string downloadAddress() const { return *AppUpdater::downloadURL(server->baseURL()); }

    // Defaults to a manifest that this build accepts: the release key, platform linux and the
    // server's own download address. The digest is computed from `artifact`, which need not be
    // what the server later delivers.
    ReleaseManifest manifestFor(const std::string& version, const std::string& artifact, std::string platform = "linux",
                                std::optional<fs::path> key = std::nullopt, std::optional<std::string> url = std::nullopt) {
        // The key id is that of the built-in key even when another key signs. A stranger's
        // manifest therefore names the right key and can only fail on its signature.
        return testing::signedManifest(builtInKeyId(), key.value_or(testing::testReleaseKeyPath()), std::move(platform), version,
                                       digestOfText(artifact), url.value_or(downloadAddress()));
    }

    // Without an artifact the manifest is still served, but the download answers 404.
    void publish(const ReleaseManifest& manifest, std::optional<std::string> artifact) {
        server->standIn().publishRelease(testing::manifestDocumentText(manifest), std::move(artifact));
    }

    // Each call gives a model with no memory of earlier ones. A second model in a test stands for
    // the reopened app, which knows only what the failure record on disk says. The ports capture
    // the fixture, so a model must not outlive it.
    std::shared_ptr<UpdateModel> makeModel() {
        UpdateModel::Ports ports;
        ports.releaseBaseURL = [this] { return server->baseURL(); };
        ports.fetchVersion = ReleaseFeed::sharedSession();
        ports.download = ReleaseFeed::sharedSession();
        // Bounds how long a check against the stalled server takes.
        ports.checkTimeout = std::chrono::milliseconds(1500);
        // Background and main work both run at once on the calling thread. A check or install is
        // therefore finished when the call returns, and the tests need no waiting.
        ports.runInBackground = [](std::function<void()> work) { work(); };
        ports.runOnMain = [](std::function<void()> work) { work(); };
        // Reads the field at each call, so moving `clock` moves the model's time.
        ports.now = [this] { return clock; };
        ports.recordCheck = [this](BridgeDate at, bool available) { recorded.checks.emplace_back(at, available); };
        ports.recordDecline = [this](std::optional<UpdateDeclineReason> reason) { recorded.declines.push_back(reason); };
        ports.isTenantBuild = [this] { return tenant; };
        ports.assistReadiness = [this] { return readiness; };
        ports.temporaryFolder = temporary;
        ports.failureReceipt = AppUpdater::failureReceiptPath();
        // The archive is digested here because the download is gone once the attempt ends. The
        // call is recorded before a refusal is thrown, so a refused hand-off counts as well.
        // Success returns an identifier in the form of a transaction.
        ports.handOff = [this](const fs::path& archive, const ReleaseManifest& manifest) {
            recorded.handOffs.push_back(manifest.version + " " + digestOfText(testing::readText(archive)));
            if (handOffRefusal) throw UpdateError(*handOffRefusal);
            return std::string("upd_") + std::string(32, '1');
        };
        // Leaves no record, so an empty `handOffs` after a preflight shows that nothing was handed
        // over.
        ports.preflight = [this](const fs::path&, const std::string&, const std::string&) {
            if (handOffRefusal) throw UpdateError(*handOffRefusal);
        };
        ports.releaseKey = [] { return ReleaseTrust::builtInKey(); };
        // The installed version that the manifests in these tests are measured against: 1.0.1 is
        // newer, 1.0 is the same.
        ports.currentVersion = [] { return std::string("1.0.0"); };
        return std::make_shared<UpdateModel>(std::move(ports));
    }

    // Reads the flag right after check() returns, which is valid only because the ports run their
    // work inline. It also catches a path that forgets to call the completion.
    static void run(UpdateModel& model) {
        bool finished = false;
        model.check([&] { finished = true; });
        EXPECT_TRUE(finished) << "the check never finished";
    }

    // Counts over the server's whole life, so a test with several checks sees their sum.
    std::size_t downloads() const { return server->standIn().requestsStartingWith("GET /download"); }

    testing::BuildTreeTemporaryFolder folder;
    testing::ProtectedStateStandIn state;  // where the failure record lives
    std::unique_ptr<testing::TrustedRelayStandIn> server;
    fs::path temporary;
    Recorded recorded;
    // Together with `readiness` this default lets a check install by itself. A test that only
    // wants to look at a release sets it to false.
    bool tenant = true;
    UpdateModel::AssistReadiness readiness = UpdateModel::AssistReadiness::ready;
    // When set, both the hand-off and the preflight throw this case.
    std::optional<UpdateError::Case> handOffRefusal;
    // A fixed moment, so the one-day rule can be tested to the second without the real clock.
    BridgeDate clock = BridgeDate(std::chrono::seconds(1'800'000'000));
};

TEST_F(UpdateModelAgainstStandIn, VersionOneFindsVersionTwoShowsItAndInstallsItWhenChosen) {
    const std::string artifact = "the release archive";
    publish(manifestFor("2.0.0", artifact), artifact);
    tenant = false;  // the periodic check leaves it to the person
    auto model = makeModel();
    run(*model);

    // The check tells the server its platform in the query.
    EXPECT_EQ(server->standIn().requestLines().front(), "GET /version?platform=linux");
    ASSERT_TRUE(model->latest().has_value());
    EXPECT_EQ(model->latest()->version, "2.0.0");
    // The release is offered although the automatic install declined it: the decline concerns the
    // check, not the person's choice.
    EXPECT_TRUE(model->hasUpgrade());
    ASSERT_EQ(recorded.checks.size(), 1u);
    EXPECT_TRUE(recorded.checks.front().second);
    EXPECT_EQ(recorded.declines.back(), UpdateDeclineReason::notATenantBuild);
    EXPECT_EQ(downloads(), 0u);

    bool finished = false;
    // Download, digest check and hand-off have run by the time this returns.
    model->installUpdate([&] { finished = true; });
    EXPECT_TRUE(finished);
    ASSERT_EQ(recorded.handOffs.size(), 1u);
    EXPECT_EQ(recorded.handOffs.front(), "2.0.0 " + digestOfText(artifact));
    EXPECT_EQ(model->statusMessage(), "Installing… the app will relaunch.");
    // The message stays while the installing flag is already down again, so the flag alone does
    // not tell that a hand-off was accepted.
    EXPECT_FALSE(model->isInstalling());
    EXPECT_TRUE(fs::is_empty(temporary)) << "the download or its staging folder was left behind";
}

TEST_F(UpdateModelAgainstStandIn, ATenantBuildWithAssistIdleInstallsOnItsOwn) {
    const std::string artifact = "archive";
    publish(manifestFor("1.0.1", artifact), artifact);
    auto model = makeModel();
    run(*model);
    EXPECT_EQ(recorded.handOffs.size(), 1u);
    // Nothing stood in the way, which is recorded as nullopt and not left out.
    EXPECT_EQ(recorded.declines.back(), std::nullopt);
    EXPECT_EQ(model->statusMessage(), "Installing… the app will relaunch.");
    // The "update" command asks again after its check: the app is already on its way out.
    model->installUpdate({});
    EXPECT_EQ(recorded.handOffs.size(), 1u);
}

// What a check leaves behind when the server gives no release to install.
TEST_F(UpdateModelAgainstStandIn, AnswersWithoutAVerifiedNewerReleaseLeaveTheAppAsItWas) {
    const fs::path stranger = strangerKey(folder.path());
    struct Case {
        std::string name;
        std::function<void()> serve;
        bool latestKept;  // false: cleared
    };
    // Silence and refusal differ. With no release in the answer (404, or none before the timeout)
    // the release found earlier stays known. A manifest that arrives but does not verify clears
    // it.
    const std::vector<Case> cases{
        {"404", [&] { server->standIn().publishRelease(std::nullopt); }, true},
        {"stalled", [&] { server->standIn().stall(true); }, true},
        {"another platform", [&] { publish(manifestFor("2.0.0", "a", "windows"), "a"); }, false},
        {"another key", [&] { publish(manifestFor("2.0.0", "a", "linux", stranger), "a"); }, false},
        {"not a manifest", [&] { server->standIn().publishRelease(std::string(R"({"version":"2.0.0"})")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A previous row may have left the server stalled, and the first check of this row needs
        // an answer.
        server->standIn().stall(false);
        publish(manifestFor("1.5.0", "earlier"), "earlier");
        // Otherwise the first check would install 1.5.0, and there would be no waiting release to
        // keep or clear.
        tenant = false;
        auto model = makeModel();
        run(*model);
        ASSERT_TRUE(model->latest().has_value());
        // A message and an empty record from before the second check, so that whatever changes
        // afterwards comes from that check.
        model->setStatusMessage(std::string("Update failed: earlier"));
        recorded = {};

        c.serve();
        run(*model);
        EXPECT_EQ(model->latest().has_value(), c.latestKept);
        // Guards the access below, since `latest` is empty in the rows that clear it.
        if (c.latestKept) {
            EXPECT_EQ(model->latest()->version, "1.5.0");
        }
        // A periodic check that fails says nothing, so an earlier message is neither replaced nor
        // removed, not even by a rejected manifest.
        EXPECT_EQ(model->statusMessage(), "Update failed: earlier");
        EXPECT_FALSE(model->isInstalling());
        EXPECT_TRUE(recorded.checks.empty()) << "a check that found no verified release was recorded";
        EXPECT_TRUE(recorded.declines.empty());
        EXPECT_TRUE(recorded.handOffs.empty());
    }
    server->standIn().stall(false);
}

// A check the person asked for (`vantle update`) that gets no release from the server says so in
// the status message the menu shows; a periodic one stays silent, and the next answer clears it.
TEST_F(UpdateModelAgainstStandIn, AnUpdateThePersonAskedForSaysWhenTheServerGivesNoRelease) {
    // Covers both ways of getting no release: no answer within the timeout, and a 404.
    for (const bool stalled : {true, false}) {
        SCOPED_TRACE(stalled ? "stalled" : "404");
        server->standIn().stall(stalled);
        server->standIn().publishRelease(std::nullopt);
        auto model = makeModel();
        run(*model);
        EXPECT_EQ(model->statusMessage(), std::nullopt) << "a periodic check spoke";

        // Has to be called before the check it concerns. The preceding run shows that without it
        // the same failure stays silent.
        model->reportTheNextUnansweredCheck();
        run(*model);
        EXPECT_EQ(model->statusMessage(), std::string(UpdateModel::unreachableText));
        // The tray shows a shorter wording derived from the full message.
        EXPECT_EQ(UpdateModel::compactTrayStatus(model->statusMessage()), "Update server unreachable");

        server->standIn().stall(false);
        // 1.0 equals the running 1.0.0, so this answer clears the message without starting an
        // install that would set another.
        publish(manifestFor("1.0", "same"), "same");
        run(*model);
        EXPECT_EQ(model->statusMessage(), std::nullopt);
    }
    server->standIn().stall(false);
}

TEST_F(UpdateModelAgainstStandIn, TheRunningVersionIsRecordedAsCheckedWithNothingToInstall) {
    // 1.0 and the running 1.0.0 count as the same version: a missing part is taken as zero.
    publish(manifestFor("1.0", "same"), "same");
    auto model = makeModel();
    run(*model);
    // The release is remembered even though it is no upgrade, so `latest` alone does not mean
    // there is something to install.
    ASSERT_TRUE(model->latest().has_value());
    EXPECT_FALSE(model->hasUpgrade());
    ASSERT_EQ(recorded.checks.size(), 1u);
    EXPECT_FALSE(recorded.checks.front().second);
    // One entry without a reason: having nothing to install is not a decline.
    EXPECT_EQ(recorded.declines, (std::vector<std::optional<UpdateDeclineReason>>{std::nullopt}));
    EXPECT_EQ(downloads(), 0u);
}

TEST_F(UpdateModelAgainstStandIn, AnOpenOrUnreadableAssistStateDefersTheUpdateWithItsText) {
    using Readiness = UpdateModel::AssistReadiness;
    // An assist state that cannot be read holds the update back just as an open session does, but
    // with its own reason and text.
    const std::vector<std::tuple<Readiness, UpdateDeclineReason, std::string>> cases{
        {Readiness::sessionOpen, UpdateDeclineReason::assistActive, "Update ready — waiting for assist sessions to finish."},
        {Readiness::unverifiable, UpdateDeclineReason::assistStateUnreadable, "Update paused: assist state could not be verified."},
    };
    publish(manifestFor("2.0.0", "a"), "a");
    for (const auto& [state, reason, text] : cases) {
        // The build stays a tenant build here, so the assist state is the one thing that holds the
        // install back.
        readiness = state;
        auto model = makeModel();
        run(*model);
        EXPECT_EQ(recorded.declines.back(), reason);
        EXPECT_EQ(model->statusMessage(), text);
        // The menu's choice waits the same way, and records nothing.
        const auto declines = recorded.declines.size();
        // Cleared first, so the text seen next must come from installUpdate and not from the check
        // before it.
        model->setStatusMessage(std::nullopt);
        model->installUpdate({});
        EXPECT_EQ(model->statusMessage(), text);
        EXPECT_EQ(recorded.declines.size(), declines);
    }
    EXPECT_EQ(downloads(), 0u);
}

TEST_F(UpdateModelAgainstStandIn, AFailedVersionIsNotTriedAgainWhileANewerOneIs) {
    // The download answers 404 with a page: the digest decides, and the attempt is rejected.
    publish(manifestFor("2.0.0", "the archive"), std::nullopt);
    auto model = makeModel();
    run(*model);
    EXPECT_EQ(model->statusMessage(), "Update rejected: artifact failed its integrity check.");
    // The failure is kept under its version, which is what the next check compares.
    EXPECT_EQ(model->lastFailedVersion(), "2.0.0");
    EXPECT_FALSE(model->isInstalling());
    EXPECT_TRUE(fs::is_empty(temporary));
    // The record on disk holds the full sentence of the error, while the status message uses a
    // shorter text of its own.
    const auto failure = nlohmann::json::parse(UpdateFailureReceipt::readRecord(AppUpdater::failureReceiptPath()).value());
    EXPECT_EQ(failure["version"], "2.0.0");
    EXPECT_EQ(failure["errorCode"], 5);
    EXPECT_EQ(failure["message"], "The update archive did not match the signed artifact digest.");

    // The same version is declined before any download, so the count stays at the one from the
    // first attempt.
    run(*model);
    EXPECT_EQ(recorded.declines.back(), UpdateDeclineReason::previousAttemptFailed);
    EXPECT_EQ(downloads(), 1u);

    // Another version is not held by the failure of 2.0.0 and installs in the same model.
    publish(manifestFor("2.0.1", "newer"), "newer");
    run(*model);
    EXPECT_EQ(recorded.handOffs, (std::vector<std::string>{"2.0.1 " + digestOfText("newer")}));
}

// A release the supervisor rolled back (its new build did not prove its start) is remembered in the
// failure record: the app reopened after the rollback neither offers nor installs it for a day and
// says why, while a newer release goes ahead at once.
TEST_F(UpdateModelAgainstStandIn, AReleaseThatWasRolledBackIsNotOfferedAgainForADay) {
    const std::string artifact = "the release archive";
    publish(manifestFor("2.0.0", artifact), artifact);
    const fs::path record = AppUpdater::failureReceiptPath();
    // The moment of the rollback stays fixed while `clock` moves; the rule depends on the distance
    // between the two.
    const BridgeDate rolledBackAt = clock;
    struct Row {
        std::string name;
        std::chrono::seconds later;
        bool offered;
    };
    // A day is 86400 seconds. At 86399 the release is still held back, at exactly 86400 it is
    // offered again. A clock set 600 seconds before the rollback gives a negative distance, which
    // must not count as a day gone by.
    const std::vector<Row> rows{
        {"a minute later", std::chrono::seconds(60), false},
        {"a second short of a day", std::chrono::seconds(86399), false},
        {"with the clock set back", std::chrono::seconds(-600), false},
        {"a day later", std::chrono::seconds(86400), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorded = Recorded{};
        // Removes the record together with its folder, so each row is judged by its own rollback
        // and not by what the row before left.
        fs::remove_all(ProtectedFolder::pathOf(record.parent_path()));
        AppUpdater::recordRollback("2.0.0", "candidate-exited-without-receipt", rolledBackAt, record);
        clock = rolledBackAt + row.later;
        // A new model, so what it knows about the rollback can only come from the record on disk.
        auto reopened = makeModel();
        run(*reopened);
        EXPECT_EQ(reopened->hasUpgrade(), row.offered);
        EXPECT_EQ(recorded.handOffs.size(), row.offered ? 1u : 0u);
        if (!row.offered) {
            // The release is hidden altogether, unlike an ordinary decline that leaves it on show.
            // The later installUpdate therefore finds nothing, yet still calls its completion.
            EXPECT_FALSE(reopened->latest().has_value());
            EXPECT_EQ(reopened->statusMessage(), "Vantle 2.0.0 did not start and was rolled back; it is not offered again for 24 hours.");
            EXPECT_EQ(recorded.declines, (std::vector<std::optional<UpdateDeclineReason>>{UpdateDeclineReason::previousAttemptFailed}));
            // Choosing to install finds nothing to install.
            bool finished = false;
            reopened->installUpdate([&] { finished = true; });
            EXPECT_TRUE(finished);
            EXPECT_TRUE(recorded.handOffs.empty());
        }
    }
    EXPECT_EQ(downloads(), 1u) << "only the release past its day was downloaded";

    // A newer release is another release.
    clock = rolledBackAt + std::chrono::seconds(60);
    // Written anew with the clock one minute after it, well inside the day in which 2.0.0 is held
    // back. That 2.0.1 still goes through shows the record applies to its own version.
    AppUpdater::recordRollback("2.0.0", "candidate-exited-without-receipt", rolledBackAt, record);
    recorded = Recorded{};
    publish(manifestFor("2.0.1", "newer"), "newer");
    auto reopened = makeModel();
    run(*reopened);
    EXPECT_EQ(recorded.handOffs, (std::vector<std::string>{"2.0.1 " + digestOfText("newer")}));
}

TEST_F(UpdateModelAgainstStandIn, AHandOffTheSupervisorRefusesIsAFailedAttempt) {
    publish(manifestFor("2.0.0", "a"), "a");
    // The download and its digest are good, so the attempt gets as far as the hand-off and fails
    // there.
    handOffRefusal = UpdateError::Case::codeIdentityRejected;
    auto model = makeModel();
    run(*model);
    // The prefix is `Update failed` with the error's sentence; a wrong digest is reported as
    // `Update rejected` instead.
    EXPECT_EQ(model->statusMessage(), "Update failed: The update did not satisfy Vantle's private code identity.");
    EXPECT_EQ(model->lastFailedVersion(), "2.0.0");
    // The staging folder is cleaned up on this way out too.
    EXPECT_TRUE(fs::is_empty(temporary));
}

TEST(UpdateModelTexts, VersionsCompareByTheirNumericParts) {
    // The digits at the start of a part count and what follows them is dropped, so `0-beta` is 0.
    // An empty part is left out, which makes `1..4` the two parts 1 and 4. A part with no leading
    // digit gives 0, and so does one too large for 64 bits.
    EXPECT_EQ(AppUpdater::numericParts("1.2.3"), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(AppUpdater::numericParts("2.0-beta"), (std::vector<std::uint64_t>{2, 0}));
    EXPECT_EQ(AppUpdater::numericParts("1..4"), (std::vector<std::uint64_t>{1, 4}));
    EXPECT_EQ(AppUpdater::numericParts("v3"), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(AppUpdater::numericParts("99999999999999999999999.1"), (std::vector<std::uint64_t>{0, 1}));
    // The installed version comes first, the offered one second. `1..5` reads as 1 and 5, which is
    // above 1 and 4, while `1..4` is equal and so no upgrade.
    EXPECT_TRUE(AppUpdater::isUpgrade("1.4", "1..5"));
    EXPECT_FALSE(AppUpdater::isUpgrade("1.4", "1..4"));
}

TEST(UpdateModelTexts, TheVersionAndDownloadAddressesLieBelowTheBase) {
    // A slash at the end of the base makes no difference, and a path in the base is kept. An empty
    // base gives no address at all, so callers must be ready for nullopt.
    EXPECT_EQ(AppUpdater::versionURL("https://releases.example/"), "https://releases.example/version?platform=linux");
    EXPECT_EQ(AppUpdater::versionURL("https://releases.example"), "https://releases.example/version?platform=linux");
    EXPECT_EQ(AppUpdater::versionURL("https://h.example/relay"), "https://h.example/relay/version?platform=linux");
    EXPECT_EQ(AppUpdater::downloadURL("https://h.example/"), "https://h.example/download");
    EXPECT_EQ(AppUpdater::versionURL(""), std::nullopt);
}

// ---- Local updates from two files ------------------------------------------------------------

class LocalUpdate : public UpdateModelAgainstStandIn {
protected:
    void SetUp() override {
        UpdateModelAgainstStandIn::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Going on
        // would reach manifestFor, which needs the server's address, while `server` may still be
        // null.
        if (IsSkipped() || HasFatalFailure()) return;
        files = folder.path() / "held";
        fs::create_directory(files);
        artifact = files / "Vantle-2.0.0.zip";
        testing::writeText(artifact, artifactText);
        manifestFile = files / "release.json";
        // A valid pair to start from: newer than 1.0.0, signed with the release key, and with the
        // digest of the archive written above.
        testing::writeText(manifestFile, testing::manifestDocumentText(manifestFor("2.0.0", artifactText)));
    }

    // Uses a new model for each request. Refusals come back as receipts with a message, not as
    // exceptions, so callers compare `result` and `message`.
    LocalPrivateUpdateReceipt handle(LocalPrivateUpdateRequest::Mode mode, const fs::path& zip, const fs::path& json) {
        auto model = makeModel();
        return model->handleLocalPrivateUpdate(
            LocalPrivateUpdateRequest("lupd_" + std::string(32, 'b'), mode, zip.string(), json.string()));
    }

    const std::string artifactText = "the release archive held as a file";
    fs::path files, artifact, manifestFile;
};

TEST_F(LocalUpdate, ASignedNewerReleasePassesPreflightAndIsHandedOverOnInstall) {
    const auto preflight = handle(LocalPrivateUpdateRequest::Mode::preflight, artifact, manifestFile);
    EXPECT_EQ(preflight.result, LocalPrivateUpdateReceipt::Result::preflightPassed);
    EXPECT_EQ(preflight.version, "2.0.0");
    EXPECT_EQ(preflight.artifactSHA256, digestOfText(artifactText));
    EXPECT_EQ(preflight.message, "The signed local update passed without changing the installed app.");
    // The preflight checked the same files without handing them over, which leaves them usable for
    // the install that follows.
    EXPECT_TRUE(recorded.handOffs.empty());

    const auto install = handle(LocalPrivateUpdateRequest::Mode::install, artifact, manifestFile);
    EXPECT_EQ(install.result, LocalPrivateUpdateReceipt::Result::handoffAccepted);
    EXPECT_EQ(install.message, "The running app accepted the verified update handoff.");
    EXPECT_EQ(recorded.handOffs, (std::vector<std::string>{"2.0.0 " + digestOfText(artifactText)}));
    // Neither the version query nor a download was made: both files came from disk.
    EXPECT_EQ(server->standIn().requestLines().size(), 0u) << "a local update reached the release server";
}

TEST_F(LocalUpdate, EachRuleRefusesWithItsSentence) {
    // One sentence serves for a manifest that does not verify as well as for files of an
    // unsuitable kind, so the message does not tell these cases apart.
    const std::string rejected = "The local update manifest was malformed or did not satisfy the release authority.";
    const fs::path stranger = strangerKey(folder.path());
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    const auto writeManifest = [&](const ReleaseManifest& manifest) {
        testing::writeText(manifestFile, testing::manifestDocumentText(manifest));
    };
    // Each row starts from the valid pair and spoils one thing. In the first the manifest remains
    // good, so the digest refuses. In the second 1.0.0 equals the installed version, and equal is
    // not newer. The manifest's address must be the release server's download address exactly:
    // even an added query is refused.
    const std::vector<Case> cases{
        {"tampered archive", [&] { testing::writeText(artifact, artifactText + "!"); },
         "The update archive did not match the signed artifact digest."},
        {"running version", [&] { writeManifest(manifestFor("1.0.0", artifactText)); },
         "The local update is not strictly newer than the installed version."},
        {"download with a query",
         [&] { writeManifest(manifestFor("2.0.0", artifactText, "linux", std::nullopt, downloadAddress() + "?x=1")); }, rejected},
        {"another host",
         [&] { writeManifest(manifestFor("2.0.0", artifactText, "linux", std::nullopt, "https://elsewhere.example/download")); }, rejected},
        {"another platform", [&] { writeManifest(manifestFor("2.0.0", artifactText, "macos")); }, rejected},
        {"another key", [&] { writeManifest(manifestFor("2.0.0", artifactText, "linux", stranger)); }, rejected},
        {"manifest over 16384 bytes",
         [&] {
             // The spaces alone exceed the limit, whatever the manifest's own length. Trailing
             // spaces leave JSON valid, so the size is the reason for the refusal.
             testing::writeText(manifestFile, testing::manifestDocumentText(manifestFor("2.0.0", artifactText)) + std::string(16385, ' '));
         },
         rejected},
        {"manifest through a link",
         [&] {
             // The content behind the link is the valid manifest; reaching it through a link is
             // what gets refused.
             fs::rename(manifestFile, files / "real.json");
             fs::create_symlink(files / "real.json", manifestFile);
         },
         rejected},
        {"artifact with two links", [&] { fs::create_hard_link(artifact, files / "second.zip"); }, rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows leave links and extra names behind, so the folder is emptied and SetUp builds the
        // pair again. SetUp also starts a new server, whose address the new manifest carries;
        // arranging before it would be undone.
        fs::remove_all(files);
        SetUp();
        c.arrange();
        const auto receipt = handle(LocalPrivateUpdateRequest::Mode::install, artifact, manifestFile);
        EXPECT_EQ(receipt.result, LocalPrivateUpdateReceipt::Result::refused);
        EXPECT_EQ(receipt.message, c.message);
        // A refusal names no version and no digest, not even when the manifest itself was in
        // order, as in the first row.
        EXPECT_FALSE(receipt.version.has_value());
        EXPECT_FALSE(receipt.artifactSHA256.has_value());
    }
    // `recorded` is not cleared between rows, so this one check covers the whole loop.
    EXPECT_TRUE(recorded.handOffs.empty());
}

TEST_F(LocalUpdate, AManifestOfExactlyTheLimitIsRead) {
    std::string text = testing::manifestDocumentText(manifestFor("2.0.0", artifactText));
    // Pads to exactly the limit: a text of 900 bytes gets the limit less 900 spaces. The text must
    // be shorter than the limit, as the unsigned subtraction would otherwise wrap round.
    text += std::string(AppUpdater::maximumLocalManifestBytes - text.size(), ' ');
    testing::writeText(manifestFile, text);
    EXPECT_EQ(handle(LocalPrivateUpdateRequest::Mode::preflight, artifact, manifestFile).result,
              LocalPrivateUpdateReceipt::Result::preflightPassed);
}

TEST_F(LocalUpdate, TheRequestItselfAndAKeylessBuildAreRefusedFirst) {
    // The path is not absolute, so the request is refused for its form, with a message of its own
    // and not the manifest's.
    const auto malformed = handle(LocalPrivateUpdateRequest::Mode::preflight, "relative.zip", manifestFile);
    EXPECT_EQ(malformed.message, "The local private-update request is malformed");

    auto model = makeModel();
    // Replaced after the model was made and still effective, since the key is asked for when a
    // request is handled. Without a key no manifest can be verified, so even the valid pair is
    // refused.
    model->ports().releaseKey = [] { return std::optional<P256PublicKey>(); };
    const auto keyless = model->handleLocalPrivateUpdate(LocalPrivateUpdateRequest(
        "lupd_" + std::string(32, 'c'), LocalPrivateUpdateRequest::Mode::preflight, artifact.string(), manifestFile.string()));
    EXPECT_EQ(keyless.message, "The local update manifest was malformed or did not satisfy the release authority.");
}

}  // namespace
}  // namespace vantle
