// The running app's collection of the replies to its own peer secret-entry requests: the key
// source it hands the collector, the lines it announces, and the runs that end before any work.

#include "Vantle/RelayInbox/PeerSecretReplyPoll.h"
#include "support/FileContents.h"
#include "support/DeskHostDouble.h"
#include "support/RelayMailboxDouble.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace vantle {
namespace {

// Checks the parts of PeerSecretReplyPoll around a collection: the keys it retains from the
// groups, the line for each event, and the conditions a pass must meet before it collects. The
// tests of those conditions count calls to the ports. An identity load means the pass got beyond
// the file and admin checks; a group read means it also found an open request. The background port
// runs its job on the spot, so a pass is over when poll() returns.
TEST(PeerSecretReplyPollTest, TheKeySourceAnswersOnlyAKeyThatHashesToItsDevicesId) {
    const DeviceIdentity bob, carol, mallory;
    const std::string bobId = bob.publicKey().keyID();
    const std::string carolId = carol.publicKey().keyID();
    SecretGroup first;
    // Three devices, one usable: Bob's key hashes to his id, Carol's id carries another key, and
    // the last has no key. Bob's device comes again in the second group, and the two entries still
    // make one key.
    first.parties = {Party{.id = "p-bob",
                           .displayName = "Bob",
                           .devices = {DeviceKeyReference{.id = bobId, .publicKey = bob.publicKey()},
                                       // Carol's entry holding another device's key: answers nothing.
                                       DeviceKeyReference{.id = carolId, .publicKey = mallory.publicKey()},
                                       DeviceKeyReference{.id = "devkey_without_key"}}}};
    SecretGroup second;
    second.parties = {
        Party{.id = "p-bob", .displayName = "Bob", .devices = {DeviceKeyReference{.id = bobId, .publicKey = bob.publicKey()}}}};

    const auto keys = PeerSecretReplyPoll::retainedKeys({first, second});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.at(bobId), bob.publicKey());
    EXPECT_FALSE(keys.contains(carolId));
    EXPECT_TRUE(PeerSecretReplyPoll::retainedKeys({}).empty());
}

