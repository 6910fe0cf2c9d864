// The invitee's join model with its relay, identity and registry played by the test: which codes
// may be looked up, what a failed look-up or join leaves, the join request it signs and sends, a
// reset while a join is under way, and the texts that describe a ticket.

#include "Vantle/Groups/EnrollmentPresentation.h"
#include "Vantle/Groups/InviteLane.h"
#include "Vantle/Groups/JoinGroupModel.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/OneTimeCode.h"
#include "Vantle/Groups/GroupsError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Makes a ticket for the fixed group grp_pay, in which Alice invites Bob as an equal. Each call
// takes a fresh random nonce, so a test that needs the same ticket twice has to keep the first
// one. A purpose of nullopt makes a ticket that does not say what it is for. The 86400 s passed
// last are 24 hours.
EnrollmentTicket ticketFor(const DeviceIdentity& creator, std::optional<EnrollmentPurpose> purpose,
                           std::optional<UseProfile> profile = std::nullopt, const std::string& code = "123456") {
    EnrollmentTicket::Details details;
    details.groupId = "grp_pay";
    details.groupDisplayName = "Payments";
    details.project = "payments";
    details.inviteeDisplayName = "Bob";
    details.inviteeRole = PartyRole::equal;
    details.enrollmentPurpose = purpose;
    details.profile = std::move(profile);
    details.creatorDisplayName = "Alice";
    return EnrollmentTicket::make(code, details, creator, AuthCeremony::randomNonce(),
                                  std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()), 86400s);
}

class JoinGroupModelTest : public ::testing::Test {
protected:
    // The ports capture the fixture, so the model and its queued jobs may not be used once it is
    // gone; tests keep the model in a local, which goes first. The callbacks read lookupFailure,
    // postFailure and hostName at the moment they run, so a test can change them between two steps
    // on the same model.
    std::shared_ptr<JoinGroupModel> make() {
        JoinGroupModel::Ports ports;
        ports.fetchTicket = [this](const std::string& code) {
            // Recorded ahead of the throw, so a look-up that fails is in the list too.
            looked.push_back(code);
            if (lookupFailure) throw PairingError::noTicket();
            // The ticket is made for ticketFor's default code whatever code was asked, so a test
            // learns the asked code from looked, not from the ticket.
            return ticketFor(alice, EnrollmentPurpose::joinProject);
        };
        ports.postJoin = [this](const JoinRequest& join, const std::string& recipient) {
            // Noted before the failure is thrown, while posted is filled only after it: with
            // postFailure set, a try shows up in attempted alone.
            attempted.push_back(join);
            if (postFailure) throw PairingError::badResponse(500);
            posted.emplace_back(join, recipient);
        };
        ports.identity = [this] { return bob; };
        ports.hostName = [this] { return hostName; };
        // Whatever id is asked, this device holds no copy of the group; joining one that is
        // already held is not played here.
        ports.localGroup = [](const std::string&) { return std::optional<SecretGroup>(); };
        ports.storeGroup = [this](const SecretGroup& group) { stored.push_back(group); };
        ports.adoptProfile = [this](const std::optional<UseProfile>& profile) { adopted.push_back(profile); };
        // Jobs wait until the test runs them, so it can act while one is under way.
        ports.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        return JoinGroupModel::make(std::move(ports));
    }
    // Runs jobs in the order they came. Each is moved out and popped before it is called, so a job
    // may queue another, and the loop goes on until that one has run as well.
    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }

    DeviceIdentity alice;
    std::shared_ptr<const DeviceIdentity> bob = std::make_shared<const DeviceIdentity>();
    std::string hostName = "bobs-laptop";
    bool lookupFailure = false;
    bool postFailure = false;
    std::vector<std::string> looked;
    std::vector<JoinRequest> attempted;
    std::vector<std::pair<JoinRequest, std::string>> posted;
    std::vector<SecretGroup> stored;
    std::vector<std::optional<UseProfile>> adopted;
    std::deque<std::function<void()>> jobs;
};

