// The pending-joins poll against the stand-in relay (real HTTPS on a loopback port), a real group
// registry and the real issued-invite and access-request stores in a temporary folder: a join
// that answers an issued ticket is admitted, announced, bound and acknowledged; joins for a
// made-up ticket or on a ticket another device used are dropped with the registry unchanged; a
// join the registry cannot store stays on the relay and is admitted, and announced once, later.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "Vantle/Groups/JoinGroupModel.h"
#include "Vantle/Intake/PendingJoinsDesk.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/DeskHostDouble.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Plays the inviting computer, Alice's, against devices that answer its tickets. invite() makes a
// ticket and records it with its access request, postJoin() or joinModel() puts a join on the
// relay, and poll() has the desk admit, drop or keep it; the tests then look at the registry, the
// announcements, the bound access request and what still waits on the relay. Background jobs run
// inline, so a poll has ended when the helper returns. The last two tests also run the invitee's
// model, which turns the inviter's signed reveal into the words both people compare.
class PendingJoinsDeskTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        folder.emplace("vantle-joins", "/tmp");
        relay = std::make_unique<standins::RelayStandIn>(folder->path());
        TestHooks::setHTTPSTrustAnchorsOverride(relay->certificate());
        registry.emplace();
        issued = std::make_shared<const IssuedInviteStore>();
        preauthorizations = std::make_shared<const InviteAccessPreauthorizationStore>();

        const BridgeDate created = host.clock - 3600s;
        DeviceKeyReference device;
        device.id = me->publicKey().keyID();
        device.publicKey = me->publicKey();
        device.addedAt = created;
        Party alice{.id = "party-alice", .displayName = "Alice", .role = PartyRole::owner, .devices = {device}, .addedAt = created};
        group.id = "grp_pay";
        group.project = "payments";
        group.displayName = "Payments";
        group.parties = {alice};
        group.createdAt = created;
        group.updatedAt = created;
        // From here on the desk reads and writes the registry. The group member stays as it was in
        // SetUp and does not gain the devices that join, so the tests use it for its id and names
        // only.
        registry->upsert(group);

        desk = std::make_shared<PendingJoinsDesk>(static_cast<KeyDeskHost&>(host), ports());
