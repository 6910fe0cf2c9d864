/*
 * Checks how a peer health report is put together from the grant store, small receipt files, the
 * peer facts store, the tray's lock and the assist agent's unit file. Each fixture test has its
 * own temporary home, prepares some of these sources and collects at a chosen time, so that age
 * limits can be met to the second. Measurements and the update clock live in process-wide state,
 * which the tests that set it clear again. The last test covers the memory figure by itself.
 */
#include "Vantle/Presence/PeerHealthCollector.h"

#include "Vantle/Assist/AssistLaunchAgent.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/AssistSubstrateMeasurements.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Presence/PeerFactsStore.h"
#include "Vantle/Presence/UpdateCheckClock.h"
#include "Vantle/Update/UpdateFailureReceipt.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileLock.h"
#include "VantlePlatform/Process/ProcessMemory.h"
#include "support/ProtectedStateFixture.h"
#include "support/DiagnosticsFixtures.h"
#include "support/EpochSeconds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::at;
using testing::base;

bool has(const std::vector<std::string>& tokens, const std::string& token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

bool hasKey(const std::vector<std::string>& tokens, const std::string& key) {
    // The equals sign belongs to the prefix, so that "tun" does not match a "tunfault=" token.
    return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) { return token.rfind(key + "=", 0) == 0; });
}

// Id and expiry are the parts that vary, as the tests tell grants apart by them.
StoredAssistGrant grant(const std::string& id, std::int64_t expires) {
    return StoredAssistGrant{id,      "Bob",       at(expires), "connector.example", 40022, "vt-assist-connector", at(base - 60),
                             "grp-1", std::nullopt};
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class PeerHealthCollectorTest : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    // The default folder and not an invented one, because UpdateCheckClock is given no folder and
    // has to meet the tests in the same store.
    std::filesystem::path assist = assistStoreDefaultDirectory();
    std::filesystem::path bundle = home.path() / "Vantle.app";
    DeviceIdentityStore deviceStore{bundle};

    // Opens the grant store afresh on each call, so grants and files written between two collects
    // are taken into account.
    PeerHealth collect(std::int64_t now) { return PeerHealthCollector::collect(at(now), AssistGrantStore(assist), bundle, deviceStore); }
};

// A missing grants file means zero grants, not an unknown number. With no grant the tunnel is
// reported as down even without a daemon record, whereas live grants without a record leave it
// unknown.
TEST_F(PeerHealthCollectorTest, NoGrantsFileReportsNoneAndTheWholeProfile) {
    const std::vector<std::string> tokens = collect(base).capabilityTokens();
    EXPECT_TRUE(has(tokens, "grants=0"));
    EXPECT_TRUE(has(tokens, "tun=0"));
    // Unset values are left out of the tokens altogether and are not sent empty.
    for (const char* key : {"exp", "tunfault", "assist", "awake", "uptarget", "assisthold", "updecline", "perms"})
        EXPECT_FALSE(hasKey(tokens, key)) << key;
    EXPECT_TRUE(has(tokens, "prof=credentials,file-encryption,grant-access"));
    EXPECT_TRUE(has(tokens, "inst=1"));
    EXPECT_TRUE(has(tokens, "build=tenant"));
    EXPECT_TRUE(has(tokens, "tray=0"));
    // Version and memory depend on the build and the run, so their presence is checked and not
    // their value.
    EXPECT_TRUE(hasKey(tokens, "v"));
    EXPECT_TRUE(hasKey(tokens, "memmb"));
}

// Grants, receipts and the daemon's record are read together. At base, the grant that expires
// exactly at base no longer counts, which leaves two live ones, and the earliest expiry comes from
// "soon" at base + 600 although it was stored last.
TEST_F(PeerHealthCollectorTest, LiveGrantsReceiptsAndTheDaemonsRecord) {
    AssistGrantStore store(assist);
    store.upsert(grant("ended", base));
    store.upsert(grant("late", base + 7200));
    store.upsert(grant("soon", base + 600));
    // The stored word "grant-store" has to come back as grantStoreUnreadable below.
    writeFile(assist / "assist-hold.json", R"({"reason":"grant-store"})");
    PeerFactsStore::recordUpdateDecline(UpdateDeclineReason::assistActive, assist);

    struct Case {
        std::int64_t faultAge;
        bool reported;
    };
    // A tunnel fault is reported up to and including an age of 1800 seconds and dropped at 1801.
    // Its grant id matches none of the stored grants, and it is reported all the same.
    for (const Case c : {Case{1800, true}, Case{1801, false}}) {
        writeFile(assist / "assist-tunnel-fault.json",
                  R"({"fault":"port-busy","grantId":"unrelated","at":)" + std::to_string(base - c.faultAge) + "}");
        const PeerHealth health = collect(base);
        EXPECT_EQ(health.activeGrantCount, 2);
        EXPECT_EQ(health.earliestGrantExpiryUnix, base + 600);
        EXPECT_EQ(health.assistHoldReason, AssistHoldReason::grantStoreUnreadable);
        EXPECT_EQ(health.updateDeclineReason, UpdateDeclineReason::assistActive);
        EXPECT_EQ(health.assistTunnelFault.has_value(), c.reported) << c.faultAge;
        // No daemon record: the substrate is unknown, not down.
        EXPECT_EQ(health.tunnelUp, std::nullopt);
        EXPECT_EQ(health.assistServerUp, std::nullopt);
    }

    // One second beyond the 300 for which a record is believed, so the tunnel token is missing
    // although grants are live.
    PeerFactsStore::recordAssistSubstrate(true, true, false, at(base - 301), assist);
    EXPECT_FALSE(hasKey(collect(base).capabilityTokens(), "tun"));
    // Replaces the outdated record. Three explicit answers now come through, and a false is kept
    // apart from unknown.
    PeerFactsStore::recordAssistSubstrate(false, true, false, at(base - 10), assist);
    const PeerHealth fresh = collect(base);
    EXPECT_EQ(fresh.tunnelUp, false);
    EXPECT_EQ(fresh.assistServerUp, true);
    EXPECT_EQ(fresh.keptAwake, false);
}

