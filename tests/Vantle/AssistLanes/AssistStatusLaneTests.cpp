// The assist status lane: the relay check of the access requests waiting for this computer (member
// groups, failures, signatures, order, the bound on the wait and a worker that outlives it) and the
// document built from real stores in a temporary folder.

#include "Vantle/AssistLanes/AssistStatusLane.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "VantleAssistProtocol/AccessCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "support/AssistFixtures.h"
#include "support/EpochSeconds.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <memory>
#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;
using namespace AssistStatusLane;
using testing::TemporaryFolder;

using testing::at;
using testing::base;

// Builds signed requests, groups and a relay made of plain functions, so the inbound check runs
// without a network; later tests fill real stores and read the finished document. Keys differ only
// by their fill: the default 7 goes into each request built here, and another value marks a key a
// test has to tell apart, such as 8 for a key swapped after signing.
std::string keyLine(std::uint8_t fill = 7) { return testing::sshKeyLine(fill); }

// Gives each device id a party of its own holding that one key. The inbound check looks for this
// computer's key id among these devices to decide whether it asks the relay about the group.
SecretGroup group(const std::string& id, const std::vector<std::string>& deviceIds) {
    SecretGroup made;
    made.id = id;
    made.project = id + "-project";
    made.displayName = "Group " + id;
    for (const auto& device : deviceIds) {
        Party party;
        party.id = "party-" + device;
        party.displayName = device;
        DeviceKeyReference reference;
        reference.id = device;
        party.devices.push_back(reference);
        made.parties.push_back(std::move(party));
    }
    return made;
}

// Goes through the real ceremony, so the signature is genuine and a later edit of a signed field
// breaks it. The id comes back with a prefix: tie-a becomes access-v2-tie-a.
AccessRequest request(const DeviceIdentity& requester, const std::string& groupId, const std::string& id, BridgeDate createdAt,
                      const std::string& name = "Bo") {
    return AccessCeremony::buildRequest(groupId, requester, name, keyLine(), "Fix the build", 2, id, Bytes(32, 9), createdAt, 40022);
}

// Encodes and parses again, so tests see the document as a reader would: an omitted field fails
// contains, whereas a null one would pass it.
nlohmann::json parsed(const BridgeJSONValue& value) {
    const Bytes bytes = BridgeJSON::encode(value);
    return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
}

// The state of one computer and its relay: me is this computer, bo a possible fellow member,
// stranger a device in no group. Tests fill the fields first and call sources() after, since later
// changes do not reach sources already made.
struct World {
    DeviceIdentity me;
    DeviceIdentity bo;
    DeviceIdentity stranger;
    std::vector<SecretGroup> groups;
    std::map<std::string, std::vector<AccessRequest>> waiting;  // by group id
    std::set<std::string> failing;
    // Shared and atomic because the check calls fetch from a worker that may run while the test
    // reads the counter, or after World is gone.
    std::shared_ptr<std::atomic<int>> fetches = std::make_shared<std::atomic<int>>(0);

    InboundSources sources() const {
        InboundSources s;
        const std::string mine = me.publicKey().keyID();
        s.ownKeyId = [mine] { return mine; };
        // Each init-capture copies its member, so the lambda holds no pointer to World and stays
        // usable in a worker that outlives it.
        s.groups = [groups = groups] { return groups; };
        s.fetch = [waiting = waiting, failing = failing, fetches = fetches](const SecretGroup& g, const std::string&) {
            // Counted before the failure, so a group that throws still counts as asked.
            ++*fetches;
            if (failing.contains(g.id)) throw std::runtime_error("relay down");
            const auto found = waiting.find(g.id);
            return found == waiting.end() ? std::vector<AccessRequest>{} : found->second;
        };
        return s;
    }
};

