// The assist sweep over the stand-in production tool's connector key list and a real outbound
// store: what a preview reports, what --confirm removes (and what it never touches), a failing
// removal, and the defect of a live grant the connector does not serve.

#include "Vantle/AssistLanes/AssistSweepLane.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "support/AssistFixtures.h"
#include "support/EpochSeconds.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <stdexcept>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;
using testing::TollhouseStandIn;

using testing::at;
using testing::base;

class AssistSweep : public ::testing::Test {
protected:
    // One fixed instant serves as the start of each sweep and as the origin of every expiry, so a
    // grant can be placed exactly on the boundary instead of somewhere near the wall clock.
    BridgeDate now = at(base);
    TemporaryFolder folder{"vt-assist-sweep"};
    TollhouseStandIn tollhouse;
    // The store's own pruning clock lies well before every grant here.
    OutboundAssistStore store{folder.path(), [this] { return now - 1000h; }};

    // Stores an outbound grant directly, with only the id, the expiry and the presence of a
    // retained key under the test's control. With retainsKey false, tunnelPublicKey stays unset
    // and the sweep has no cached key to clear for that grant.
    void grant(const std::string& id, BridgeDate expiresAt, bool retainsKey) {
        OutboundAssistGrant g;
        g.requestId = id;
        g.groupDisplayName = "Family";
        g.project = "billing";
        g.responderDisplayName = "Ana " + id;
        g.expiresAt = expiresAt;
        g.sshHost = "connector.example";
        g.sshPort = 40022;
        g.sshUser = "vt";
        // The seed is the length of the id: "live" gives 4, "stale" 5 and "old-cached" 10. Two ids
        // of equal length would share a seed, so pick different lengths if a test ever has to tell
        // keys apart.
        if (retainsKey) g.tunnelPublicKey = testing::sshKeyLine(static_cast<std::uint8_t>(id.size()));
        g.createdAt = now - 10h;
        store.upsert(g);
    }
    void connectorHolds(const std::vector<std::string>& ids) {
        nlohmann::json keys = nlohmann::json::array();
        for (const auto& id : ids) keys.push_back({{"grantId", id}, {"keyType", "ssh-ed25519"}, {"keySha256", "ab"}});
        tollhouse.write("assist-keys.json", keys.dump());
    }
    std::vector<std::vector<std::string>> removals() const {
        std::vector<std::vector<std::string>> runs;
        for (const auto& run : tollhouse.log()) {
            const auto argv = run["argv"].get<std::vector<std::string>>();
            // The subcommand is the second word, after "host-ssh"; the size test comes first so
            // that a one-word run is passed over instead of indexed past its end.
            if (argv.size() > 1 && argv[1] == "assist-key-remove") runs.push_back(argv);
        }
        return runs;
    }
    // Runs the sweep at the fixed now with a new client but the shared store, so a second call in
    // the same test sees the records the first one left.
    AssistSweepLane::Receipt sweep(bool execute) {
        TollhouseAssistConnectorClient client{tollhouse.client()};
        return AssistSweepLane::sweep(execute, now, client, store);
    }
};