// Gives fixed answers and keeps the grant ids it was asked about. The server's false between two
// trues would expose swapped fields.
class MeasurementsDouble : public AssistSubstrateMeasurements {
public:
    std::vector<std::string> askedFor;
    bool tunnelUp(const std::vector<std::string>& liveGrantIds) override {
        askedFor = liveGrantIds;
        return true;
    }
    std::optional<bool> serverUp() override { return false; }
    std::optional<bool> keptAwake() override { return true; }
};

// With measurements installed, collect asks them and also stores the answers, from which a process
// without measurements later reads.
TEST_F(PeerHealthCollectorTest, TheDaemonMeasuresAndRecordsForTheOthers) {
    AssistGrantStore(assist).upsert(grant("live", base + 600));
    // Shared ownership lets the test read askedFor after the measurements have been uninstalled.
    auto measurements = std::make_shared<MeasurementsDouble>();
    AssistSubstrateMeasurements::install(measurements);
    const PeerHealth measured = collect(base);
    // Has to come before the second collect, which must read the record and not measure again, and
    // keeps the double out of later tests.
    AssistSubstrateMeasurements::install(nullptr);

    EXPECT_EQ(measurements->askedFor, std::vector<std::string>{"live"});
    EXPECT_EQ(measured.tunnelUp, true);
    EXPECT_EQ(measured.assistServerUp, false);
    EXPECT_EQ(measured.keptAwake, true);
    const auto recorded = PeerFactsStore::assistSubstrate(at(base), assist);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, (PeerFactsStore::AssistSubstrate{true, false, true, at(base)}));

    // The record is 30 seconds old and no measurements are installed, so these values can come
    // only from the store.
    const PeerHealth read = collect(base + 30);
    EXPECT_EQ(read.tunnelUp, true);
    EXPECT_EQ(read.keptAwake, true);
}

// The tray's state is read from the lock and nothing else is started here: taking the lock turns
// the answer to true, and leaving the inner scope releases it.
TEST_F(PeerHealthCollectorTest, TrayRunsExactlyWhileTheInstanceLockIsHeld) {
    EXPECT_EQ(PeerHealthCollector::isTrayRunning(), false);
    {
        FileLock held = FileLock::openPrivate(Locations::guiInstanceLock(), FileLock::Kind::flock);
        // Asserted because the checks below mean nothing unless this test really holds the lock.
        ASSERT_TRUE(held.tryLock());
        EXPECT_EQ(PeerHealthCollector::isTrayRunning(), true);
        EXPECT_EQ(collect(base).trayRunning, true);
    }
    EXPECT_EQ(PeerHealthCollector::isTrayRunning(), false);
}

