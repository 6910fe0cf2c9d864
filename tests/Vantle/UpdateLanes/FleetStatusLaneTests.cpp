// The fleet status lane over peer status rows: standings against the published version across
// runs that share the observation file, the halt rule, one row per computer, the summaries of
// unreadable computers and the reading note; and the published version read from the stand-in
// release server.

#include "Vantle/UpdateLanes/FleetStatusLane.h"
#include "VantleUpdateProtocol/ReleaseSigning.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"
#include "support/ReleaseManifestText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Prints as 2027-01-15T08:00:00Z, the text that the receipt test at the end expects; changing it
// means changing those strings.
const BridgeDate t0 = BridgeDate(std::chrono::seconds(1'800'000'000));

// A report from another computer that is readable and free of failures; tests alter only what they
// are about. Name and project together form the key in the observation file, for example
// "Ben|acme".
PeerStatusLane::Row peer(std::string name, std::optional<std::string> version, bool fresh = true) {
    PeerStatusLane::Row row;
    row.displayName = std::move(name);
    row.project = "acme";
    row.reportIsFresh = fresh;
    row.canOpenHeartbeats = true;
    row.beacon.appVersion = std::move(version);
    // One minute before t0, whatever time a test later passes to build. A test that moves the
    // clock has to move this too if the check is to stay recent.
    row.beacon.lastUpdateCheckUnix = std::chrono::duration_cast<std::chrono::seconds>(t0.time_since_epoch()).count() - 60;
    return row;
}

// Returns a reference into the receipt, so the receipt must be a named object that outlives the
// result. A missing name throws, which fails the test at once instead of comparing against
// nothing.
const FleetStatusLane::Row& named(const FleetStatusLane::Receipt& receipt, std::string_view name) {
    for (const auto& row : receipt.peers)
        if (row.displayName == name) return row;
    throw std::runtime_error("no row " + std::string(name));
}

class FleetStatus : public ::testing::Test {
protected:
    // Nothing creates this file beforehand, so a test begins without any history, and its
    // existence shows that a run has written it.
    fs::path observations() const { return folder.path() / "FleetObservations.json"; }
    testing::TemporaryFolder folder{"fleet-status"};
};

// The three runs depend on each other through the observation file: the first notes who is behind,
// the second judges by that note and the third clears it. They cannot be reordered or split into
// separate tests.
TEST_F(FleetStatus, ThreePeersCurrentBehindAndStuckGiveTheirStandingsAndHaltTheRollout) {
    auto current = peer("Ana", "2.0.0");
    auto behind = peer("Ben", "1.9.0");
    // The computer knows of the update. That is what later turns its lag into a stall.
    behind.beacon.updateAvailable = true;
    auto stuck = peer("Cid", "1.9.0");
    // The failure concerns the very version that is published, so this peer is refused in the
    // first run, without any waiting time.
    stuck.beacon.updateTargetVersion = "2.0.0";
    stuck.beacon.updateFailureDomain = "Vantle.UpdateError";
    stuck.beacon.updateFailureCode = 3;
    auto local = peer("Zed (this computer)", "2.0.0");
    local.isLocal = true;
    // The local row is passed last on purpose: coming first in the receipt has to be the work of
    // build.
    const std::vector<PeerStatusLane::Row> rows{stuck, behind, current, local};

    const auto first = FleetStatusLane::build(t0, "2.0.0", rows, observations());
    ASSERT_EQ(first.peers.size(), 4u);
    EXPECT_TRUE(first.peers.front().isLocal) << "this computer's row comes first";
    EXPECT_EQ(named(first, "Ana").standing, "current");
    EXPECT_FALSE(named(first, "Ana").summary.has_value());
    EXPECT_EQ(named(first, "Ben").standing, "pending");
    EXPECT_EQ(named(first, "Ben").summary, "behind 2.0.0 — not yet judged");
    // The first sighting only starts the clock, so there is no earlier date to show yet.
    EXPECT_FALSE(named(first, "Ben").behindSince.has_value());
    EXPECT_EQ(named(first, "Cid").standing, "refused");
    EXPECT_EQ(named(first, "Cid").summary, "REFUSED 2.0.0 — Vantle.UpdateError 3; read last-update-failure.json on that peer");
    // One row is refused, one pending and two are current: the up-to-date computers do not
    // outweigh the refusal.
    EXPECT_TRUE(first.mustHaltRollout);
    // The value is optional, so this comparison asks for a definite false; an absent value, as
    // given without a feed, would not match.
    EXPECT_EQ(first.converged, false);
    EXPECT_EQ(first.publishedVersion, "2.0.0");
    EXPECT_FALSE(first.readingNote.has_value());
    EXPECT_EQ(testing::modeOf(observations()), 0600u);

    // A day later Ben still has not moved though it knows of the update: stalled, behind since the
    // first run. Checked within the last two hours, so no check rule applies.
    auto later = rows;
    // Keeps each check one minute old at the new time: 1'799'999'940 plus 86'400 is 60 seconds
    // before t0 + 24h.
    for (auto& row : later) row.beacon.lastUpdateCheckUnix = *row.beacon.lastUpdateCheckUnix + 86400;
    const auto second = FleetStatusLane::build(t0 + 24h, "2.0.0", later, observations());
    EXPECT_EQ(named(second, "Ben").standing, "stalled");
    // The rows carry no such date, so it can only come from the file that the first run wrote.
    EXPECT_EQ(named(second, "Ben").behindSince, t0);
    EXPECT_EQ(named(second, "Ben").summary, "stalled on 2.0.0 — knew for over 24h and has not moved");
    EXPECT_FALSE(named(second, "Ana").behindSince.has_value());

    // Once every computer runs it, the fleet has converged; the record of Ben's lag is gone, and a
    // newer release starts the clock again.
    for (auto& row : later) row.beacon = peer(row.displayName, "2.0.0").beacon;
    // The fresh beacons also drop Cid's failure and put the last check back to one minute before
    // t0, by now over 25 hours old. That must not count against a computer that already runs the
    // published version.
    const auto third = FleetStatusLane::build(t0 + 25h, "2.0.0", later, observations());
    EXPECT_EQ(third.converged, true);
    EXPECT_FALSE(third.mustHaltRollout);
    // Reads the raw JSON, so the names "behind" and "seen" and the form of the key are fixed here
    // as well. The lag entry goes, while the last sighting stays.
    const auto stored = nlohmann::json::parse(testing::readText(observations()));
    EXPECT_TRUE(stored["behind"].empty());
    EXPECT_EQ(stored["seen"]["Ben|acme"]["version"], "2.0.0");
}

// Without a published version there is nothing to compare with, so even a fresh report stays
// "unknown". Leaving the file unwritten keeps a feed outage from altering the history that later
// runs rely on.
TEST_F(FleetStatus, WithoutTheFeedNoPeerIsJudgedAndTheFileIsLeftAlone) {
    const auto receipt = FleetStatusLane::build(t0, std::nullopt, {peer("Ana", "2.0.0")}, observations());
    EXPECT_FALSE(receipt.converged.has_value());
    EXPECT_FALSE(receipt.publishedVersion.has_value());
    EXPECT_EQ(receipt.peers.front().standing, "unknown");
    EXPECT_FALSE(receipt.peers.front().summary.has_value());
    EXPECT_EQ(receipt.note, FleetStatusLane::feedUnreadableNote);
    EXPECT_FALSE(fs::exists(observations()));

    const auto empty = FleetStatusLane::build(t0, "2.0.0", {}, observations());
    EXPECT_TRUE(empty.peers.empty());
    // An empty fleet has not converged, although no computer is behind.
    EXPECT_EQ(empty.converged, false);
    EXPECT_FALSE(empty.readingNote.has_value());
    const std::string text = BridgeJSON::encodeString(empty.toJSON());
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
}

// A fresh report adds 2 to the score and a known version adds 1, so a fresh report without a
// version beats a stale one with it. Names are matched without regard to case: "ana", "ANA" and
// "Ana" are one computer.
TEST_F(FleetStatus, OneRowPerComputerTheBestReportWinning) {
    auto staleWithVersion = peer("ana", "1.0", false);  // score 1
    auto freshWithout = peer("ANA", std::nullopt);      // score 2
    auto freshWith = peer("Ana", "2.0");                // score 3
    auto equal = peer("ana", "9.9");                    // score 3: the earlier stays
    auto local = peer("aaa", "2.0");
    local.isLocal = true;
    // "bob" is passed first but comes out last, so the result is sorted and does not keep the
    // order of arrival.
    const auto rows = FleetStatusLane::oneRowPerMac({peer("bob", "1"), staleWithVersion, freshWithout, freshWith, equal, local});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].isLocal);
    EXPECT_EQ(rows[1].displayName, "Ana");
    EXPECT_EQ(rows[1].beacon.appVersion, "2.0");
    EXPECT_EQ(rows[2].displayName, "bob");
}