TEST_F(JoinGroupModelTest, TrimmedCodeKeepsOnlyNumbersAndSixOfThemAllowALookUp) {
    auto model = make();
    struct Case {
        const char* typed;
        const char* trimmed;
        bool canLookUp;
    };
    // Separators are dropped, but surplus digits are not cut off: 1234567 stays seven long and is
    // refused instead of being looked up as 123456. The Arabic-Indic digits stay as typed and
    // count as six, though they take twelve bytes in UTF-8, so the length has to be counted in
    // characters.
    for (const Case& c :
         {Case{"123 456", "123456", true}, Case{"123-456", "123456", true}, Case{"12345", "12345", false},
          Case{"1234567", "1234567", false}, Case{"\u0661\u0662\u0663\u0664\u0665\u0666", "\u0661\u0662\u0663\u0664\u0665\u0666", true},
          Case{"", "", false}}) {
        model->setCode(c.typed);
        EXPECT_EQ(model->trimmedCode(), c.trimmed) << c.typed;
        EXPECT_EQ(model->canLookUp(), c.canLookUp) << c.typed;
    }
}

TEST_F(JoinGroupModelTest, ALookUpAsksByTheTrimmedCodeAndBlocksASecondUntilReset) {
    auto model = make();
    model->setCode("123 456");
    model->lookUp();
    // Busy begins with the call itself, not when the job starts: the job is still queued here, and
    // a second look-up is already barred.
    EXPECT_TRUE(model->isBusy());
    EXPECT_FALSE(model->canLookUp());
    runJobs();
    // A single entry: setting the code did not ask the relay by itself, and the space was gone
    // before the look-up did.
    EXPECT_EQ(looked, std::vector<std::string>{"123456"});
    ASSERT_TRUE(model->ticket());
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(model->canJoin());
    model->setCode("654321");
    EXPECT_FALSE(model->canLookUp()) << "a ticket is at hand";
    model->reset();
    EXPECT_EQ(model->code(), "");
    EXPECT_FALSE(model->ticket());
}

TEST_F(JoinGroupModelTest, AFailedLookUpKeepsTheCodeAndAFailedJoinKeepsTheTicket) {
    auto model = make();
    model->setCode("123456");
    lookupFailure = true;
    model->lookUp();
    runJobs();
    EXPECT_EQ(model->code(), "123456");
    EXPECT_FALSE(model->ticket());
    EXPECT_EQ(model->errorMessage(), "That code didn't match a pending invite (it may have expired).");

    lookupFailure = false;
    // Works without setting the code again, because the failed try left it in place; the success
    // then clears the old error message.
    model->lookUp();
    runJobs();
    EXPECT_FALSE(model->errorMessage());
    postFailure = true;
    model->connect();
    runJobs();
    EXPECT_TRUE(model->ticket());
    EXPECT_FALSE(model->joined());
    EXPECT_EQ(model->errorMessage(), "The relay returned HTTP 500.");
    EXPECT_TRUE(model->canJoin());
    // A failed post must leave nothing behind on this device: the group is stored only after
    // postJoin returns without throwing.
    EXPECT_TRUE(stored.empty());

    // The relay may have kept the join it answered with an error: the second try sends that same
    // join, whose nonce the inviting computer's words may already come from.
    postFailure = false;
    model->connect();
    runJobs();
    ASSERT_EQ(attempted.size(), 2u);
    EXPECT_EQ(attempted[1], attempted[0]);
    EXPECT_TRUE(model->joined());
}