// Covers the four ways a key and a record can meet: "stale" is expired and held, "old-cached" is
// expired with only a local key, "live" is current and held, and "unknown" is held without any
// local record.
TEST_F(AssistSweep, ConfirmRemovesOnlyExpiredGrantsKeysAndClearsRetainedKeys) {
    grant("stale", now, true);            // expiry equal to the start: expired
    grant("old-cached", now - 1h, true);  // expired, no key at the connector
    grant("live", now + 1h, true);
    connectorHolds({"stale", "unknown", "live"});

    // The preview names the same and changes nothing.
    const auto preview = sweep(false);
    EXPECT_EQ(preview.status, "ok");
    EXPECT_FALSE(preview.executed);
    EXPECT_EQ(preview.staleGrantIds, std::vector<std::string>{"stale"});
    EXPECT_EQ(preview.unknownGrantIds, std::vector<std::string>{"unknown"});
    EXPECT_EQ(preview.liveGrantIds, std::vector<std::string>{"live"});
    // The comparison is sensitive to order: the preview names "stale" before "old-cached", while
    // the confirmed sweep below reports the same two ids the other way round.
    EXPECT_EQ(preview.staleCachedKeyGrantIds, (std::vector<std::string>{"stale", "old-cached"}));
    EXPECT_TRUE(preview.removedGrantIds.empty() && preview.sweptCachedKeyGrantIds.empty() && preview.failures.empty());
    EXPECT_TRUE(preview.note.starts_with("Preview only."));
    EXPECT_TRUE(removals().empty());
    EXPECT_EQ(store.grants().size(), 3u);

    const auto confirmed = sweep(true);
    EXPECT_EQ(confirmed.status, "ok");
    EXPECT_EQ(AssistSweepLane::exitStatus(confirmed), 0);
    EXPECT_EQ(confirmed.removedGrantIds, std::vector<std::string>{"stale"});
    // Comparing the full list proves two things at once: the one removal carries exactly these
    // arguments, and no run was made for "unknown" or "live".
    EXPECT_EQ(removals(),
              (std::vector<std::vector<std::string>>{{"host-ssh", "assist-key-remove", "--grant", "stale", "--confirm", "--json"}}));
    EXPECT_EQ(confirmed.sweptCachedKeyGrantIds, (std::vector<std::string>{"old-cached", "stale"})) << "ascending, once each";
    EXPECT_TRUE(confirmed.note.starts_with("Removed only keys whose local grant record has expired."));

    // Of three records only that of "stale" is gone. "old-cached" had nothing to remove at the
    // connector, so its record stays and just loses its retained key.
    const auto left = store.grants();
    ASSERT_EQ(left.size(), 2u) << "the removed grant's record goes";
    EXPECT_EQ(left[0].requestId, "old-cached");
    EXPECT_FALSE(left[0].tunnelPublicKey);
    EXPECT_TRUE(left[1].tunnelPublicKey) << "a live grant keeps its key";
}

TEST_F(AssistSweep, AFailingRemovalIsPartialAndLaterIdsAreStillTried) {
    grant("a", now - 2h, false);
    grant("b", now - 1h, false);
    connectorHolds({"a", "b"});
    tollhouse.write("assist-remove-fails", "a");

    const auto receipt = sweep(true);
    EXPECT_EQ(receipt.status, "partial");
    // A partial sweep still exits with 0, so a script that looks at the exit status alone has to
    // read status or failures to notice it.
    EXPECT_EQ(AssistSweepLane::exitStatus(receipt), 0);
    ASSERT_EQ(receipt.failures.size(), 1u);
    EXPECT_EQ(receipt.failures[0].grantId, "a");
    EXPECT_NE(receipt.failures[0].message.find("Connector refused"), std::string::npos) << receipt.failures[0].message;
    EXPECT_EQ(receipt.removedGrantIds, std::vector<std::string>{"b"});
    const auto left = store.grants();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].requestId, "a") << "the record of a key still at the connector stays";
}

TEST_F(AssistSweep, ALiveGrantTheConnectorDoesNotServeIsADefectInPreviewToo) {
    grant("live", now + 1h, true);
    grant("stale", now - 1h, false);
    connectorHolds({"stale"});
    // Preview goes first on purpose: it changes nothing, so the confirming pass still finds
    // "stale" to remove. In the other order the preview would meet a store and connector already
    // swept.
    for (const bool execute : {false, true}) {
        const auto receipt = sweep(execute);
        EXPECT_EQ(receipt.status, "defect");
        EXPECT_EQ(AssistSweepLane::exitStatus(receipt), AssistSweepLane::exitDefect);
        ASSERT_EQ(receipt.unservedGrants.size(), 1u);
        EXPECT_EQ(receipt.unservedGrants[0].grantId, "live");
        EXPECT_NE(receipt.note.find(" DEFECT: "), std::string::npos);
        EXPECT_NE(receipt.note.find("assist reprovision --confirm"), std::string::npos);
    }
    EXPECT_EQ(removals().size(), 1u) << "the stale key was still removed";

    // This last sweep is a preview, so lists such as removedGrantIds are empty; their keys must be
    // written all the same, for readers that look fields up by name.
    const nlohmann::json document = nlohmann::json::parse(BridgeJSON::encode(sweep(false).toJSON()));
    for (const char* key : {"status", "generatedAt", "executed", "staleGrantIds", "liveGrantIds", "unknownGrantIds", "unservedGrants",
                            "removedGrantIds", "staleCachedKeyGrantIds", "sweptCachedKeyGrantIds", "failures", "note"})
        EXPECT_TRUE(document.contains(key)) << key;
}