TEST_F(FleetStatus, AnUnreadableComputerSaysWhenItWasLastSeen) {
    using Standing = FleetUpdatePolicy::Standing;
    const Standing unknown = Standing::of(Standing::Case::unknown);
    // Each age is subtracted from t0, so -2h is a sighting two hours ahead of this clock; it reads
    // as under an hour rather than as a negative number. "already on" appears when the last known
    // version is the published one.
    const std::vector<std::tuple<std::chrono::seconds, std::string, std::string>> cases{
        {59min, "1.9", "not reporting — last seen under an hour ago on 1.9"},
        {50h, "2.0", "not reporting — last seen about 50h ago already on 2.0"},
        {-2h, "1.9", "not reporting — last seen under an hour ago on 1.9"},
    };
    for (const auto& [ago, version, text] : cases)
        EXPECT_EQ(FleetStatusLane::summary(unknown, "2.0", FleetObservationStore::LastSeen{version, t0 - ago}, t0), text);
    EXPECT_EQ(FleetStatusLane::summary(unknown, "2.0", std::nullopt, t0), "no readable report — never observed by this computer");

    // Seen fresh once, then silent: the row keeps what was last known.
    FleetStatusLane::build(t0, "2.0", {peer("Ana", "1.9")}, observations());
    // The report still names 1.9 but is no longer fresh, so it must not renew the sighting: the
    // date stays at t0 from the first run instead of moving to t0 + 3h.
    const auto silent = FleetStatusLane::build(t0 + 3h, "2.0", {peer("Ana", "1.9", false)}, observations());
    EXPECT_EQ(silent.peers.front().standing, "unknown");
    EXPECT_EQ(silent.peers.front().lastKnownVersion, "1.9");
    EXPECT_EQ(silent.peers.front().lastKnownAt, t0);
}

