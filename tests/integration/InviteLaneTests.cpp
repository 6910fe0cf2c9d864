// The invite and request-auth lanes of the real staged app over a temporary home, the
// protected-state stand-in and the stand-in relay: the invite receipt, the ticket the relay
// keeps, the access request row and its deadline, a relay that answers 201, a missing SSH key, a
// refused device-owner check; and a request-auth whose answers the test signs as the member's
// device (approved, declined, timed out, signed by another device, no relay).

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleAssistProtocol/AuthCeremony.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleDeviceProtocol/PairingCeremony.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <regex>
#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::staged::app;
using testing::staged::stagedBundle;

using testing::staged::LaneRun;

using testing::readText;

// Gives a time point, so the tests can subtract two dates and compare the gap with a count of
// seconds. The field must hold date text that the parser accepts, because the result is
// dereferenced directly.
BridgeDate dateOf(const nlohmann::json& value) { return *BridgeJSON::parseDate(value.get<std::string>()); }

// The lanes run in a child process and the checks in the test process, so both must see the same
// home, protected state and relay. The hooks set that up for the test process, the environment in
// run() for the child.
class InviteLanes : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns before relay_ is built and the test body does not run. TearDown still
        // does, so it must not touch relay_.
        if (!fs::exists(app)) GTEST_SKIP() << "the staged bundle is not built yet";
        TestHooks::setHomeOverride(home_.path());
        relay_ = std::make_unique<standins::RelayStandIn>(relayFolder_.path());
        TestHooks::setHTTPSTrustAnchorsOverride(relay_->certificate());
        // By default the device-owner check is allowed; a test that needs a refusal rewrites the
        // script before its run.
        answers("allow\nallow\nallow\nallow\n");
        fs::create_directories(home_.path() / ".ssh");
        std::ofstream(home_.path() / ".ssh/id_ed25519.pub") << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFakeKeyForTests alice@test\n";
    }
    void TearDown() override {
        // The overrides belong to the process, not the fixture. Left set, they would point the
        // next test at this test's home and certificate.
        TestHooks::setHomeOverride(std::nullopt);
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
    }

    // Opening the stream truncates the file, so each call replaces the whole script. The temporary
    // stream closes at the end of the statement, so the text is written before a later run reads
    // it.
    void answers(const std::string& lines) const { std::ofstream(relayFolder_.path() / "answers") << lines; }

    LaneRun run(std::vector<std::string> arguments, std::optional<std::string> relayURL = std::nullopt) const {
        ChildProcessOptions options;
        options.executable = app;
        options.arguments = std::move(arguments);
        options.environment = {"VANTLE_TEST_HOME=" + home_.path().string(),
                               "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                               "VANTLE_TEST_STATE_ROOT=" + state_.root().string(),
                               "VANTLE_TEST_GROUP=" + state_.group(),
                               "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                               "VANTLE_TEST_RELAY_BASE_URL=" + relayURL.value_or(relay_->baseURL()),
                               "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + relay_->certificate().string(),
                               "VANTLE_TEST_DEVICE_AUTH_SCRIPT=" + (relayFolder_.path() / "answers").string(),
                               "PATH=/usr/bin:/bin"};
        options.workingDirectory = home_.path();
        ChildProcess::Result result = ChildProcess::run(options, {}, 120s);
        // A child ended by a signal reports 128 plus its number, so signal 9 gives 137 and cannot
        // pass for one of the lanes' own statuses, 0 to 3.
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput)};
    }

    // The child creates the group and the test process reads it back from the registry. The state
    // is new for each test, so the first group is the one just made. Later runs name it by its
    // project, payments, while receipts show the display name, Payments.
    SecretGroup createPayments() {
        const LaneRun created = run({"--group-create", "Payments", "--as", "Alice"});
        EXPECT_EQ(created.status, 0) << created.out;
        return GroupRegistry().groups().front();
    }

    fs::path preauthorizationFile() const { return ProtectedFolder::pathOf("Invites/v1") / "invite-access-requests.json"; }

    testing::TemporaryFolder home_{"vt-invite-home"};
    testing::TemporaryFolder runtime_{"vt-invite-run"};
    testing::TemporaryFolder relayFolder_{"vt-invite-relay", "/tmp"};
    testing::ProtectedStateStandIn state_;
    // Declared after relayFolder_ because members are destroyed in reverse order: the relay goes
    // first, while its folder still exists.
    std::unique_ptr<standins::RelayStandIn> relay_;
};

