// Collection passes against the stand-in relay over the app's HTTPS transport, with the peer's
// device played by the test: it seals and posts replies as the peer's app does. Production is
// a counting placer, the stand-in tool, or a client whose receipts the test chooses.

#include "Vantle/DeviceRequests/PeerSecretEntryCollector.h"
#include "Vantle/DeviceRequests/TollhousePeerSecretEntryPlacer.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Production/TollhouseClientError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <chrono>
#include <future>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = PendingPeerSecretEntry::State;
using Event = PeerSecretEntryCollectionEvent;
using Outcome = PeerSecretEntryOutcome;

// Sealed into the replies and later searched for in what production received. It must not occur in
// other arguments or texts of these tests, or the search for it would prove nothing.
const std::string value = "correct-horse-battery";

// Counts placements; optionally slow, or failing with a sentence.
class CountingPlacer final : public PeerSecretEntryPlacing {
public:
    // The interface declares place as const, so the counters are mutable. They are atomic as well,
    // because two passes may share one placer from different threads.
    Placement place(const PeerSecretEntryRequest&, const SecretBytes& placed, const PeerSecretEntryDecision&) const override {
        // Counted before the wait and before a possible failure, so a placement that throws still
        // shows as one call to production.
        ++calls;
        lastValueMatched = exposedText(placed) == value;
        std::this_thread::sleep_for(delay);
        if (failure) throw TollhouseClientError::failed(*failure);
        return {"txn-1", "0123456789ab"};
    }
    mutable std::atomic<int> calls = 0;
    mutable std::atomic<bool> lastValueMatched = false;
    // Like the failure sentence, this is plain data and not atomic: set it before a pass starts,
    // not while one runs.
    std::chrono::milliseconds delay{0};
    std::optional<std::string> failure;
};

// A production client whose intake answers the receipt the test sets.
class ReceiptClient final : public TollhouseClient {
public:
    // The runner gets a path that does not exist. It is not needed, because the overridden intake
    // returns the stored receipt without starting a process.
    explicit ReceiptClient(IntakeReceipt receipt)
        : TollhouseClient(TollhouseRunner("/nonexistent", "/tmp", "tester")), receipt_(std::move(receipt)) {}
    IntakeReceipt intake(const std::string&, const std::map<std::string, SecretBytes>&, const std::string&, const std::string&,
                         const std::optional<std::string>&) const override {
        return receipt_;
    }

private:
    IntakeReceipt receipt_;
};

// The test plays both sides: me_ is the requester whose store and mailbox are collected, peer_ the
// device that was asked, stranger_ a device that no recorded entry targets. Collectors and stores
// are built anew on each call, so passes share the file, the relay and whatever placer they are
// given.
class Collector : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        // Skipping in SetUp also keeps the test body from running, so the bodies may use relay_
        // without checking that it holds a relay.
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        relayFolder_.emplace("vantle-pse-relay", "/tmp");
        relay_.emplace(relayFolder_->path());
