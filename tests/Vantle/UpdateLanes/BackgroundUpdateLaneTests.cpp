// The background update lane's decision order as a table: each reason to decline, what it records
// in this computer's peer facts and what it prints; with none, the install through download, digest
// and hand-off, and its marker. And the marker's own life.

#include "Vantle/Update/AppUpdater.h"
#include "Vantle/Update/UpdateFailureReceipt.h"
#include "Vantle/UpdateLanes/BackgroundInstallMarker.h"
#include "Vantle/UpdateLanes/BackgroundUpdateLane.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Decision = BackgroundUpdateLane::Decision;
using Lock = BackgroundUpdateLane::LockOutcome;
using Readiness = UpdateModel::AssistReadiness;

// The same instant twice: as a date for the ports and for rollback records, and as plain seconds
// for the hand-written failure record and the recordedAtUnix check. Change both together, or the
// ages in the table shift by the difference.
const BridgeDate now = BridgeDate(std::chrono::seconds(1'800'000'000));
constexpr std::int64_t nowUnix = 1'800'000'000;
// Both sides of the digest check come from this text: the manifest carries its SHA-256 and the
// download port writes it to disk, so the two agree without a real archive.
const std::string artifact = "the release archive";

std::string digestOfText(const std::string& text) { return Hex::encode(Sha256::hash(viewOf(text))); }

// The defaults describe an attempt that nothing holds back, which the row "nothing against it"
// runs unchanged. A new field needs a default that keeps it so, since each row states only what
// differs.
struct Situation {
    bool tenant = true;
    Lock lock = Lock::held;
    std::optional<std::string> offered = "2.0.0";
    // A negative age lies in the future: -600 puts the record at 1'800'000'600, ten minutes after
    // now.
    std::optional<std::pair<std::string, std::int64_t>> failure;  // version, seconds before now
    // Has an effect only when failure is set too; it chooses which writer makes the record.
    bool rolledBack = false;                                      // the failure is the supervisor's record of a rollback
    Readiness readiness = Readiness::ready;
    bool downloadFails = false;
    bool needsPassword = false;
};

// All but the receipt is filled in by the port lambdas while the lane runs, so the counts show
// what the lane did and the receipt shows what it says it did.
struct Outcome {
    BackgroundUpdateLane::Receipt receipt;
    std::vector<std::pair<BridgeDate, bool>> checks;
    // One entry per call. An entry without a value is a call that reported no reason; an empty
    // vector means that the port was not called.
    std::vector<std::optional<UpdateDeclineReason>> declines;
    std::size_t fetches = 0;
    std::size_t handOffs = 0;
    std::size_t downloads = 0;
};

class BackgroundUpdate : public ::testing::Test {
protected:
    // The mode is set explicitly with replace, because create_directory alone leaves it to the
    // process umask. The folder serves as the lane's temporary folder and as the place where the
    // download lands, so the table can demand that it ends up empty.
    void SetUp() override {
        temporary = folder.path() / "tmp";
        fs::create_directory(temporary);
        fs::permissions(temporary, fs::perms(0700), fs::perm_options::replace);
    }

    // Seeds the failure record, builds the ports around the situation and runs the lane once. The
    // lambdas hold references to the argument and to the local outcome, so the ports must not be
    // kept beyond this call. The marker is not cleared here; a caller that checks for it has to
    // remove an older one first.
    Outcome attempt(const Situation& situation) {
        Outcome outcome;
        const fs::path failure = AppUpdater::failureReceiptPath();
        // Drops what an earlier attempt left. Without this the failure stored by the row with the
        // failing download would still be there for the row after it, and that one would end as
        // previousAttemptFailed instead of install.
        fs::remove_all(ProtectedFolder::pathOf(failure.parent_path()));
        if (situation.failure && situation.rolledBack) {
            // Goes through AppUpdater's own writer rather than hand-made JSON, so the rollback
            // rows also show that the lane can read a record written that way.
            AppUpdater::recordRollback(situation.failure->first, "candidate-exited-without-receipt",
                                       now - std::chrono::seconds(situation.failure->second), failure);
        } else if (situation.failure) {
            UpdateFailureReceipt::writeRecord(failure, nlohmann::json{{"version", situation.failure->first},
                                                                      {"recordedAtUnix", nowUnix - situation.failure->second},
                                                                      {"errorCode", 5}}
                                                           .dump());
        }
        BackgroundUpdateLane::Ports ports;
        ports.currentVersion = [] { return std::string("1.0.0"); };
        ports.isTenantBuild = [&] { return situation.tenant; };
        ports.takeGUILock = [&] { return situation.lock; };
        ports.fetchManifest = [&]() -> std::optional<ReleaseManifest> {
            // Counted before the result is chosen, so a fetch that yields no manifest still shows
            // as network use.
            ++outcome.fetches;
            if (!situation.offered) return std::nullopt;
            ReleaseManifest manifest;
            manifest.version = *situation.offered;
            manifest.sha256 = digestOfText(artifact);
            manifest.url = "https://releases.example/download";
            return manifest;
        };
        ports.recordCheck = [&](BridgeDate at, bool available) { outcome.checks.emplace_back(at, available); };
        ports.recordDecline = [&](std::optional<UpdateDeclineReason> reason) { outcome.declines.push_back(reason); };
        ports.assistReadiness = [&] { return situation.readiness; };
        ports.now = [] { return now; };
        ports.failureReceipt = failure;
        ports.temporaryFolder = temporary;
        ports.installRunsUnattended = [&] { return !situation.needsPassword; };
        ports.download = [&](const std::string&) {
            // Counted before the throw, so the failing download also shows as one attempt.
            ++outcome.downloads;
            if (situation.downloadFails) throw UpdateError(UpdateError::Case::artifactIntegrityRejected);
            const fs::path file = temporary / "download.zip";
            testing::writeText(file, artifact);
            return file;
        };
        // Reads the archive, so the lane must still have it on disk at this point. Nothing in
        // these ports deletes it, yet the table wants the temporary folder empty afterwards:
        // removing it is the lane's part.
        ports.handOff = [&](const fs::path& archive, const ReleaseManifest& manifest) {
            ++outcome.handOffs;
            EXPECT_EQ(digestOfText(testing::readText(archive)), manifest.sha256);
            return std::string("upd_") + std::string(32, 'e');
        };
        ports.marker = markerFile();
        outcome.receipt = BackgroundUpdateLane::attempt(ports);
        return outcome;
    }

    // The fixture does not create the Updates/v1 folders; whoever writes the marker has to.
    fs::path markerFile() const { return folder.path() / "Updates/v1/background-install.json"; }

    testing::TemporaryFolder folder{"background-update"};
    testing::ProtectedStateStandIn state;  // where the failure record lives
    fs::path temporary;
};

// The rows follow the order of the decisions. Several also carry a reason that ranks lower, such
// as an open session on an operator build, so swapping two checks in the lane changes the answer
// of a row. The first three rows must decline before the manifest is fetched.
TEST_F(BackgroundUpdate, EachReasonToDeclineWinsInItsOrderAndIsRecorded) {
    using Reason = UpdateDeclineReason;
    struct Row {
        std::string name;
        Situation situation;
        Decision decision;
        std::string status;
        // Two levels with different meanings: std::nullopt leaves the outer one empty, so no call
        // is expected, while std::optional<Reason>() fills the outer with an empty inner one, so a
        // single call without a reason is expected. They are not interchangeable in the rows.
        std::optional<std::optional<Reason>> recorded;  // nothing: no peer-facts write at all
        bool fetched;
    };
    // Applies a change to a fresh default Situation, so no row inherits anything from another.
    const auto with = [](auto change) {
        Situation s;
        change(s);
        return s;
    };
    const std::vector<Row> rows{
        {"an operator build", with([](Situation& s) {
             s.tenant = false;
             s.readiness = Readiness::sessionOpen;
         }),
         Decision::notATenantBuild, "ok", std::nullopt, false},
        {"the tray app runs", with([](Situation& s) { s.lock = Lock::busy; }), Decision::trayOwnsUpdates, "ok", std::nullopt, false},
        {"the lock cannot be examined", with([](Situation& s) { s.lock = Lock::failed; }), Decision::trayOwnsUpdates, "error", std::nullopt,
         false},
        {"no verified manifest", with([](Situation& s) { s.offered.reset(); }), Decision::feedUnavailable, "ok", std::nullopt, true},
        {"the running version, during a session", with([](Situation& s) {
             // "1.0" has to count as equal to the running "1.0.0", so versions cannot be compared
             // as plain text. The open session would decline as well, but comes later in the
             // order.
             s.offered = "1.0";
             s.readiness = Readiness::sessionOpen;
         }),
         Decision::upToDate, "ok", std::optional<Reason>(), true},
        {"a failure 86399 s ago, during a session", with([](Situation& s) {
             // The last second of the one-day wait. The row for a live session uses 86400 and gets
             // past this check, which fixes the limit: an age below 86400 holds the release back,
             // 86400 does not.
             s.failure = {"2.0.0", 86399};
             s.readiness = Readiness::sessionOpen;
         }),
         Decision::previousAttemptFailed, "ok", Reason::previousAttemptFailed, true},
        {"a failure recorded in the future", with([](Situation& s) {
             // An age below zero still holds the release back, so a clock that was set back does
             // not end the wait early.
             s.failure = {"2.0.0", -600};
         }),
         Decision::previousAttemptFailed, "ok", Reason::previousAttemptFailed, true},
        {"a release rolled back an hour ago", with([](Situation& s) {
             s.failure = {"2.0.0", 3600};
             s.rolledBack = true;
         }),
         Decision::previousAttemptFailed, "ok", Reason::previousAttemptFailed, true},
        {"a live assist session", with([](Situation& s) {
             s.failure = {"2.0.0", 86400};
             s.readiness = Readiness::sessionOpen;
         }),
         Decision::assistActive, "ok", Reason::assistActive, true},
        {"an unreadable session log", with([](Situation& s) {
             // Only ten seconds old, but for 1.9.0 while 2.0.0 is offered: a failure counts
             // against its own version only, so the decision moves on to the session log.
             s.failure = {"1.9.0", 10};
             s.readiness = Readiness::unverifiable;
         }),
         Decision::assistUnreadable, "ok", Reason::assistStateUnreadable, true},
        {"nothing against it", Situation{}, Decision::install, "ok", std::optional<Reason>(), true},
        {"a release rolled back a day ago", with([](Situation& s) {
             // A rollback waits exactly as long as any other failure; at 86400 seconds the same
             // version may be installed again.
             s.failure = {"2.0.0", 86400};
             s.rolledBack = true;
         }),
         Decision::install, "ok", std::optional<Reason>(), true},
        {"a download past its bound", with([](Situation& s) { s.downloadFails = true; }), Decision::install, "failed",
         std::optional<Reason>(), true},
        // No one is there to give an administrator's password: no supervisor is started, and the
        // failure is remembered, so the lane does not try again every quarter of an hour.
        {"an install that would ask for a password", with([](Situation& s) { s.needsPassword = true; }), Decision::install, "failed",
         std::optional<Reason>(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An installed row leaves its marker in this folder, which would spoil the marker check of
        // the rows after it.
        fs::remove_all(folder.path() / "Updates");
        const Outcome outcome = attempt(row.situation);
        EXPECT_EQ(outcome.receipt.decision, row.decision);
        EXPECT_EQ(outcome.receipt.status, row.status);
        EXPECT_EQ(outcome.receipt.exitStatus(), row.status == "ok" ? 0 : 1);
        EXPECT_EQ(outcome.receipt.currentVersion, "1.0.0");
        EXPECT_EQ(outcome.fetches > 0, row.fetched) << "the network was reached (or not) against the order";
        if (row.recorded) {
            EXPECT_EQ(outcome.declines, (std::vector<std::optional<Reason>>{*row.recorded}));
        } else {
            EXPECT_TRUE(outcome.declines.empty());
        }
        // The check is recorded whenever a manifest arrived; the offered version shows from then on.
        EXPECT_EQ(outcome.checks.size(), row.fetched && row.situation.offered ? 1u : 0u);
        // Available means newer than the running version, not about to be installed: rows declined
        // for a past failure or a session still record true.
        if (!outcome.checks.empty()) {
            EXPECT_EQ(outcome.checks.front().second, row.decision != Decision::upToDate);
        }
        EXPECT_EQ(outcome.receipt.offeredVersion.has_value(), row.fetched && row.situation.offered.has_value());
        // The decision alone is not enough. The failing rows also decide install, but end as
        // "failed" with no hand-off, no transaction id and no marker.
        const bool installed = row.decision == Decision::install && row.status == "ok";
        EXPECT_EQ(outcome.handOffs, installed ? 1u : 0u);
        EXPECT_EQ(outcome.receipt.transactionId.has_value(), installed);
        EXPECT_EQ(fs::exists(markerFile()), installed);
        EXPECT_TRUE(fs::is_empty(temporary)) << "a download or staging folder was left behind";
        // A failed install is remembered with the offered version, so the next run declines it.
        const auto failure = BackgroundUpdateLane::readFailure(AppUpdater::failureReceiptPath());
        // Checked only for failed installs, since other rows may still hold the failure they were
        // seeded with. The record must carry the lane's own clock, as the one-day wait is counted
        // from it.
        if (row.status == "failed") {
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->version, "2.0.0");
            EXPECT_EQ(failure->recordedAtUnix, nowUnix);
        }
        // Holds for the password row too: the archive is fetched there, and the attempt ends
        // before the hand-off.
        EXPECT_EQ(outcome.downloads, row.decision == Decision::install ? 1u : 0u);
        if (row.situation.needsPassword) {
            // A missing record becomes an empty string, so the check below fails with a readable
            // message instead of an exception.
            const std::string record = UpdateFailureReceipt::readRecord(AppUpdater::failureReceiptPath()).value_or("");
            EXPECT_NE(record.find("administrator's password"), std::string::npos) << record;
        }
    }
}

TEST_F(BackgroundUpdate, TheReceiptCarriesItsKeysSortedAndNoNulls) {
    const Outcome outcome = attempt(Situation{});
    // Compares the whole text, so a renamed, added or reordered key shows up here.
    EXPECT_EQ(BridgeJSON::encodeString(outcome.receipt.toJSON()),
              R"({"currentVersion":"1.0.0","decision":"install","offeredVersion":"2.0.0","status":"ok","transactionId":"upd_)" +
                  std::string(32, 'e') + R"("})");
    // A busy lock ends the attempt before the fetch, so there is neither an offered version nor a
    // transaction id, and both keys must be missing rather than null.
    Situation busy;
    busy.lock = Lock::busy;
    EXPECT_EQ(BridgeJSON::encodeString(attempt(busy).receipt.toJSON()),
              R"({"currentVersion":"1.0.0","decision":"trayOwnsUpdates","status":"ok"})");
}

TEST_F(BackgroundUpdate, TheMarkerIsConsumedOnceWithinTheHour) {
    const fs::path marker = markerFile();
    const std::string id = "upd_" + std::string(32, 'a');
    struct Row {
        std::int64_t age;
        std::string named;
        bool answer;
    };
    // The valid ages run from 0 up to but not including 3600 seconds: 3599 is accepted, 3600 is
    // not, and neither is -1, a marker dated one second ahead. The last row is young enough but
    // names another transaction.
    for (const Row& row : std::vector<Row>{{3599, id, true}, {3600, id, false}, {-1, id, false}, {10, "upd_other", false}}) {
        BackgroundInstallMarker::write(row.named, now - std::chrono::seconds(row.age), marker);
        EXPECT_EQ(testing::modeOf(marker), 0600u);
        EXPECT_EQ(testing::modeOf(marker.parent_path()), 0700u);
        EXPECT_EQ(BackgroundInstallMarker::consume(id, now, marker), row.answer) << row.age;
        // The file goes whatever the answer was, so a refused marker cannot be matched by a later
        // call.
        EXPECT_FALSE(fs::exists(marker));
    }
    // Content that does not parse is answered with false and removed as well; the call after it
    // finds no file and must also answer false without throwing.
    testing::writeText(marker, "not json");
    EXPECT_FALSE(BackgroundInstallMarker::consume(id, now, marker));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(BackgroundInstallMarker::consume(id, now, marker));

    const fs::path receipts = folder.path() / "receipts";
    fs::create_directories(receipts);
    // The receipt is found by the transaction id as its file name. One that exists but reports a
    // rollback is not a success.
    testing::writeText(receipts / (id + ".json"), R"({"transactionId":")" + id + R"(","result":"rollback-complete"})");
    EXPECT_FALSE(BackgroundInstallMarker::supervisorRecordedSuccess(id, receipts));
    testing::writeText(receipts / (id + ".json"), R"({"transactionId":")" + id + R"(","result":"success"})");
    EXPECT_TRUE(BackgroundInstallMarker::supervisorRecordedSuccess(id, receipts));
    // This path leads back to the success receipt written above, so the false cannot come from a
    // missing file: the id itself has to be refused because it is not a plain transaction id.
    EXPECT_FALSE(BackgroundInstallMarker::supervisorRecordedSuccess("../receipts/" + id, receipts));
}

}  // namespace
}  // namespace vantle