TEST_F(AssistSweep, AFailingListingChangesNothingAndAnUnreadableStoreRemovesNothing) {
    grant("stale", now - 1h, true);
    connectorHolds({"stale"});
    tollhouse.setMode("exit-1");
    // A listing that fails surfaces as an exception and not as a receipt, and it does so before
    // any record is touched.
    EXPECT_ANY_THROW(sweep(true));
    EXPECT_EQ(store.grants().size(), 1u);

    tollhouse.setMode("");
    // Replaces the store's file underneath the open store. Without a readable record "stale"
    // cannot be shown to have expired, so its key counts as unknown, and unknown keys are reported
    // but not removed.
    std::ofstream(folder.path() / "outbound-grants.json", std::ios::trunc) << "not json";
    const auto receipt = sweep(true);
    EXPECT_EQ(receipt.unknownGrantIds, std::vector<std::string>{"stale"});
    EXPECT_TRUE(removals().empty());
}

// Pins the process contract of runTask: the exit status and the exact bytes on standard output for
// each way a task can end.
TEST(AssistSweepLaneRun, PrintsTheReceiptTheErrorOrThatTheSweepProducedNoResult) {
    AssistSweepLane::Receipt clean;
    clean.status = "ok";
    clean.note = "n";
    AssistSweepLane::Receipt defect = clean;
    defect.status = "defect";
    defect.unservedGrants.push_back({"g1", "Ana", "Family", std::nullopt, at(base)});
    // A receipt is printed with a newline after it, whereas the error document below is compared
    // exactly as encodedError returns it.
    const auto line = [](const AssistSweepLane::Receipt& receipt) {
        const Bytes bytes = BridgeJSON::encode(receipt.toJSON());
        return std::string(bytes.begin(), bytes.end()) + "\n";
    };
    const auto errorDocument = [](std::string_view message) {
        const Bytes bytes = OperatorLaneOutput::encodedError(message);
        return std::string(bytes.begin(), bytes.end());
    };
    struct Case {
        const char* situation;
        std::function<AssistSweepLane::Receipt()> task;
        int status;
        std::string output;
    };
    // The defect receipt differs from the good one in status and one unserved grant, and that
    // turns 0 into 3. Throwing the integer 7 stands for anything not derived from std::exception:
    // it carries no text, so the general message is printed, again with status 1.
    for (const Case& c : {
             Case{"a receipt", [&] { return clean; }, 0, line(clean)},
             Case{"a receipt with an unserved grant", [&] { return defect; }, 3, line(defect)},
             Case{"an error", []() -> AssistSweepLane::Receipt { throw std::runtime_error("The connector keys could not be listed"); }, 1,
                  errorDocument("The connector keys could not be listed")},
             Case{"no result", []() -> AssistSweepLane::Receipt { throw 7; }, 1, errorDocument("The assist sweep produced no result")},
         }) {
        SCOPED_TRACE(c.situation);
        ::testing::internal::CaptureStdout();
        // The capture brackets this one call, so each case is compared with its own output alone.
        EXPECT_EQ(AssistSweepLane::runTask(c.task), c.status);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    }
}

}  // namespace
}  // namespace vantle