#endif
    }
    // Stops the relay while its folder still exists. After a skipped SetUp the optional is empty
    // and reset does nothing.
    void TearDown() override { relay_.reset(); }

    HTTPRelayMailbox client() const { return HTTPRelayMailbox(relay_->baseURL()); }
    OutboundPeerSecretEntryStore store() const { return OutboundPeerSecretEntryStore(home_.path() / "PeerSecretEntry/v1"); }
    // The clock handed over here runs in real time, while the moment passed to collect decides
    // deadlines. A test can therefore run a pass as of a deadline two days ahead without touching
    // the clock.
    PeerSecretEntryCollector collector(std::shared_ptr<const PeerSecretEntryPlacing> placer) const {
        return PeerSecretEntryCollector(store(), std::make_shared<const HTTPRelayMailbox>(client()), me_, std::move(placer),
                                        [] { return now(); });
    }
    // Cut to whole seconds, so that a moment compares equal with the same moment read back from
    // the store, as the test of the claim time needs.
    static BridgeDate now() { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); }

    // A recorded awaiting request to the peer's device.
    PendingPeerSecretEntry record(std::string uuid, std::optional<std::string> expectedKeyId = std::nullopt,
                                  std::string fieldKey = "API_TOKEN", std::optional<BridgeDate> createdAt = std::nullopt) {
        PeerSecretEntryCeremony::RequestFields f;
        f.groupId = "grp_payments";
        f.project = "payments";
        f.fieldId = "host:payments:" + fieldKey;
        f.fieldKey = fieldKey;
        f.expectedKeyId = std::move(expectedKeyId);
        f.requesterDisplayName = "Sam";
        f.requesterLabel = "Local AI agent";
        f.reason = "e2e";
        f.id = "pse-" + uuid;
        f.createdAt = createdAt.value_or(now());
        PendingPeerSecretEntry entry;
        entry.request = PeerSecretEntryCeremony::buildRequest(f, *me_);
        entry.groupDisplayName = "Payments";
        entry.responderDisplayName = "Bob";
        // Ties the entry to peer_: a reply signed by another device is not matched to it, even if
        // it answers this very request.
        entry.responderDeviceKeyId = peer_.publicKey().keyID();
        entry.submittedAt = now();
        // Stored by id, so a test that records twice needs two uuids; the same one would replace
        // the first row.
        store().upsert(entry);
        return entry;
    }
    // The peer answers as its app does.
    void answer(const PeerSecretEntryRequest& request, Outcome outcome, const DeviceIdentity& signer) const {
        // The value goes into the call whatever the outcome. The signer is a parameter so that a
        // test can let the wrong device answer. The message id comes from the request id, which
        // keeps replies to different requests apart on the relay.
        const PeerSecretEntrySealedPayload payload = PeerSecretEntryCeremony::makeReply(request, outcome, value, signer, "Bob", now());
        (void)client().post(PeerSecretEntryCeremony::sealReply(payload, signer, request, "msg-" + request.id));
    }
    // Counts all envelopes addressed to this device in the group, other channels' included.
    // Listing does not take them off the relay, so a test can count between passes.
    std::size_t waiting() const { return client().list(GroupId("grp_payments"), DeviceKeyId(me_->publicKey().keyID())).size(); }

    // Knows peer_ and no other device, so a reply from stranger_ has no key to verify with. The
    // returned function keeps a pointer to the fixture and must not outlive it.
    PeerSecretEntryCollector::KeyLookup knowsPeer() const {
        return [this](const std::string& id) -> std::optional<DevicePublicKey> {
            if (id == peer_.publicKey().keyID()) return peer_.publicKey();
            return std::nullopt;
        };
    }
    static std::optional<DevicePublicKey> knowsNobody(const std::string&) { return std::nullopt; }

    std::optional<testing::TemporaryFolder> relayFolder_;
    std::optional<testing::TrustedRelayStandIn> relay_;
    testing::TemporaryFolder home_{"vt-pse-collector"};
    std::shared_ptr<const DeviceIdentity> me_ = std::make_shared<const DeviceIdentity>();
    DeviceIdentity peer_;
    DeviceIdentity stranger_;
};

TEST_F(Collector, NothingLiveMeansNoEventsAndNoRelayCall) {
    auto placer = std::make_shared<CountingPlacer>();
    EXPECT_TRUE(collector(placer).collect(knowsPeer(), now()).empty()) << "empty store";
    PendingPeerSecretEntry done = record("11111111-1111-4111-8111-111111111111");
    done.state = State::declined;
    store().upsert(done);
    (void)record("22222222-2222-4222-8222-222222222222");
    // The second request was created no later than this now(), so 172800 s more puts it at or past
    // its deadline. The first is already declined, which leaves no candidate.
    EXPECT_TRUE(collector(placer).collect(knowsPeer(), now() + 172800s).empty()) << "final or past the deadline";
    // Covers both passes: with nothing to collect, the relay is not even asked for a list.
    EXPECT_TRUE(relay_->standIn().requestLines().empty());
    // The pass itself wrote the expiry; no separate call to expireOverdue was made.
    EXPECT_EQ(store().entry("pse-22222222-2222-4222-8222-222222222222")->state, State::expired);
}