// An empty line means that the event is not announced. Request ids are cut to 12 characters, so
// "pse-0123456789abcdef" shows as "pse-01234567…"; the shorter "pse-short" stays whole and gets
// the ellipsis too.
TEST(PeerSecretReplyPollTest, EachEventHasItsLineAndAnIgnoredReplyNone) {
    using Event = PeerSecretEntryCollectionEvent;
    struct Row {
        Event event;
        std::optional<std::string> line;
    };
    const std::vector<Row> rows{
        {Event{Event::Placed{"pse-0123456789abcdef", "tx-1", std::nullopt}},
         "Placed a peer-entered secret in production (request pse-01234567\u2026)"},
        {Event{Event::Declined{"pse-short"}}, "A peer declined a secret request (request pse-short\u2026)"},
        {Event{Event::Failed{"pse-0123456789abcdef", "The production tool refused the value"}},
         "A peer-entered secret could not be placed: The production tool refused the value"},
        {Event{Event::Ignored{std::nullopt, "no pending entry", true}}, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(PeerSecretReplyPoll::line(row.event), row.line);
}

// Three passes: without outbound.json nothing is loaded, with it a member still loads nothing, and
// an admin loads the identity once. That load throws, and the pass must end quietly all the same.
TEST(PeerSecretReplyPollTest, AMemberOrADeviceThatNeverAskedDoesNoWork) {
    testing::TemporaryFolder folder("vantle-replies", "/tmp");
    testing::RecordingDeskHost host;
    int identityLoads = 0;
    PeerSecretReplyPoll::Ports ports;
    ports.store.emplace(folder.path() / "requests");
    // Counts before it throws, so a load that fails is counted too.
    ports.identity = [&]() -> std::shared_ptr<const DeviceIdentity> {
        ++identityLoads;
        throw std::runtime_error("no identity in this test");
    };
    ports.groups = [] { return std::vector<SecretGroup>{}; };
    ports.placer = [](const std::string&) { return std::shared_ptr<const PeerSecretEntryPlacing>(); };
    ports.relay = std::make_shared<const testing::RelayMailboxDouble>();
    ports.background = [](std::function<void()> job) { job(); };
    auto poll = std::make_shared<PeerSecretReplyPoll>(static_cast<KeyDeskHost&>(host), ports);
    // Completion is expected on each path, including the passes that stop early and the one whose
    // identity throws, so that a caller waiting for it is not left hanging.
    auto run = [&](bool admin) {
        bool done = false;
        poll->poll(admin, "operator@example.com", [&] { done = true; });
        EXPECT_TRUE(done);
    };
    run(true);
    EXPECT_EQ(identityLoads, 0) << "no outbound file: nothing is loaded";
    std::filesystem::create_directories(folder.path() / "requests");
    // An empty list is enough: the presence of the file is what lets an admin's pass go on to the
    // identity.
    std::ofstream(folder.path() / "requests" / "outbound.json") << "[]";
    run(false);
    EXPECT_EQ(identityLoads, 0) << "a member collects nothing";
    run(true);
    EXPECT_EQ(identityLoads, 1);
    EXPECT_TRUE(host.announced.empty());
}

// A collection needs an open state and an age under 96 h. Four requests one hour old fail by state
// alone. pse-old is awaiting but exactly 96 h old, so it is out; pse-placing is one second younger
// and is in, which also shows that placing counts as open.
TEST(PeerSecretReplyPollTest, OnlyAnOpenRequestInsideItsNinetySixHoursStartsACollection) {
    testing::TemporaryFolder folder("vantle-replies", "/tmp");
    testing::RecordingDeskHost host;
    const DeviceIdentity self;
    const OutboundPeerSecretEntryStore store(folder.path() / "requests");
    // Ages are set from the host's clock and not the real one, so the edge at 96 h is exact to the
    // second.
    const BridgeDate now = host.clock;
    // The requester is the identity the ports load, so apart from their ids the entries differ
    // just in state and age.
    const auto entry = [&](std::string id, PendingPeerSecretEntry::State state, BridgeDate createdAt) {
        PendingPeerSecretEntry pending;
        pending.request.id = std::move(id);
        pending.request.groupId = "grp_payments";
        pending.request.requesterPublicKey = self.publicKey();
        pending.request.nonce = Bytes(32, 1);
        pending.request.createdAt = createdAt;
        pending.state = state;
        store.upsert(pending);
    };
    using State = PendingPeerSecretEntry::State;
    entry("pse-placed", State::placed, now - std::chrono::hours(1));
    entry("pse-declined", State::declined, now - std::chrono::hours(1));
    entry("pse-failed", State::failed, now - std::chrono::hours(1));
    entry("pse-expired", State::expired, now - std::chrono::hours(1));
    entry("pse-old", State::awaiting, now - std::chrono::hours(96));

    int groupReads = 0;
    PeerSecretReplyPoll::Ports ports;
    ports.store.emplace(store.directory());
    ports.identity = [&] { return std::make_shared<const DeviceIdentity>(self.clone()); };
    // Returns no groups, so a collection that starts has none to work on; the count is the sign
    // that it began.
    ports.groups = [&] {
        ++groupReads;
        return std::vector<SecretGroup>{};
    };
    ports.placer = [](const std::string&) { return std::shared_ptr<const PeerSecretEntryPlacing>(); };
    ports.relay = std::make_shared<const testing::RelayMailboxDouble>();
    ports.background = [](std::function<void()> job) { job(); };
    auto poll = std::make_shared<PeerSecretReplyPoll>(static_cast<KeyDeskHost&>(host), ports);
    const auto run = [&] {
        bool done = false;
        poll->poll(true, "operator@example.com", [&] { done = true; });
        EXPECT_TRUE(done);
    };
    run();
    EXPECT_EQ(groupReads, 0) << "every request ended or older than 96 h: no collection";
    entry("pse-placing", State::placing, now - std::chrono::hours(96) + std::chrono::seconds(1));
    run();
    EXPECT_EQ(groupReads, 1);
}

// An admin's app runs this poll about every 2 s for as long as it runs: a file found with nothing
// open is not read again until a write has replaced it, whatever the write kept the same.
TEST(PeerSecretReplyPollTest, AFileFoundWithNothingOpenIsNotReadAgainUntilItIsReplaced) {
    testing::TemporaryFolder folder("vantle-replies", "/tmp");
    testing::RecordingDeskHost host;
    const DeviceIdentity self;
    const OutboundPeerSecretEntryStore store(folder.path() / "requests");
    const BridgeDate now = host.clock;
    // The age is fixed at one hour, so the state alone decides whether a request is open.
    const auto entry = [&](std::string id, PendingPeerSecretEntry::State state) {
        PendingPeerSecretEntry pending;
        pending.request.id = std::move(id);
        pending.request.groupId = "grp_payments";
        pending.request.requesterPublicKey = self.publicKey();
        pending.request.nonce = Bytes(32, 1);
        pending.request.createdAt = now - std::chrono::hours(1);
        pending.state = state;
        store.upsert(pending);
    };
    using State = PendingPeerSecretEntry::State;
    entry("pse-placed", State::placed);

    // reads counts identity loads as the sign that a pass went on to the entries; groupReads
    // counts passes that found something open.
    int reads = 0;
    int groupReads = 0;
    PeerSecretReplyPoll::Ports ports;
    ports.store.emplace(store.directory());
    // The identity is loaded just before the entries are read.
    ports.identity = [&] {
        ++reads;
        return std::make_shared<const DeviceIdentity>(self.clone());
    };
    ports.groups = [&] {
        ++groupReads;
        return std::vector<SecretGroup>{};
    };
    ports.placer = [](const std::string&) { return std::shared_ptr<const PeerSecretEntryPlacing>(); };
    ports.relay = std::make_shared<const testing::RelayMailboxDouble>();
    ports.background = [](std::function<void()> job) { job(); };
    // One poll object serves every pass below, since the test is about what it remembers from one
    // pass to the next.
    auto poll = std::make_shared<PeerSecretReplyPoll>(static_cast<KeyDeskHost&>(host), ports);
    const auto run = [&] {
        bool done = false;
        poll->poll(true, "operator@example.com", [&] { done = true; });
        EXPECT_TRUE(done);
    };
    const std::filesystem::path file = store.directory() / "outbound.json";
    const auto bytes = [&] { return testing::readText(file); };

    run();
    run();
    run();
    EXPECT_EQ(reads, 1) << "an unchanged file with nothing open was read again";
    // The same bytes written anew are another file.
    const std::string same = bytes();
    // Writes back the entry already stored. Size and content stay equal, yet the count must rise
    // from 1 to 2, and by just one over the two passes that follow.
    store.upsert(store.entries().front());
    // Holds the premise: with different bytes, the next count would say nothing about equal
    // content.
    ASSERT_EQ(bytes(), same);
    run();
    run();
    EXPECT_EQ(reads, 2);
    // Both reads found just pse-placed, which is settled, so no collection began.
    EXPECT_EQ(groupReads, 0);
    // A new open request is seen on the next run, and read on every run while it is open.
    entry("pse-awaiting", State::awaiting);
    run();
    run();
    // Two reads from before plus one for each of these passes: while a request is open, an
    // unchanged file is still read.
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(groupReads, 2);
    // A file that went away and came back is read again.
    std::filesystem::remove(file);
    run();
    entry("pse-placed", State::placed);
    std::filesystem::remove(file);
    entry("pse-declined", State::declined);
    run();
    EXPECT_EQ(reads, 5);
}

}  // namespace
}  // namespace vantle