TEST_F(JoinGroupModelTest, AJoinSignsForThisDevicePostsToTheCreatorStoresTheGroupAndAdoptsTheProfile) {
    auto model = make();
    // Without a ticket, connect must not even queue a job, so the queue is checked before anything
    // could drain it.
    model->connect();
    EXPECT_TRUE(jobs.empty()) << "no ticket, nothing to do";
    hostName.clear();
    model->setCode("123456");
    model->lookUp();
    runJobs();
    model->connect();
    runJobs();
    ASSERT_EQ(posted.size(), 1u);
    const JoinRequest& join = posted[0].first;
    // The recipient is the key id of the ticket's creator, while the join itself carries this
    // device's public key and a signature that has to verify.
    EXPECT_EQ(posted[0].second, alice.publicKey().keyID());
    EXPECT_EQ(join.inviteePublicKey, bob->publicKey());
    EXPECT_TRUE(join.verifySignature());
    EXPECT_FALSE(join.deviceLabel) << "an empty host name gives no label";
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(model->joined());
    EXPECT_EQ(model->joined()->id, "grp_pay");
    // adoptProfile is called even when the ticket has no profile: the list has one entry holding
    // nullopt, it is not empty. The port therefore has to accept a missing profile.
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_FALSE(adopted[0]) << "the ticket carried no profile";
}

TEST_F(JoinGroupModelTest, AResetDuringAJoinClearsTheEntryButTheJoinStillLands) {
    auto model = make();
    model->setCode("123456");
    model->lookUp();
    runJobs();
    model->connect();
    // The join is queued but not yet run, so the reset falls in the middle of it. Code and ticket
    // are cleared at once, yet the model stays busy until the job ends, and the job must not
    // depend on the ticket just cleared.
    model->reset();
    EXPECT_TRUE(model->isBusy());
    EXPECT_EQ(model->code(), "");
    EXPECT_FALSE(model->ticket());
    runJobs();
    EXPECT_FALSE(model->isBusy());
    ASSERT_TRUE(model->joined());
    EXPECT_EQ(posted.size(), 1u);
}

TEST(EnrollmentPresentation, TextsFollowThePurpose) {
    const DeviceIdentity alice;
    struct Case {
        std::optional<EnrollmentPurpose> purpose;
        EnrollmentPresentation expected;
    };
    // Takes the texts in the order title, detail, button, success title, success detail. It starts
    // from a joinProject presentation and overwrites those five, so a field added to the type and
    // its comparison would keep its joinProject value in all the expected rows.
    auto texts = [](std::string a, std::string b, std::string c, std::string d, std::string e) {
        EnrollmentPresentation p(ticketFor(DeviceIdentity(), EnrollmentPurpose::joinProject));
        p.confirmationTitle = std::move(a);
        p.confirmationDetail = std::move(b);
        p.primaryActionTitle = std::move(c);
        p.successTitle = std::move(d);
        p.successDetail = std::move(e);
        return p;
    };
    // The detail names different people: the inviter Alice for a new membership or an unstated
    // purpose, the invitee Bob when a computer is reconnected, since his membership stays as it
    // was.
    const std::vector<Case> cases{
        {EnrollmentPurpose::joinProject,
         texts("Join Payments?", "Invited by Alice \u00B7 you join as equal.", "Join project", "You're in Payments",
               "This computer is now part of the project. Set up access so your approved helper can reach it when needed.")},
        {EnrollmentPurpose::reconnectDevice,
         texts("Reconnect this computer to Payments?",
               "Bob already belongs to this project as equal. This enrolls this computer without changing that membership.",
               "Enroll this computer", "This computer is enrolled in Payments",
               "Your existing membership and role are unchanged. Set up access so your approved helper can reach this computer "
               "when needed.")},
        {std::nullopt,
         texts("Connect this computer to Payments?",
               "Invited by Alice as equal. The older enrollment ticket does not say whether this is a new membership or another "
               "device.",
               "Connect this computer", "This computer is connected to Payments",
               "Set up access so your approved helper can reach this computer when needed.")},
    };
    // The two sides come from tickets with different nonces and creator identities, so they are
    // equal only if neither of these reaches the comparison.
    for (const Case& c : cases) EXPECT_EQ(EnrollmentPresentation(ticketFor(alice, c.purpose)), c.expected);
}

}  // namespace
}  // namespace vantle