TEST(AssistStatusInboundCheck, MemberGroupsFailuresAndTheirNotes) {
    World world;
    const std::string bo = world.bo.publicKey().keyID();
    const BridgeDate now = at(base);

    // Not a member anywhere: checked, no note, and the relay is not asked.
    world.groups = {group("g-other", {bo})};
    InboundCheck check = inboundRequests(now, world.sources());
    EXPECT_TRUE(check.checked);
    EXPECT_FALSE(check.note);
    EXPECT_TRUE(check.rows.empty());
    EXPECT_EQ(*world.fetches, 0);

    struct Case {
        std::vector<std::string> groups;
        std::set<std::string> failing;
        bool checked;
        std::optional<std::string> note;
        std::size_t rows;
    };
    // One silent group is enough to make checked false, yet rows from groups that answered are
    // kept: in the last case g1 fails and g2 still gives its one row. The noun follows the total,
    // not the failures, hence 1 of 1 group but 1 of 2 groups.
    const std::vector<Case> cases = {
        {{"g1"}, {}, true, std::nullopt, 1},
        {{"g1"}, {"g1"}, false, "1 of 1 group did not answer, so an empty list here means unknown, not none.", 0},
        {{"g1", "g2"}, {"g1", "g2"}, false, "2 of 2 groups did not answer, so an empty list here means unknown, not none.", 0},
        {{"g1", "g2"}, {"g1"}, false, "1 of 2 groups did not answer, so an empty list here means unknown, not none.", 1},
    };
    for (const auto& c : cases) {
        World w;
        for (const auto& id : c.groups) {
            w.groups.push_back(group(id, {w.me.publicKey().keyID(), w.bo.publicKey().keyID()}));
            w.waiting[id] = {request(w.bo, id, "req-" + id, now - 3600s)};
        }
        // Must be set before sources() copies it.
        w.failing = c.failing;
        const InboundCheck result = inboundRequests(now, w.sources());
        EXPECT_EQ(result.checked, c.checked) << c.groups.size();
        EXPECT_EQ(result.note, c.note);
        EXPECT_EQ(result.rows.size(), c.rows);
    }
}

TEST(AssistStatusInboundCheck, OnlyAuthenticRequestsOfTheGroupNewestFirst) {
    World world;
    const std::string me = world.me.publicKey().keyID();
    const std::string bo = world.bo.publicKey().keyID();
    const BridgeDate now = at(base);
    world.groups = {group("g1", {me, bo}), group("g2", {me, bo})};

    // Signed properly at first; the changed reason and key no longer fit the signature, so the
    // request is dropped without turning checked false.
    AccessRequest forged = request(world.bo, "g1", "forged", now - 60s);
    forged.reason = "changed after signing";
    forged.sshPublicKey = keyLine(8);
    // The stranger's request is validly signed, but its device is no party of g1, so it must not
    // be listed. The entries are out of time order, so the sorted result cannot come from the
    // order of arrival.
    world.waiting["g1"] = {
        request(world.bo, "g1", "old", now - 49h),
        forged,
        request(world.stranger, "g1", "stranger", now - 30s),
        request(world.bo, "g1", "tie-a", now - 47h),
    };
    world.waiting["g2"] = {request(world.bo, "g2", "tie-b", now - 47h), request(world.bo, "g2", "new", now - 10s)};

    const InboundCheck check = inboundRequests(now, world.sources());
    ASSERT_TRUE(check.checked);
    std::vector<std::string> ids;
    for (const auto& row : check.rows) ids.push_back(row.requestId);
    // By age: 10 seconds, 47 hours twice, 49 hours. The two equal ones come as tie-a, tie-b, which
    // is both the order of their groups and of their ids.
    EXPECT_EQ(ids, (std::vector<std::string>{"access-v2-new", "access-v2-tie-a", "access-v2-tie-b", "access-v2-old"}));

    const auto& tie = check.rows[1];
    EXPECT_TRUE(tie.awaitingResponse);
    // Created 47 hours ago, with a window of 48 hours to respond, leaves one hour.
    EXPECT_EQ(tie.respondBy, now + 1h);
    EXPECT_EQ(tie.groupDisplayName, "Group g1");
    EXPECT_EQ(tie.project, "g1-project");
    EXPECT_FALSE(check.rows[3].awaitingResponse) << "49 hours old: listed, no longer awaiting";

    // Reading consumes nothing: a second run lists the same.
    EXPECT_EQ(inboundRequests(now, world.sources()).rows, check.rows);
}