TEST_F(InviteLanes, AnInviteWithAccessDaysPrintsItsReceiptUploadsTheTicketAndKeepsOneUnboundRow) {
    createPayments();
    const LaneRun invited = run({"--invite", "Bob", "--group", "payments", "--request-access-days", "7"});
    ASSERT_EQ(invited.status, 0) << invited.out;
    ASSERT_EQ(invited.out.back(), '\n');
    const auto receipt = nlohmann::json::parse(invited.out);
    EXPECT_EQ(receipt.at("status"), "invited");
    // The code is compared as text, so one with leading zeros such as 004217 still counts as six
    // digits.
    EXPECT_TRUE(std::regex_match(receipt.at("pairingCode").get<std::string>(), std::regex("[0-9]{6}")));
    EXPECT_EQ(receipt.at("purpose"), "join-project");
    EXPECT_EQ(receipt.at("profile"), nlohmann::json::array());
    // No reason was passed on the command line, so this is the lane's default text; the 7 comes
    // from --request-access-days.
    EXPECT_EQ(receipt.at("accessRequest"), (nlohmann::json{{"reason", "Help with the machine"}, {"requestedDays", 7}}));
    EXPECT_TRUE(receipt.at("next").get<std::string>().ends_with("Nothing is granted until they approve."));
    EXPECT_EQ(receipt.at("group"), "Payments");
    EXPECT_EQ(receipt.at("invitee"), "Bob");
    EXPECT_EQ(receipt.at("relay"), relay_->baseURL());

    const std::string ticketId = receipt.at("ticketId");
    const auto held = relay_->ticket(ticketId);
    ASSERT_TRUE(held) << "the stand-in keeps the ticket under the receipt's ticketId";
    const auto ticket = nlohmann::json::parse(*held);
    // The expiry in the receipt and the creation time on the relay must be exactly one day apart,
    // so both have to derive from the same moment.
    EXPECT_EQ(dateOf(receipt.at("expiresAt")) - dateOf(ticket.at("createdAt")), 86400s);
    EXPECT_EQ(ticket.at("creatorDisplayName"), "Alice");
    EXPECT_EQ(held->find(receipt.at("pairingCode").get<std::string>()), std::string::npos) << "the code never travels";
    // The invitee finds it with the code it was read.
    EXPECT_EQ(HTTPRelayMailbox(relay_->baseURL()).fetchTicket(receipt.at("pairingCode").get<std::string>()).id, ticketId);

    const auto rows = nlohmann::json::parse(readText(preauthorizationFile()));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("ticketId"), ticketId);
    // At invite time nobody knows which device will join, so the row must not name one yet.
    EXPECT_FALSE(rows[0].contains("responderDeviceKeyId"));
    // The join deadline lies one day past the ticket's expiry, thus two days after its creation:
    // 86400 s + 86400 s = 172800 s.
    EXPECT_EQ(dateOf(rows[0].at("joinDeadline")) - dateOf(receipt.at("expiresAt")), 86400s);
    const auto issued = nlohmann::json::parse(readText(ProtectedFolder::pathOf("Invites/v1") / "issued-invites.json"));
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].at("ticketId"), ticketId);
    // The relay holds only the commitment to the pairing nonce; the nonce waits in the issued
    // record until the invitee's join is in.
    EXPECT_FALSE(ticket.contains("pairingNonce")) << *held;
    const std::optional<Bytes> nonce = Base64::decode(issued[0].at("pairingNonce").get<std::string>());
    ASSERT_TRUE(nonce && nonce->size() == 32u);
    // The commitment is computed over the 32 decoded bytes, not over their Base64 text. Equality
    // ties the local issued record to the ticket the relay holds.
    EXPECT_EQ(ticket.at("pairingNonceCommitment"), EnrollmentTicket::commitment(*nonce));
}