#endif
    }
    void TearDown() override {
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
#endif
        // Taken down in reverse: the desk holds a client of the relay, and the relay was given the
        // folder's path. After a skip in SetUp all three are empty and the resets do nothing.
        desk.reset();
        relay.reset();
        folder.reset();
    }

    PendingJoinsDesk::Ports ports() {
        PendingJoinsDesk::Ports p;
        p.identity = [this] { return me; };
        p.groups = [this] { return registry->groups(); };
        p.storeGroup = [this](const SecretGroup& g) {
            // Thrown before the registry is touched, so a failed store changes nothing. The flag
            // is read at each call, so a test can switch the failure on and off between polls of
            // the same desk.
            if (storeFails) throw std::runtime_error("The registry could not be written");
            registry->upsert(g);
        };
        p.relay = std::make_shared<const HTTPRelayMailbox>(relay->baseURL());
        p.issuedInvites = issued;
        p.preauthorizations = preauthorizations;
        p.deliverInviteAccessRequests = [this](std::function<void()> done) {
            // Counts the call and delivers nothing. Calling done straight away lets whatever
            // depends on it run within the same poll.
            ++deliveries;
            done();
        };
        p.background = [](std::function<void()> job) { job(); };
        return p;
    }

    // A ticket as the invite lane makes and records it, with its access request. Without a nonce,
    // the record is one of an earlier version, which kept none.
    EnrollmentTicket invite(const std::string& code, const std::string& invitee, const Bytes& pairingNonce = {}) {
        EnrollmentTicket::Details details;
        details.groupId = group.id;
        details.groupDisplayName = group.displayName;
        details.project = group.project;
        details.inviteeDisplayName = invitee;
        details.inviteeRole = PartyRole::equal;
        details.enrollmentPurpose = EnrollmentPurpose::joinProject;
        details.creatorDisplayName = "Alice";
        // The ticket gets a nonce in either case, a random one if none was passed. The record
        // below keeps pairingNonce as passed, so for an earlier-version record the ticket was made
        // with a nonce the desk cannot find again.
        const EnrollmentTicket ticket = EnrollmentTicket::make(
            code, details, *me, pairingNonce.empty() ? AuthCeremony::randomNonce() : pairingNonce, host.clock, 86400s);
        issued->record({.ticketId = ticket.id,
                        .groupId = ticket.groupId,
                        .inviteeDisplayName = invitee,
                        .inviteeRole = "equal",
                        .expiresAt = ticket.expiresAt,
                        .pairingNonce = pairingNonce},
                       host.clock);
        InviteAccessPreauthorization row;
        // The ticket's id is what ties this row to the record above. No responder device is set
        // yet; admitting a join is expected to fill it in.
        row.ticketId = ticket.id;
        row.groupId = group.id;
        row.project = group.project;
        row.inviteeDisplayName = invitee;
        row.accessRequest = {7, "Help with the machine"};
        row.createdAt = host.clock;
        // One day past the ticket's own expiry, so the access request outlives the ticket it
        // belongs to.
        row.joinDeadline = ticket.expiresAt + 86400s;
        preauthorizations->add(row, host.clock);
        return ticket;
    }
    void postJoin(const EnrollmentTicket& ticket, const DeviceIdentity& device) const {
        HTTPRelayMailbox(relay->baseURL())
            .postJoin(PairingCeremony::buildJoin(ticket, device, "laptop"), DeviceKeyId(me->publicKey().keyID()));
    }
    std::size_t waiting() const {
        return HTTPRelayMailbox(relay->baseURL())
            .fetch<JoinRequest>(RelayMessageKinds::join, GroupId(group.id), DeviceKeyId(me->publicKey().keyID()))
            .size();
    }
    void poll() {
        bool done = false;
        desk->poll([&] { done = true; });
        ASSERT_TRUE(done);
    }
    // Looks at the first group only, which is enough because SetUp() stores just one. front() also
    // depends on that, since it must not be called on an empty list.
    bool lists(const DeviceIdentity& device) const {
        const std::vector<SecretGroup> groups = registry->groups();
        for (const Party& party : groups.front().parties)
            for (const DeviceKeyReference& d : party.devices)
                if (d.id == device.publicKey().keyID()) return true;
        return false;
    }

    // The invitee's join model on the same relay, as the join window drives it, for this ticket.
    std::shared_ptr<JoinGroupModel> joinModel(const EnrollmentTicket& ticket, std::shared_ptr<const DeviceIdentity> device) {
        auto runtime = std::make_shared<const HTTPRelayMailbox>(relay->baseURL());
        JoinGroupModel::Ports p;
        // Returns this ticket whatever code is asked for, so the code set below does not select
        // anything.
        p.fetchTicket = [ticket](const std::string&) { return ticket; };
        p.postJoin = [runtime](const JoinRequest& join, const std::string& recipient) { runtime->postJoin(join, DeviceKeyId(recipient)); };
        p.fetchReveals = [runtime](const std::string& groupId, const std::string& keyId) {
            std::vector<std::pair<std::string, JoinNonceReveal>> reveals;
            // The envelope's id travels with each reveal, so the model can acknowledge exactly the
            // one it used and leave others on the relay.
            for (auto& item : runtime->fetch<JoinNonceReveal>(RelayMessageKinds::joinReveal, GroupId(groupId), DeviceKeyId(keyId)))
                reveals.emplace_back(item.envelopeId.value(), std::move(item.message));
            return reveals;
        };
        p.acknowledge = [runtime](const std::string& envelopeId) { runtime->ack(EnvelopeId(envelopeId)); };
        p.identity = [device] { return device; };
        p.localGroup = [](const std::string&) { return std::optional<SecretGroup>(); };
        p.storeGroup = [](const SecretGroup&) {};
        auto model = JoinGroupModel::make(std::move(p));
        // The steps build on each other: the code is needed for the lookup, and the ticket it
        // finds for connecting. On return the join is on the relay and the model counts as joined,
        // but it has no words until checkForWords() finds a reveal.
        model->setCode("123456");
        model->lookUp();
        model->connect();
        EXPECT_TRUE(model->joined()) << model->errorMessage().value_or("");
        return model;
    }
    std::vector<TaggedMessage<JoinNonceReveal>> reveals(const DeviceIdentity& device) const {
        return HTTPRelayMailbox(relay->baseURL())
            .fetch<JoinNonceReveal>(RelayMessageKinds::joinReveal, GroupId(group.id), DeviceKeyId(device.publicKey().keyID()));
    }

    std::optional<testing::TemporaryFolder> folder;
    testing::ProtectedStateStandIn state;
    std::unique_ptr<standins::RelayStandIn> relay;
    std::optional<GroupRegistry> registry;
    std::shared_ptr<const IssuedInviteStore> issued;
    std::shared_ptr<const InviteAccessPreauthorizationStore> preauthorizations;
    std::shared_ptr<const DeviceIdentity> me = std::make_shared<const DeviceIdentity>();
    DeviceIdentity bob;
    DeviceIdentity mallory;
    SecretGroup group;
    testing::RecordingDeskHost host;
    bool storeFails = false;
    int deliveries = 0;
    std::shared_ptr<PendingJoinsDesk> desk;
};