TEST_F(PeerHealthCollectorTest, UpdateFailureReceiptCountsOnlyForANewerVersion) {
    testing::ProtectedStateStandIn state;
    const std::filesystem::path receipt = UpdateFailureReceipt::failureReceiptPath();
    EXPECT_EQ(receipt, std::filesystem::path("LocalPrivateUpdates/v1/last-update-failure.json"));
    // A record another program of the person planted where older builds kept it is not read.
    writeFile(home.path() / ".local/share/Vantle" / receipt, R"({"version":"1.4.0","errorDomain":"Planted","errorCode":3})");
    // The planted record names 1.4.0, which is newer than 1.3.9, so the version rule is not what
    // hides it.
    EXPECT_EQ(UpdateFailureReceipt::lastUpdateFailure("1.3.9", receipt), std::nullopt);
    // The extra key "more" is ignored when the record is read.
    UpdateFailureReceipt::writeRecord(receipt, R"({"version":"1.4.0","errorDomain":"Vantle.UpdateError","errorCode":3,"more":1})");
    const UpdateFailureReceipt::Failure failure{"1.4.0", "Vantle.UpdateError", 3};
    struct Case {
        std::optional<std::string> installed;
        bool reported;
    };
    // A failure matters while its version is still ahead of the installed one: 1.3.9 reports it,
    // 1.4.0 and 1.4.1 do not. With no known installed version it is reported.
    for (const Case& c : {Case{"1.3.9", true}, Case{"1.4.0", false}, Case{"1.4.1", false}, Case{std::nullopt, true}}) {
        auto found = UpdateFailureReceipt::lastUpdateFailure(c.installed, receipt);
        EXPECT_EQ(found.has_value(), c.reported) << c.installed.value_or("none");
        if (found) {
            EXPECT_EQ(*found, failure);
        }
    }
    // In turn a missing code, a code as text, an array and no JSON at all. Passing no installed
    // version switches the version rule off, so the content alone decides.
    for (const char* malformed : {R"({"version":"1.4.0","errorDomain":"D"})", R"({"version":"1.4.0","errorDomain":"D","errorCode":"3"})",
                                  R"(["1.4.0"])", "garbage"}) {
        UpdateFailureReceipt::writeRecord(receipt, malformed);
        EXPECT_EQ(UpdateFailureReceipt::lastUpdateFailure(std::nullopt, receipt), std::nullopt) << malformed;
    }
}

// The clock prefers a check made in this process and otherwise reads the store. Resetting first
// clears what earlier tests in the same process may have recorded.
TEST_F(PeerHealthCollectorTest, UpdateChecksAndTheDaemonsUnit) {
    UpdateCheckClock::resetForTesting();
    EXPECT_EQ(UpdateCheckClock::lastCheck(), std::nullopt);
    PeerHealth health = collect(base);
    EXPECT_EQ(health.lastUpdateCheckUnix, std::nullopt);
    EXPECT_EQ(health.updateAvailable, std::nullopt);
    EXPECT_EQ(health.assistAgentInstalled, false);

    // A background update run's check, left in the store: read back, not kept in memory.
    PeerFactsStore::recordUpdateCheck(at(base - 600), true, assist);
    EXPECT_EQ(UpdateCheckClock::lastCheck(), at(base - 600));
    health = collect(base);
    EXPECT_EQ(health.lastUpdateCheckUnix, base - 600);
    EXPECT_EQ(health.updateAvailable, true);

    // This process's own check wins, and reaches the store for the others.
    UpdateCheckClock::record(at(base - 60), false);
    health = collect(base);
    EXPECT_EQ(health.lastUpdateCheckUnix, base - 60);
    EXPECT_EQ(health.updateAvailable, false);
    // The clock was given no folder, yet the record lands in the fixture's store and replaces the
    // check from base - 600.
    EXPECT_EQ(PeerFactsStore::updateCheck(assist), (PeerFactsStore::UpdateCheck{at(base - 60), false}));
    // Forgets the recorded check, so that it cannot win over the store in a later test.
    UpdateCheckClock::resetForTesting();

    // The unit file makes the agent installed; no manager runs it here.
    EXPECT_EQ(AssistLaunchAgent::unitPath(), home.path() / ".config/systemd/user/brassfield.quillmark.assist-tunnel.service");
    writeFile(AssistLaunchAgent::unitPath(), "[Service]\n");
    health = collect(base);
    EXPECT_EQ(health.assistAgentInstalled, true);
    // An explicit false and not an unset value: the agent's state was determined.
    EXPECT_EQ(health.assistAgentLoaded, false);
}

TEST(ProcessMemory, SumsAnonymousAndSharedResidentPages) {
    // Adds RssAnon and RssShmem, 2048 + 1024 = 3072 kB, and converts to bytes. VmRSS and RssFile
    // do not count, and the varying blanks after the tab are skipped.
    EXPECT_EQ(ProcessMemory::footprintBytes("VmRSS:\t  9000 kB\nRssAnon:\t    2048 kB\nRssFile:\t 5000 kB\nRssShmem:\t  1024 kB\n"),
              std::uint64_t(3072) * 1024);
    // Both fields are required; a partial sum would pass for a real but smaller footprint.
    EXPECT_EQ(ProcessMemory::footprintBytes("RssAnon:\t2048 kB\n"), std::nullopt);
    // A field without a number spoils the whole result and is not taken as zero.
    EXPECT_EQ(ProcessMemory::footprintBytes("RssAnon:\tmany kB\nRssShmem:\t1 kB\n"), std::nullopt);
    // Without an argument the function measures the running process, so the value can only be
    // checked for being above zero.
    const auto own = ProcessMemory::footprintBytes();
    ASSERT_TRUE(own);
    EXPECT_GT(*own, 0u);
}

}  // namespace
}  // namespace vantle