namespace vantle {
namespace {

TEST(InviteLaneCreatorName, IsThePartyHoldingThisDevicesKeyElseTheFirstElseOwner) {
    // Builds a party with a single device, whose id is what creatorDisplayName is asked to match.
    auto party = [](std::string name, std::string key) {
        Party p;
        p.displayName = std::move(name);
        DeviceKeyReference device;
        device.id = std::move(key);
        p.devices = {device};
        return p;
    };
    SecretGroup group;
    EXPECT_EQ(InviteLane::creatorDisplayName(group, "devkey_mine"), "Owner");
    // Carol stands first so that the key match and the fallback give different names; with Alice
    // first, a match could not be told from the fallback.
    group.parties = {party("Carol", "devkey_carol"), party("Alice", "devkey_mine")};
    EXPECT_EQ(InviteLane::creatorDisplayName(group, "devkey_mine"), "Alice") << "a member who is not the first party invites";
    EXPECT_EQ(InviteLane::creatorDisplayName(group, "devkey_elsewhere"), "Carol");
}

// Two inviters who draw the same code on one day make the same ticket id, and the relay keeps one
// ticket per id: the second one draws again instead of replacing the first one's ticket.
TEST(InviteLaneTicket, AnInviterWhoseTicketIdIsHeldOnTheRelayDrawsANewCode) {
#if !defined(VANTLE_TEST_HOOKS)
    GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
    testing::TemporaryFolder folder("vt-invite-ticket", "/tmp");
    standins::RelayStandIn relay(folder.path());
    TestHooks::setHTTPSTrustAnchorsOverride(relay.certificate());
    const DeviceIdentity earlier, later;
    const EnrollmentTicket theirs = ticketFor(earlier, EnrollmentPurpose::joinProject, std::nullopt, "111111");
    InviteLane::upload(relay.baseURL(), theirs);

    std::deque<std::string> codes;
    // Takes the front code without checking for an empty deque, so each scenario has to supply at
    // least as many codes as it causes draws.
    const auto draw = [&] {
        const std::string code = codes.front();
        codes.pop_front();
        return code;
    };
    const auto make = [&](const std::string& code) { return ticketFor(later, EnrollmentPurpose::joinProject, std::nullopt, code); };
    // The count runs over the relay's whole life, which is why the later expectation is 3 plus
    // codeDraws.
    const auto lookups = [&] { return relay.requestsStartingWith("GET /v1/enroll/"); };

    // The first two draws lead to the id of the ticket already uploaded, the third to a free one.
    // That makes three look-ups, one per draw.
    codes = {"111111", "111111", "222222"};
    const InviteLane::DrawnTicket drawn = InviteLane::ticketWithUnheldId(relay.baseURL(), draw, make);
    EXPECT_EQ(drawn.code, "222222");
    EXPECT_EQ(drawn.ticket.id, OneTimeCode::lookupKey("222222", drawn.ticket.createdAt));
    EXPECT_EQ(lookups(), 3u);
    InviteLane::upload(relay.baseURL(), drawn.ticket);
    ASSERT_TRUE(relay.ticket(theirs.id));
    EXPECT_EQ(*relay.ticket(theirs.id), BridgeJSON::encodeString(theirs.toJSON()))
        << "the first inviter's ticket is still the one under its id";

    // A relay that holds every id drawn ends the invite; one that cannot answer leaves it to the upload.
    codes = std::deque<std::string>(InviteLane::codeDraws, "111111");
    // The deque holds exactly codeDraws copies of the held code: each costs one look-up, and a
    // draw beyond the limit would find it empty.
    try {
        (void)InviteLane::ticketWithUnheldId(relay.baseURL(), draw, make);
        ADD_FAILURE() << "an id the relay holds was used";
    } catch (const GroupsError& error) {
        EXPECT_STREQ(error.what(), "The relay already holds an invite for every code drawn. Try the invite again.");
    }
    EXPECT_EQ(lookups(), 3u + InviteLane::codeDraws);
    // A 500 says nothing about whether the id is held, so the first code is kept although its id
    // is in fact taken. Only one code is supplied, since no second draw may follow.
    relay.forceAnswer(500);
    codes = {"111111"};
    EXPECT_EQ(InviteLane::ticketWithUnheldId(relay.baseURL(), draw, make).code, "111111");
    relay.forceAnswer(std::nullopt);
    TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
#endif
}

}  // namespace
}  // namespace vantle