TEST_F(FleetStatus, TheReadingNoteSuspectsThisComputerWhenNoOtherIsReadable) {
    // Only the standing and the time of the last sighting differ between the cases, so these rows
    // leave the rest at its defaults.
    const auto unknownRow = [](std::string name, std::optional<BridgeDate> at) {
        FleetStatusLane::Row row;
        row.displayName = std::move(name);
        row.standing = "unknown";
        row.lastKnownAt = at;
        return row;
    };
    // One silent computer proves nothing about this one, so there is no note.
    EXPECT_FALSE(FleetStatusLane::readingNote({unknownRow("a", t0)}).has_value());
    EXPECT_EQ(FleetStatusLane::readingNote({unknownRow("a", t0), unknownRow("b", t0)}),
              "All 2 peers stopped being readable at the same second. That is this computer's presence lane, not 2 computers going "
              "quiet together. If Vantle restarted here recently, wait a few minutes and re-run; otherwise check `vantle assist status`.");
    const std::string general =
        "No peer is readable from this computer. Suspect this computer's presence lane before concluding the fleet is down, and re-run "
        "before "
        "acting on any single row.";
    // One second apart is already enough to lose the stronger wording, and so is a row that was
    // never seen, as the next case shows. Both fall back to the general advice.
    EXPECT_EQ(FleetStatusLane::readingNote({unknownRow("a", t0), unknownRow("b", t0 + 1s)}), general);
    EXPECT_EQ(FleetStatusLane::readingNote({unknownRow("a", t0), unknownRow("b", std::nullopt)}), general);
    auto judged = unknownRow("c", t0);
    // A single judged row proves that this computer can read others, so the note disappears even
    // though the two unknown rows share their second.
    judged.standing = "pending";
    EXPECT_FALSE(FleetStatusLane::readingNote({unknownRow("a", t0), unknownRow("b", t0), judged}).has_value());
}

TEST_F(FleetStatus, AnUnreadableObservationFileCountsAsEmpty) {
    // Valid JSON, but without "seen". Such a file is treated as having no history instead of
    // stopping the run.
    testing::writeText(observations(), R"({"behind":{}})");
    EXPECT_TRUE(FleetObservationStore::load(observations()).seen.empty());
    FleetStatusLane::build(t0, "2.0", {peer("Ana", "1.0")}, observations());
    FleetStatusLane::build(t0 + 1h, "2.0", {peer("Ana", "1.0")}, observations());
    // The second run, an hour later, must keep the first date; replacing it each time would
    // restart the wait and no computer would ever count as stalled. Entries are kept by computer
    // and then by published version, so a new release gets its own clock.
    EXPECT_EQ(FleetObservationStore::load(observations()).entries.at("Ana|acme").at("2.0"), t0);
}