TEST(AssistStatusInboundCheck, IdentityAndRegistryFailuresHaveTheirOwnNotes) {
    // groups and fetch stay unset: the check has to stop at the failed key lookup, and the
    // exception's own text does not reach the note.
    InboundSources noIdentity;
    noIdentity.ownKeyId = []() -> std::string { throw std::runtime_error("no key"); };
    EXPECT_EQ(inboundRequests(at(base), noIdentity).note, "This computer has no device identity yet, so nothing can be addressed to it.");

    InboundSources noRegistry;
    noRegistry.ownKeyId = [] { return std::string("devkey_x"); };
    noRegistry.groups = []() -> std::vector<SecretGroup> { throw std::runtime_error("unreadable"); };
    const InboundCheck check = inboundRequests(at(base), noRegistry);
    EXPECT_FALSE(check.checked);
    EXPECT_EQ(check.note, "The local group registry could not be read.");
}

TEST(AssistStatusInboundCheck, ASlowRelayEndsTheWaitAndTheLateWorkerWritesOnlyItsOwnHolder) {
    World world;
    const std::string me = world.me.publicKey().keyID();
    world.groups = {group("fast", {me}), group("slow", {me})};
    world.waiting["fast"] = {request(world.me, "fast", "r1", at(base))};
    // Owned jointly with the fetch lambda, which may set it after the check has returned.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    InboundSources sources = world.sources();
    // The capture copies the old fetch before the assignment replaces it, so the wrapper calls the
    // original and not itself.
    sources.fetch = [inner = sources.fetch, finished](const SecretGroup& g, const std::string& key) {
        if (g.id == "slow") std::this_thread::sleep_for(600ms);
        auto rows = inner(g, key);
        if (g.id == "slow") *finished = true;
        return rows;
    };

    const auto started = std::chrono::steady_clock::now();
    const InboundCheck check = inboundRequests(at(base), std::move(sources), 300ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    // The slow fetch alone takes 600 ms, so returning below 550 shows the caller left it behind;
    // above the 300 ms bound there are 250 ms to spare for thread scheduling.
    EXPECT_LT(waited, 550ms);
    EXPECT_TRUE(check.rows.empty()) << "even the group that answered in time is not listed";
    EXPECT_FALSE(check.checked);
    // 300 ms cut to whole seconds gives 0.
    EXPECT_EQ(check.note, "The relay did not answer within 0s.");

    // The worker finishes after the caller has gone and writes into the holder it still owns.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!*finished && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(*finished);
    // finished is set just before fetch returns, so the worker still has its result to store; the
    // pause lets that write happen while the test is running.
    std::this_thread::sleep_for(50ms);
}

TEST(AssistStatusInboundCheck, AStalledRegistryIsAbandonedAtTheBound) {
    InboundSources stalled;
    stalled.ownKeyId = [] { return std::string("devkey_x"); };
    // The bound covers the registry read too, not just the relay. The lambdas capture nothing, so
    // the worker can sleep on after stalled is gone.
    stalled.groups = [] {
        std::this_thread::sleep_for(60s);
        return std::vector<SecretGroup>{};
    };
    // Not waited on for the full minute: the message names the bound in whole seconds.
    EXPECT_EQ(inboundRequests(at(base), stalled, 1000ms).note, "The relay did not answer within 1s.");
}

// Joins the two halves of the lane: gather reads the stores in the folder as of now, and receipt
// turns what it found into the document. Tests write through their own store objects on the same
// folder, so only the files connect them.
class AssistStatusDocument : public ::testing::Test {
protected:
    TemporaryFolder folder{"vt-assist-status"};
    std::filesystem::path store = folder.path() / "Vidaze" / "v1";
    BridgeDate now = at(base);

    // A known key and no groups give a finished check with no rows. fetch is left unset because
    // there is no group to ask about.
    static InboundSources checkedNothing() {
        InboundSources s;
        s.ownKeyId = [] { return std::string("devkey_x"); };
        s.groups = [] { return std::vector<SecretGroup>{}; };
        return s;
    }
};

TEST_F(AssistStatusDocument, AFreshHomeListsNothingAndSaysWhyEmptyIsUnknown) {
    const nlohmann::json document = parsed(receipt(gather(now, store, checkedNothing())));
    EXPECT_EQ(document["status"], "ok");
    for (const char* list : {"localInboundGrants", "outboundGrants", "rendezvousCollisions", "pendingOutboundRequests",
                             "inviteAccessRequests", "pendingInboundRequests"}) {
        EXPECT_TRUE(document[list].is_array() && document[list].empty()) << list;
    }
    EXPECT_FALSE(document["outboundGrantRecordPresent"]);
    EXPECT_FALSE(document["pendingOutboundRequestRecordPresent"]);
    EXPECT_TRUE(document["inboundRequestsChecked"]);
    EXPECT_FALSE(document.contains("inboundRequestNote")) << "omitted, never null";
    EXPECT_EQ(document["note"], std::string(baseNote) + std::string(noOutboundRecordNote));

    // An unchecked relay adds its own sentence at the end, and its note.
    Inputs inputs = gather(now, store, checkedNothing());
    // Replaces only the relay result; the store part of inputs stays as gathered, so the new
    // sentences in the document come from this field.
    inputs.inbound = InboundCheck{{}, false, "The relay did not answer within 8s."};
    const nlohmann::json unchecked = parsed(receipt(inputs));
    EXPECT_EQ(unchecked["inboundRequestNote"], "The relay did not answer within 8s.");
    EXPECT_TRUE(unchecked["note"].get<std::string>().ends_with(relayUncheckedNote));
}

TEST_F(AssistStatusDocument, GrantsOfBothSides) {
    // Inbound: g1 and g10, only g10's operator key installed. A substring test of "...=g1" would
    // read g1 as installed too.
    AssistGrantStore inbound(store);
    for (const auto& [id, expiry] : std::vector<std::pair<std::string, BridgeDate>>{{"g1", now}, {"g10", now + 1s}}) {
        StoredAssistGrant grant;
        grant.requestId = id;
        grant.requesterName = "Bo";
        grant.expiresAt = expiry;
        grant.host = "connector.example";
        grant.port = 40022;
        grant.user = "ana";
        grant.createdAt = now - 1h;
        inbound.upsert(grant);
    }
    AssistProvisioner(store).installAuthorizedKey(keyLine(), "g10");

    // Outbound: one expired record whose stored lifecycle still says active, with a retained
    // tunnel key; one live without lifecycle.
    OutboundAssistStore outbound(store, [this] { return now - 10h; });
    OutboundAssistGrant expired;
    expired.requestId = "o1";
    expired.groupDisplayName = "Family";
    expired.responderDisplayName = "Ana";
    expired.expiresAt = now - 1s;
    expired.sshHost = "connector.example";
    expired.sshPort = 40022;
    expired.sshUser = "vt";
    expired.tunnelPublicKey = keyLine(3);
    expired.localUser = "ana";
    expired.createdAt = now - 2h;
    AccessLifecycleEvidence lifecycle;
    lifecycle.targetDeviceId = "devkey_ana";
    lifecycle.locallyRecorded = true;
    lifecycle.grantActive = true;
    expired.lifecycle = lifecycle;
    outbound.upsert(expired);
    OutboundAssistGrant live = expired;
    live.requestId = "o2";
    live.expiresAt = now + 1h;
    live.lifecycle.reset();
    live.tunnelPublicKey.reset();
    outbound.upsert(live);

    const nlohmann::json document = parsed(receipt(gather(now, store, checkedNothing())));
    const auto& grants = document["localInboundGrants"];
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0]["requestId"], "g1");
    EXPECT_FALSE(grants[0]["active"]) << "expiresAt equal to now";
    EXPECT_FALSE(grants[0]["operatorKeyInstalled"]);
    EXPECT_TRUE(grants[1]["active"]);
    EXPECT_TRUE(grants[1]["operatorKeyInstalled"]);

    const auto& held = document["outboundGrants"];
    ASSERT_EQ(held.size(), 2u);
    EXPECT_FALSE(held[0]["active"]);
    // The stored lifecycle says true; the document goes by the expiry instead, so a stale value
    // does not come through.
    EXPECT_FALSE(held[0]["lifecycle"]["grantActive"]);
    EXPECT_TRUE(held[0]["tunnelPublicKeyRetained"]);
    EXPECT_FALSE(held[1].contains("lifecycle"));
    EXPECT_FALSE(held[1]["tunnelPublicKeyRetained"]);
    // Twenty Base64 characters cover 15 bytes of the key. As the bytes are all equal, their
    // encoding repeats every four characters, so the sample matches whatever offset the key has
    // inside the longer encoded line.
    EXPECT_EQ(document.dump().find(Base64::encode(ByteView(Bytes(32, 3))).substr(0, 20)), std::string::npos)
        << "the tunnel key text is never printed";
    EXPECT_TRUE(document["outboundGrantRecordPresent"]);
    // Exactly the base note: an outbound record exists and the relay was checked, so neither extra
    // sentence is added.
    EXPECT_EQ(document["note"], std::string(baseNote));
}