// The steps build on each other: the first invite leaves one access row and one issued record, and
// the later ones are checked against those counts.
TEST_F(InviteLanes, RelayRefusalMissingKeyAndRefusedOwnerEachEndTheInvite) {
    createPayments();
    // Parsing throws on anything but JSON, so each use also checks that a failed lane still prints
    // a JSON receipt.
    const auto message = [](const LaneRun& r) { return nlohmann::json::parse(r.out).at("message").get<std::string>(); };

    // 201 is a success code in HTTP, yet the lane must treat it as a refusal. The forced answer
    // holds until it is cleared below.
    relay_->forceAnswer(201, "{}");
    const LaneRun refused = run({"--invite", "Bob", "--group", "payments", "--request-access-days", "7"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(message(refused), "The relay rejected the enrollment ticket (HTTP 201)");
    // The row is there although the upload failed, so recording it does not depend on the relay's
    // consent.
    EXPECT_EQ(nlohmann::json::parse(readText(preauthorizationFile())).size(), 1u) << "the row stays";
    relay_->forceAnswer(std::nullopt);

    fs::remove(home_.path() / ".ssh/id_ed25519.pub");
    const LaneRun noKey = run({"--invite", "Cy", "--group", "payments", "--request-access-days", "7"});
    EXPECT_EQ(noKey.status, 1);
    EXPECT_EQ(message(noKey),
              "No SSH public key found, so no access request could be sent. Create one with `ssh-keygen -t ed25519` first.");

    answers("deny\n");
    const std::string before = readText(preauthorizationFile());
    // This invite asks for no access days on purpose: the SSH key is still gone, and with the flag
    // the run could end on the missing key instead of the refused check. A refusal gives status 2,
    // other failures 1.
    const LaneRun denied = run({"--invite", "Dee", "--group", "payments"});
    EXPECT_EQ(denied.status, 2);
    EXPECT_EQ(message(denied), "Your password was not accepted. Check it and try again.");
    // Comparing the whole text catches a changed row as well as an added or removed one.
    EXPECT_EQ(readText(preauthorizationFile()), before);
    EXPECT_EQ(nlohmann::json::parse(readText(ProtectedFolder::pathOf("Invites/v1") / "issued-invites.json")).size(), 1u)
        << "only the first, uploaded-or-not ticket was recorded";

    const LaneRun noGroup = run({"--invite", "Bob", "--group", "ledger"});
    EXPECT_EQ(noGroup.status, 1);
    EXPECT_EQ(message(noGroup), "No group for project 'ledger'. Create it with `vantle group create`.");
}

TEST_F(InviteLanes, RequestAuthReportsTheMembersSignedAnswer) {
    SecretGroup group = createPayments();
    // Bob joins as an equal with a device the test plays.
    const DeviceIdentity bob;
    // A second device of the same member, for the case where a valid group device answers a
    // request addressed to the other one.
    const DeviceIdentity otherBobDevice;
    EnrollmentTicket::Details details{.groupId = group.id,
                                      .groupDisplayName = group.displayName,
                                      .project = group.project,
                                      .inviteeDisplayName = "Bob",
                                      .inviteeRole = PartyRole::equal,
                                      .enrollmentPurpose = EnrollmentPurpose::joinProject,
                                      .profile = std::nullopt,
                                      .creatorDisplayName = "Alice"};
    // A throwaway identity is enough as creator, because this ticket is used only in memory here
    // and never goes to the relay.
    const DeviceIdentity creator;
    const EnrollmentTicket ticket =
        EnrollmentTicket::make("123456", details, creator, AuthCeremony::randomNonce(), std::chrono::system_clock::now(), 86400s);
    group = PairingCeremony::accept(PairingCeremony::buildJoin(ticket, bob, "bobs-laptop"), group);
    // Starts from the group returned by the first join; starting from the original would lose the
    // laptop.
    group = PairingCeremony::accept(PairingCeremony::buildJoin(ticket, otherBobDevice, "bobs-desktop"), group);
    // The lanes load the group in their own process, so both joins must be saved before the first
    // ask, or Bob would be unknown to them.
    GroupRegistry().upsert(group);
    std::string aliceKey;
    // Alice's device was made by the app, so its key id has to be read from the group. Bob's
    // answers are addressed to it.
    for (const Party& party : group.parties)
        if (party.displayName == "Alice") aliceKey = party.devices.front().id;

    const HTTPRelayMailbox runtime(relay_->baseURL());
    // Runs the lane while answering its request as `signer`, once it is on the relay.
    auto ask = [&](const DeviceIdentity* signer, bool approved, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"--request-auth", "bob", "--group", "payments"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // run() blocks until the app exits, and the app waits for the answer, so the lane needs
        // its own thread while this one replies. The references it captures stay valid because
        // lane.get() waits for it before ask returns.
        auto lane = std::async(std::launch::async, [&, arguments] { return run(arguments); });
        if (signer) {
            std::vector<TaggedMessage<AuthRequest>> requests;
            // Polls up to 200 times with 100 ms between tries, about 20 s plus the fetches, to
            // give the child time to start and post. If nothing comes, the check below fails and
            // no answer is sent.
            for (int i = 0; i < 200 && requests.empty(); ++i) {
                requests =
                    runtime.fetch<AuthRequest>(RelayMessageKinds::authRequest, GroupId(group.id), DeviceKeyId(bob.publicKey().keyID()));
                if (requests.empty()) std::this_thread::sleep_for(100ms);
            }
            EXPECT_EQ(requests.size(), 1u);
            if (!requests.empty()) {
                // Takes the request off the relay. Otherwise the next ask would find two and might
                // answer the old one.
                runtime.ack(requests.front().envelopeId);
                // The display name is Bob whoever signs, so only the signature tells the asked
                // device from the other one.
                runtime.postAuthResponse(
                    AuthCeremony::respond(requests.front().message, approved, *signer, "Bob", std::chrono::system_clock::now()),
                    GroupId(group.id), DeviceKeyId(aliceKey));
            }
        }
        return lane.get();
    };

    const LaneRun approved = ask(&bob, true);
    EXPECT_EQ(approved.status, 0) << approved.out;
    const auto receipt = nlohmann::json::parse(approved.out);
    const std::string requestId = receipt.at("requestId");
    // Compares the whole line, which fixes the key order, the default reason and the final
    // newline; only the random requestId is spliced in.
    EXPECT_EQ(approved.out, R"({"group":"Payments","reason":"Please confirm your device","requestId":")" + requestId +
                                R"(","responder":"Bob","status":"approved"})" + "\n");
    // The pattern is a lowercase version 4 UUID: the third group starts with 4, the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(requestId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    const LaneRun declined = ask(&bob, false);
    EXPECT_EQ(declined.status, 2);
    EXPECT_EQ(nlohmann::json::parse(declined.out).at("status"), "declined");

    // The answer says approved, but the wrong device signed it, so it must end as an error and
    // neither as approved nor as declined.
    const LaneRun foreign = ask(&otherBobDevice, true);
    EXPECT_EQ(foreign.status, 1) << "another device of the group answered for the one asked";
    EXPECT_EQ(nlohmann::json::parse(foreign.out).at("status"), "error");

    // Without a signer nobody polls or acknowledges. The three earlier requests were acknowledged,
    // so the single envelope found below is the one this run posted before giving up.
    const LaneRun timedOut = ask(nullptr, true, {"--timeout", "0"});
    EXPECT_EQ(timedOut.status, 3);
    EXPECT_EQ(nlohmann::json::parse(timedOut.out).at("status"), "timeout");
    EXPECT_EQ(runtime.fetch<AuthRequest>(RelayMessageKinds::authRequest, GroupId(group.id), DeviceKeyId(bob.publicKey().keyID())).size(),
              1u)
        << "the auth-req envelope is on the relay";

    const auto started = std::chrono::steady_clock::now();
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails at
    // once. The 30 s bound, well under the 120 s limit of run(), shows that the lane reports this
    // instead of waiting for an answer.
    const LaneRun unreachable = run({"--request-auth", "Bob", "--group", "payments"}, "https://127.0.0.1:1/");
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(nlohmann::json::parse(unreachable.out).at("status"), "error");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace vantle