// Builds the receipts by hand, without build, so only the printing is tested. One row has every
// optional member set and the other has none; the flags are printed even when false.
TEST(FleetStatusReceipt, PrintsEachMemberUnderItsNameAndLeavesOutWhatIsAbsent) {
    FleetStatusLane::Row full;
    full.displayName = "Ana";
    full.project = "acme";
    full.isLocal = true;
    full.appVersion = "1.9.0";
    full.standing = "behind";
    full.summary = "Behind since yesterday.";
    full.behindSince = t0;
    full.lastKnownVersion = "1.8.0";
    full.lastKnownAt = t0 + std::chrono::seconds(60);
    full.reportIsFresh = true;
    full.canOpenHeartbeats = true;
    FleetStatusLane::Row bare;
    bare.displayName = "Ben";
    bare.project = "acme";
    bare.standing = "unknown";

    FleetStatusLane::Receipt judged;
    judged.generatedAt = t0;
    judged.publishedVersion = "2.0.0";
    judged.converged = false;
    judged.mustHaltRollout = true;
    judged.peers = {full, bare};
    judged.readingNote = "Read the whole table.";
    judged.note = "Pull, never push.";
    // Leaves converged unset, so its key must be missing, while mustHaltRollout and the empty list
    // of peers are still printed.
    FleetStatusLane::Receipt unread;
    unread.generatedAt = t0;
    unread.status = "error";
    unread.note = "No feed.";

    const struct {
        // A reference, so the receipts above must stay alive for as long as this array is used.
        const FleetStatusLane::Receipt& receipt;
        std::string expected;
    } cases[] = {
        {judged, R"({"converged":false,"generatedAt":"2027-01-15T08:00:00Z","mustHaltRollout":true,"note":"Pull, never push.",)"
                 R"("peers":[{"appVersion":"1.9.0","behindSince":"2027-01-15T08:00:00Z","canOpenHeartbeats":true,"displayName":"Ana",)"
                 R"("isLocal":true,"lastKnownAt":"2027-01-15T08:01:00Z","lastKnownVersion":"1.8.0","project":"acme",)"
                 R"("reportIsFresh":true,"standing":"behind","summary":"Behind since yesterday."},)"
                 R"({"canOpenHeartbeats":false,"displayName":"Ben","isLocal":false,"project":"acme","reportIsFresh":false,)"
                 R"("standing":"unknown"}],"publishedVersion":"2.0.0","readingNote":"Read the whole table.","status":"ok"})"},
        {unread, R"({"generatedAt":"2027-01-15T08:00:00Z","mustHaltRollout":false,"note":"No feed.","peers":[],"status":"error"})"},
    };
    for (const auto& each : cases) EXPECT_EQ(BridgeJSON::encodeString(each.receipt.toJSON()), each.expected);
}

TEST_F(FleetStatus, ThePublishedVersionIsTheVerifiedManifestsOnly) {
#if !defined(VANTLE_TEST_HOOKS)
    // Also returns from the test, so without the hooks nothing below runs.
    GTEST_SKIP() << "the stand-in is reached through the test build's HTTPS seam";
#endif
    testing::TrustedRelayStandIn server(folder.path() / "server");
    const auto key = ReleaseTrust::builtInKey();
    // Nothing has been published yet: a failed read gives no version rather than an exception.
    EXPECT_EQ(FleetStatusLane::publishedVersion(ReleaseFeed::sharedSession(), server.baseURL(), key), std::nullopt);
    // The manifest names the id of the same key that is passed for checking, so the two match.
    const auto manifest = testing::signedManifest(ReleaseTrust::publicKeyId(key->x963Representation()));
    server.standIn().publishRelease(testing::manifestDocumentText(manifest));
    EXPECT_EQ(FleetStatusLane::publishedVersion(ReleaseFeed::sharedSession(), server.baseURL(), key), manifest.version);
    // The same manifest is still being served and only the key is missing. The version must then
    // be withheld, not reported unchecked.
    EXPECT_EQ(FleetStatusLane::publishedVersion(ReleaseFeed::sharedSession(), server.baseURL(), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vantle