TEST_F(Collector, AnEnteredReplyIsPlacedOnceRecordedAndAcknowledged) {
    const PendingPeerSecretEntry entry = record("11111111-1111-4111-8111-111111111111");
    answer(entry.request, Outcome::entered, peer_);
    // Another channel's envelope in the same group is left alone.
    (void)client().post(RelayEnvelope::make("grp_payments", "msg-other", peer_.publicKey().keyID(), me_->publicKey().keyID(), "auth-req",
                                            "e30=", "-", 600));
    auto placer = std::make_shared<CountingPlacer>();

    // Without the sender's key the reply waits on the relay.
    EXPECT_EQ(collector(placer).collect(knowsNobody, now()),
              (std::vector<Event>{{Event::Ignored{std::nullopt, "no retained public key for " + peer_.publicKey().keyID(), false}}}));
    // Both the reply and the other channel's envelope are still there. The false at the end of the
    // Ignored event marks a reply left on the relay; where the tests expect true, the reply has
    // been removed.
    EXPECT_EQ(waiting(), 2u);

    // Kept in a variable because the claim time checked below must equal the moment given to
    // collect.
    const BridgeDate at = now();
    EXPECT_EQ(collector(placer).collect(knowsPeer(), at), (std::vector<Event>{{Event::Placed{entry.request.id, "txn-1", "0123456789ab"}}}));
    EXPECT_EQ(placer->calls, 1);
    EXPECT_TRUE(placer->lastValueMatched);
    const PendingPeerSecretEntry placed = *store().entry(entry.request.id);
    EXPECT_EQ(placed.state, State::placed);
    EXPECT_EQ(placed.placingStartedAt, at);
    EXPECT_EQ(placed.entrantKeyId, peer_.publicKey().keyID());
    EXPECT_EQ(placed.message, "Placed in payments production by Bob");
    EXPECT_EQ(placed.transactionId, "txn-1");
    EXPECT_EQ(waiting(), 1u) << "the reply is acknowledged, the other channel's envelope stays";
    // The entry is placed and so no longer a candidate. The other channel's envelope, though still
    // waiting, causes no event.
    EXPECT_TRUE(collector(placer).collect(knowsPeer(), now()).empty());
    EXPECT_EQ(placer->calls, 1);
}

// The candidates are the open entries inside their 48 h: a claimed entry one second before its
// deadline still holds its reply; at the deadline it is no candidate, and its reply verifies
// against no other request of that peer and goes.
TEST_F(Collector, AnEntryLeavesTheCandidatesAtItsDeadlineEvenWhileClaimed) {
    const PendingPeerSecretEntry entry = record("11111111-1111-4111-8111-111111111111");
    answer(entry.request, Outcome::entered, peer_);
    // A later request to the same peer keeps the pass going past the first one's deadline.
    const PendingPeerSecretEntry later =
        record("22222222-2222-4222-8222-222222222222", std::nullopt, "API_TOKEN", entry.request.createdAt + 60s);
    // Claims the entry by hand, as another collector would, and leaves the claim without an
    // outcome.
    ASSERT_TRUE(store().transition(entry.request.id, State::awaiting, [](PendingPeerSecretEntry e) {
        e.state = State::placing;
        e.placingStartedAt = now();
        return e;
    }));
    auto placer = std::make_shared<CountingPlacer>();
    const BridgeDate deadline = entry.request.createdAt + 172800s;
    // The entry is still a candidate and the reply verifies, but the claim expects awaiting and
    // finds placing. The reply must stay, since the holder of the claim may still need it.
    EXPECT_EQ(collector(placer).collect(knowsPeer(), deadline - 1s),
              (std::vector<Event>{{Event::Ignored{entry.request.id, "another collector holds this reply", false}}}));
    EXPECT_EQ(waiting(), 1u);
    // The later request has 60 s left and targets the same peer, so the envelope gets past the
    // check of the sender. It then fails to verify against that request, the one candidate left,
    // and is acknowledged.
    EXPECT_EQ(collector(placer).collect(knowsPeer(), deadline),
              (std::vector<Event>{{Event::Ignored{std::nullopt, "reply did not verify against any pending request", true}}}));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(placer->calls, 0);
    EXPECT_EQ(store().entry(entry.request.id)->state, State::placing) << "a claim is never expired";
    EXPECT_EQ(store().entry(later.request.id)->state, State::awaiting);
}