TEST_F(AssistStatusDocument, PendingRequestsArePrunedThenListedWithTheirWindows) {
    const DeviceIdentity me;
    const DeviceIdentity ana;
    // With its clock 200 hours back this store regards neither request as old and prunes neither.
    // The later count of one can thus only come from gather, which works at now.
    OutboundAccessRequestStore requests(store, [this] { return now - 200h; });
    for (const auto& [id, age] : std::vector<std::pair<std::string, std::chrono::hours>>{{"fifty", 50h}, {"ninety-six", 96h}}) {
        PendingOutboundAccessRequest pending;
        pending.request = request(me, "grp", id, now - age);
        pending.groupDisplayName = "Family";
        pending.project = "billing";
        pending.responderDisplayName = "Ana";
        pending.responderDeviceKeyId = ana.publicKey().keyID();
        pending.submittedAt = now - age + 1s;
        requests.upsert(pending);
    }
    const nlohmann::json document = parsed(receipt(gather(now, store, checkedNothing())));
    const auto& rows = document["pendingOutboundRequests"];
    ASSERT_EQ(rows.size(), 1u) << "96 hours or more: pruned from the store";
    EXPECT_EQ(requests.requests().size(), 1u);
    EXPECT_FALSE(rows[0]["awaitingResponse"]);
    // Both ends count from creation 50 hours ago: 48 hours on is now - 2h, 96 hours on is now +
    // 46h. So the answer is overdue but can still be collected.
    EXPECT_EQ(rows[0]["respondBy"], BridgeJSON::formatDate(now - 2h));
    EXPECT_EQ(rows[0]["collectUntil"], BridgeJSON::formatDate(now + 46h));
    // The test sets no lifecycle on the request; these values are derived from the pending record,
    // with relaySubmittedAt taken from submittedAt, one second after creation.
    const auto& lifecycle = rows[0]["lifecycle"];
    EXPECT_EQ(lifecycle["targetDeviceId"], ana.publicKey().keyID());
    EXPECT_TRUE(lifecycle["locallyRecorded"]);
    EXPECT_FALSE(lifecycle["grantActive"]);
    EXPECT_EQ(lifecycle["relaySubmittedAt"], BridgeJSON::formatDate(now - 50h + 1s));
    EXPECT_FALSE(lifecycle.contains("peerFetchedAt"));
    EXPECT_TRUE(document["pendingOutboundRequestRecordPresent"]);
}

}  // namespace
}  // namespace vantle