TEST_F(PendingJoinsDeskTest, AJoinAnsweringAnIssuedTicketIsAdmittedAnnouncedBoundAndAcknowledged) {
    const EnrollmentTicket ticket = invite("123456", "Bob");
    postJoin(ticket, bob);
    poll();
    EXPECT_TRUE(lists(bob));
    EXPECT_EQ(host.announced, std::vector<std::string>{"Bob joined Payments"});
    EXPECT_TRUE(reveals(bob).empty()) << "a ticket recorded by an earlier version has no nonce to reveal";
    const auto rows = preauthorizations->preauthorizations(host.clock);
    ASSERT_EQ(rows.size(), 1u);
    // The access request recorded with the invite is now tied to the key that answered it, the
    // second effect of admission besides the registry entry.
    EXPECT_EQ(rows[0].responderDeviceKeyId, bob.publicKey().keyID());
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(deliveries, 1);

    // The same join again (an acknowledgement lost): harmless, and not announced twice.
    postJoin(ticket, bob);
    poll();
    EXPECT_EQ(host.announced.size(), 1u);
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(PendingJoinsDeskTest, JoinsWithoutAnUnusedIssuedTicketAreDroppedAndTheRegistryStaysAsItWas) {
    const EnrollmentTicket ticket = invite("123456", "Bob");
    postJoin(ticket, bob);
    poll();
    // Taken after Bob's admission, so the comparison further down covers his entry as well as any
    // addition.
    const auto before = registry->groups();

    // A well-signed join from a fresh key for a ticket this machine never issued.
    EnrollmentTicket madeUp = ticket;
    // Apart from the invitee's name, only the id differs from the genuine ticket. No issued invite
    // is recorded under it, so the group id and the other copied details do not help the join.
    madeUp.id = std::string(64, 'a');
    madeUp.inviteeDisplayName = "Mallory";
    postJoin(madeUp, mallory);
    // A second device's join on Bob's used ticket.
    postJoin(ticket, mallory);
    // Both of Mallory's joins are dealt with in this one poll. They are taken off the relay too;
    // left there, they would be fetched again each time.
    poll();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(registry->groups(), before);
    EXPECT_FALSE(lists(mallory));
    EXPECT_EQ(host.announced.size(), 1u);
}

TEST_F(PendingJoinsDeskTest, AJoinTheRegistryCannotStoreWaitsOnTheRelayForALaterPoll) {
    const EnrollmentTicket ticket = invite("123456", "Bob");
    postJoin(ticket, bob);
    storeFails = true;
    poll();
    // The join must not be acknowledged before the registry has it: the envelope is the copy a
    // later poll works from, and without it Bob would have to join again.
    EXPECT_EQ(waiting(), 1u);
    EXPECT_FALSE(lists(bob));
    EXPECT_TRUE(host.announced.empty());

    storeFails = false;
    poll();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_TRUE(lists(bob));
    EXPECT_EQ(host.announced, std::vector<std::string>{"Bob joined Payments"});
    // Nothing is waiting any more, so a further poll has nothing to announce. The failed first
    // attempt does not add an announcement either.
    poll();
    EXPECT_EQ(host.announced.size(), 1u);
}

TEST_F(PendingJoinsDeskTest, AFailedBindingShowsItsErrorAndLeavesTheJoinForTheNextPoll) {
    const EnrollmentTicket ticket = invite("123456", "Bob");
    postJoin(ticket, bob);
    // Damages the file behind the access requests while the registry and the issued invites stay
    // intact, so admission works and only the binding after it fails. The store treats unreadable
    // content as an error here and not as an empty list.
    ProtectedFolder::open(InviteAccessPreauthorizationStore::defaultFolder)
        .writeAtomically("invite-access-requests.json", viewOf("not json"));
    poll();
    ASSERT_TRUE(host.errorMessage);
    // rfind with position 0 tests for a prefix. What follows the colon is the underlying error's
    // own text, which the test leaves open.
    EXPECT_EQ(host.errorMessage->rfind("Could not record the access request pre-authorized for Bob's invite: ", 0), 0u);
    // Bob is in the registry although the binding failed, so the group was stored first. The join
    // stays on the relay, which gives the next poll a chance to do the binding.
    EXPECT_TRUE(lists(bob));
    EXPECT_EQ(waiting(), 1u);
}

TEST_F(PendingJoinsDeskTest, TheAdmittedDeviceGetsTheCommittedNonceAndBothSidesShowTheSameWords) {
    const Bytes nonce = AuthCeremony::randomNonce();
    // With the nonce passed in, the ticket and the issued record hold the same one, which is what
    // lets the desk reveal it later.
    const EnrollmentTicket ticket = invite("123456", "Bob", nonce);
    auto bobs = std::make_shared<const DeviceIdentity>();
    const std::shared_ptr<JoinGroupModel> model = joinModel(ticket, bobs);
    model->checkForWords();
    EXPECT_TRUE(model->words().empty()) << "words before the inviting computer took the join in";

    // Anyone can post to Bob's mailbox: a reveal the inviting computer did not sign is passed over.
    const JoinRequest bobsJoin = HTTPRelayMailbox(relay->baseURL())
                                     .fetch<JoinRequest>(RelayMessageKinds::join, GroupId(group.id), DeviceKeyId(me->publicKey().keyID()))
                                     .front()
                                     .message;
    HTTPRelayMailbox(relay->baseURL())
        .postJoinReveal(PairingCeremony::revealPairingNonce(bobsJoin, Bytes(32, 1), mallory), DeviceKeyId(mallory.publicKey().keyID()));
    model->checkForWords();
    EXPECT_TRUE(model->words().empty());
    // A reveal with the wrong signer is ignored without an error, so a stranger's message cannot
    // end the join. One that the inviter signed but that does not match is final, as the next test
    // shows.
    EXPECT_FALSE(model->errorMessage());

    poll();
    ASSERT_EQ(host.announced.size(), 1u);
    model->checkForWords();
    const std::vector<std::string>& words = model->words();
    ASSERT_EQ(words.size(), 6u) << model->errorMessage().value_or("");
    // The desk and the invitee's model each worked out the words on their own side. Building the
    // expected sentence from the model's words therefore checks that the two agree, and in the
    // same order.
    EXPECT_EQ(host.announced[0], "Bob joined Payments. Compare these six words with Bob: " + words[0] + " \u00b7 " + words[1] + " \u00b7 " +
                                     words[2] + " \u00b7 " + words[3] + " \u00b7 " + words[4] + " \u00b7 " + words[5]);
    EXPECT_EQ(reveals(*bobs).size(), 1u) << "the reveal Bob read is taken off the relay; the unsigned one stays to run out";

    // A second join from the admitted key with a nonce of its choosing, sent once the inviter's
    // nonce is out (a relay grinding for words): the inviter's screen keeps the first words.
    JoinRequest ground = PairingCeremony::buildJoin(ticket, *bobs, "laptop");
    HTTPRelayMailbox(relay->baseURL()).postJoin(ground, DeviceKeyId(me->publicKey().keyID()));
    poll();
    EXPECT_EQ(host.announced.size(), 1u);
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(PendingJoinsDeskTest, ASignedRevealOfAnotherNonceIsRefusedWithItsSentenceAndNoWords) {
    const Bytes nonce = AuthCeremony::randomNonce();
    const EnrollmentTicket ticket = invite("123456", "Bob", nonce);
    auto bobs = std::make_shared<const DeviceIdentity>();
    const std::shared_ptr<JoinGroupModel> model = joinModel(ticket, bobs);
    const JoinRequest bobsJoin = HTTPRelayMailbox(relay->baseURL())
                                     .fetch<JoinRequest>(RelayMessageKinds::join, GroupId(group.id), DeviceKeyId(me->publicKey().keyID()))
                                     .front()
                                     .message;
    Bytes other = nonce;
    // One changed bit is enough. The reveal is signed by the real inviter, so its signature holds,
    // and only the comparison with the nonce the ticket was made for can refuse it.
    other[5] ^= 0x20;
    HTTPRelayMailbox(relay->baseURL())
        .postJoinReveal(PairingCeremony::revealPairingNonce(bobsJoin, other, *me), DeviceKeyId(me->publicKey().keyID()));
    model->checkForWords();
    EXPECT_TRUE(model->words().empty());
    EXPECT_EQ(model->errorMessage(), std::string(EnrollmentTicket::wrongNonceSentence));

    // The genuine reveal coming later does not bring words back after a refusal.
    poll();
    model->checkForWords();
    EXPECT_TRUE(model->words().empty());
    EXPECT_EQ(model->errorMessage(), std::string(EnrollmentTicket::wrongNonceSentence));
}

}  // namespace
}  // namespace vantle