// A claim the store could not record is no claim: production is not asked, the entry stays
// awaiting and the reply stays on the relay for a pass that can record it.
TEST_F(Collector, AClaimThatCannotBeStoredPlacesNothing) {
    // Recording comes first because it creates the store folder. Without the folder the open below
    // would fail and the test would be skipped instead of checking anything.
    const PendingPeerSecretEntry entry = record("11111111-1111-4111-8111-111111111111");
    answer(entry.request, Outcome::entered, peer_);
    auto placer = std::make_shared<CountingPlacer>();
    {
        // An immutable store folder: the entries and the lock still open, but no write lands, not
        // even for root.
        struct Immutable {
            explicit Immutable(const fs::path& folder) : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
                int flags = 0;
                // True only if the folder opened, its flags could be read and the new set was
                // accepted. The immutable bit is added to the flags just read, so the folder's
                // other attributes survive.
                set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
            }
            // Runs on every way out of the block, the skip included. If the flag stayed on, the
            // later writes would fail and the temporary folder could not be removed.
            ~Immutable() {
                int flags = 0;
                // Reads the flags again and clears the one bit, and does so only if the
                // constructor managed to set it.
                if (set && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                    flags &= ~FS_IMMUTABLE_FL;
                    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
                }
                if (fd >= 0) ::close(fd);
            }
            int fd;
            bool set = false;
        } immutable(store().directory());
        // Setting the flag needs both a file system that supports it and the privilege to change
        // it; without either there is nothing to test.
        if (!immutable.set) GTEST_SKIP() << "this file system keeps no immutable flag";
        // A claim that can't be written is reported just like one lost to another collector, so
        // the event alone does not tell the two apart.
        EXPECT_EQ(collector(placer).collect(knowsPeer(), now()),
                  (std::vector<Event>{{Event::Ignored{entry.request.id, "another collector holds this reply", false}}}));
    }
    // The folder is writable again from here on, so these checks show what the failed pass left
    // behind: no call, no changed state, no lost reply.
    EXPECT_EQ(placer->calls, 0);
    EXPECT_EQ(store().entry(entry.request.id)->state, State::awaiting);
    EXPECT_EQ(waiting(), 1u);
    // Once the store can be written again, the reply is placed.
    EXPECT_EQ(collector(placer).collect(knowsPeer(), now()),
              (std::vector<Event>{{Event::Placed{entry.request.id, "txn-1", "0123456789ab"}}}));
    EXPECT_EQ(placer->calls, 1);
}

TEST_F(Collector, RepliesThatMatchNothingAreAcknowledgedWithTheirReason) {
    const PendingPeerSecretEntry entry = record("11111111-1111-4111-8111-111111111111");
    // A request this store never recorded, answered by the right device.
    PendingPeerSecretEntry unrecorded = entry;
    // Only the id differs from the recorded request. The right device signs the reply and all
    // other fields agree, yet it must not be taken for an answer to the recorded one.
    unrecorded.request.id = "pse-33333333-3333-4333-8333-333333333333";
    answer(unrecorded.request, Outcome::entered, peer_);
    // A device no entry targets.
    PendingPeerSecretEntry toStranger = entry;
    // The reverse case: the recorded request itself, answered by the wrong device.
    answer(toStranger.request, Outcome::entered, stranger_);
    auto placer = std::make_shared<CountingPlacer>();
    const auto events = collector(placer).collect(knowsPeer(), now());
    // The lookup does not know stranger_ either, but the reason given is the missing target and
    // not a missing key. The target is therefore checked first, and such a reply is removed
    // instead of waiting for a key. Events come in the order the replies were posted.
    EXPECT_EQ(events,
              (std::vector<Event>{{Event::Ignored{std::nullopt, "reply did not verify against any pending request", true}},
                                  {Event::Ignored{std::nullopt, "no pending request targets " + stranger_.publicKey().keyID(), true}}}));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(placer->calls, 0);
    // Neither false reply used up the request, so the peer can still answer it.
    EXPECT_EQ(store().entry(entry.request.id)->state, State::awaiting);
}

TEST_F(Collector, ADeclineIsRecordedWithoutProduction) {
    const PendingPeerSecretEntry entry = record("11111111-1111-4111-8111-111111111111");
    answer(entry.request, Outcome::declined, peer_);
    auto placer = std::make_shared<CountingPlacer>();
    EXPECT_EQ(collector(placer).collect(knowsPeer(), now()), (std::vector<Event>{{Event::Declined{entry.request.id}}}));
    const PendingPeerSecretEntry declined = *store().entry(entry.request.id);
    EXPECT_EQ(declined.state, State::declined);
    EXPECT_EQ(declined.message, "Bob declined to enter this value");
    // A decline is a decision, so its time is recorded, unlike for an entry that merely expired.
    EXPECT_TRUE(declined.decidedAt);
    EXPECT_EQ(placer->calls, 0);
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(Collector, APlacementFailureIsRecordedOnceCutTo500Characters) {
    const PendingPeerSecretEntry entry = record("11111111-1111-4111-8111-111111111111");
    answer(entry.request, Outcome::entered, peer_);
    auto placer = std::make_shared<CountingPlacer>();
    // 700 characters go in; the event and the stored message must both hold the first 500, so the
    // two can't disagree.
    placer->failure = std::string(700, 'e');
    const auto events = collector(placer).collect(knowsPeer(), now());
    EXPECT_EQ(events, (std::vector<Event>{{Event::Failed{entry.request.id, std::string(500, 'e')}}}));
    EXPECT_EQ(store().entry(entry.request.id)->message, std::string(500, 'e'));
    EXPECT_EQ(store().entry(entry.request.id)->state, State::failed);
    // A failed placement is acknowledged like a successful one. The reply with its value is gone
    // from the relay, and another attempt takes a new request.
    EXPECT_EQ(waiting(), 0u);
    EXPECT_TRUE(collector(placer).collect(knowsPeer(), now()).empty());
    EXPECT_EQ(placer->calls, 1) << "nothing retries production";
}

TEST_F(Collector, TwoPassesAtOnceOfferTheValueToProductionOnce) {
    const PendingPeerSecretEntry entry = record("11111111-1111-4111-8111-111111111111");
    answer(entry.request, Outcome::entered, peer_);
    auto placer = std::make_shared<CountingPlacer>();
    // Holds the first placement open long enough for the other pass to find the reply still
    // listed. Without the wait, one pass could finish and acknowledge before the other looks,
    // which would then return no event, and the count of two below would fail.
    placer->delay = 1500ms;
    // Each thread gets its own collector and store object, so what decides between them is the
    // compare-and-set on the shared file, not a lock inside one object.
    auto pass = [&] { return collector(placer).collect(knowsPeer(), now()); };
    auto a = std::async(std::launch::async, pass);
    auto b = std::async(std::launch::async, pass);
    std::vector<Event> events = a.get();
    const std::vector<Event> more = b.get();
    events.insert(events.end(), more.begin(), more.end());
    EXPECT_EQ(placer->calls, 1);
    ASSERT_EQ(events.size(), 2u);
    const Event placed{Event::Placed{entry.request.id, "txn-1", "0123456789ab"}};
    const Event held{Event::Ignored{entry.request.id, "another collector holds this reply", false}};
    // Either thread may win, so both orders are accepted, but there has to be exactly one
    // placement and one refusal.
    EXPECT_TRUE((events[0] == placed && events[1] == held) || (events[0] == held && events[1] == placed));
}

TEST_F(Collector, AClaimedEntryIsNeverOfferedAgain) {
    // A collector that ended after its claim: the entry stays placing, the reply on the relay.
    const PendingPeerSecretEntry entry = record("11111111-1111-4111-8111-111111111111");
    answer(entry.request, Outcome::entered, peer_);
    ASSERT_TRUE(store().transition(entry.request.id, State::awaiting, [](PendingPeerSecretEntry e) {
        e.state = State::placing;
        e.placingStartedAt = now();
        return e;
    }));
    auto placer = std::make_shared<CountingPlacer>();
    // The entry can't tell whether the value reached production before the collector ended, so a
    // new pass leaves it alone instead of risking a second placement.
    EXPECT_EQ(collector(placer).collect(knowsPeer(), now()),
              (std::vector<Event>{{Event::Ignored{entry.request.id, "another collector holds this reply", false}}}));
    EXPECT_EQ(placer->calls, 0);
    // More than 900 s after the claim the status turns stale. That is computed on reading; the
    // stored state remains placing.
    EXPECT_EQ(store().entry(entry.request.id)->status(now() + 901s), "placing-stale");
}

TEST_F(Collector, AReceiptThatCannotBeBoundToTheFieldFailsThePlacement) {
    const std::string unbound = "Production saved the request, but its receipt could not be bound to the requested field";
    IntakeReceipt twice;
    twice.success = true;
    twice.transactionId = "txn-2";
    // Two items for the requested field: nothing says which key id belongs to this request, so the
    // placer must not pick one.
    twice.items = {{"API_TOKEN", "aaaaaaaaaaaa", "payments"}, {"API_TOKEN", "bbbbbbbbbbbb", "payments"}};
    // Success and transaction id are copied and only the items change, so this receipt fails for
    // the missing field alone.
    IntakeReceipt none = twice;
    none.items = {{"OTHER", "aaaaaaaaaaaa", "payments"}};
    for (const IntakeReceipt& receipt : {twice, none}) {
        // The receipt with two items takes the first uuid and the other the second, so the second
        // round works on a new awaiting entry and not on the one that has already failed.
        const PendingPeerSecretEntry entry =
            record(receipt.items.size() == 2 ? "11111111-1111-4111-8111-111111111111" : "22222222-2222-4222-8222-222222222222");
        answer(entry.request, Outcome::entered, peer_);
        auto placer = std::make_shared<TollhousePeerSecretEntryPlacer>(std::make_shared<ReceiptClient>(receipt), "ops@example.com");
        // The entry fails although the receipt reports success. The sentence tells the user that
        // production did save something, so the failure is not read as nothing having happened.
        EXPECT_EQ(collector(placer).collect(knowsPeer(), now()), (std::vector<Event>{{Event::Failed{entry.request.id, unbound}}}));
        EXPECT_EQ(store().entry(entry.request.id)->state, State::failed);
    }
}

TEST_F(Collector, TheStandInToolReceivesTheValueOnceOnItsInputAndAReplacementReplaces) {
    testing::TollhouseStandIn tool;
    // The field to be replaced already exists under the key id that the second request names as
    // expected.
    tool.write("state.json", R"({"payments":{"WEBHOOK_SECRET":"0123456789ab"}})");
    auto client = std::make_shared<const TollhouseClient>(tool.client());
    auto placer = std::make_shared<TollhousePeerSecretEntryPlacer>(client, "ops@example.com");
    const PendingPeerSecretEntry intake = record("11111111-1111-4111-8111-111111111111");
    // The expected key id makes this a replacement. The first request has none and runs as an
    // intake, which the two argv checks below confirm.
    const PendingPeerSecretEntry replacement = record("22222222-2222-4222-8222-222222222222", "0123456789ab", "WEBHOOK_SECRET");
    answer(intake.request, Outcome::entered, peer_);
    answer(replacement.request, Outcome::entered, peer_);
    const auto events = collector(placer).collect(knowsPeer(), now());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Event::Placed>(events[0].value)) << tool.logText();
    EXPECT_TRUE(std::holds_alternative<Event::Placed>(events[1].value)) << tool.logText();
    const auto runs = tool.log();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["argv"][2], "intake");
    EXPECT_EQ(runs[1]["argv"][2], "replace");
    for (const auto& run : runs) {
        // The value must arrive on standard input and appear nowhere in the arguments, because
        // other processes on the machine can read a command line. Dumping the whole argument list
        // as one text finds it in any position, even inside a longer argument.
        EXPECT_NE(run["stdin"].get<std::string>().find(value), std::string::npos);
        EXPECT_EQ(run["argv"].dump().find(value), std::string::npos);
        const auto& argv = run["argv"];
        const auto reason = std::find(argv.begin(), argv.end(), "--reason");
        // Stops the test if the option is missing, since the next check reads the argument after
        // it.
        ASSERT_NE(reason, argv.end());
        EXPECT_TRUE(
            (reason + 1)->get<std::string>().starts_with("Entered by Bob (" + peer_.publicKey().keyID() + ") via peer secret entry pse-"));
    }
    // The stand-in names a stored value by the first 12 hex digits of its SHA-256.
    const Sha256Digest digest = Sha256::hash(viewOf(value));
    // Six bytes of the digest encode to the 12 hex digits of the key id.
    EXPECT_EQ(store().entry(intake.request.id)->keyId, Hex::encode(ByteView(digest.data(), 6)));
}

TEST(TollhousePlacer, TheAttributedReasonNeverExceeds500Characters) {
    PeerSecretEntryRequest request;
    request.id = "pse-11111111-1111-4111-8111-111111111111";
    // Longer than the whole limit by itself, so the cut has to fall inside the requester's text.
    request.reason = std::string(600, 'r');
    const PeerSecretEntryDecision decision{request.id, Outcome::entered, "Bob", "devkey_x", {}};
    const std::string reason = TollhousePeerSecretEntryPlacer::attributedReason(request, decision);
    EXPECT_TRUE(reason.starts_with("Entered by Bob (devkey_x) via peer secret entry " + request.id + ": rrr"));
    // The attribution takes 90 characters here: 48 up to the id, 40 for the id and 2 for the colon
    // and space. That leaves room for 410 of the 600 r's. The end is what gets cut, so who entered
    // the value and for which request stays readable.
    EXPECT_EQ(reason.size(), 500u);
}

}  // namespace
}  // namespace vantle
