// Peer secret entry from the asking side, with the real staged `Vantle` and `vantle` over a
// temporary home, the protected-state stand-in, the stand-in relay and the stand-in production
// tool. The registry's group lists a peer "Bob" whose one device the test plays through the
// library: it fetches the request the lane posted, and makes, seals and posts the reply.

#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "VantleRelayProtocol/PeerSecretEntryPolicy.h"
#include "standins/RelayStandIn.h"
#include "support/ByteSearch.h"
#include "support/ProtectedStateFixture.h"
#include "support/StagedBundle.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"
#include "support/TrialInstallSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = PeerSecretEntryOutcome;

using testing::staged::app;
using testing::staged::stagedBundle;
using testing::staged::tool;
const std::string enteredValue = "pse-e2e-Value-7f3a91c2d4";
// Shared by seedGroup() and answerAsBob(): Bob lists the relay under this group, so a different id
// in either place would leave him waiting until his deadline.
constexpr const char* paymentsGroupId = "grp_payments";

// The status starts at -1, which no finished run reports, so a result that was never filled in
// does not look like success.
struct EntryLaneRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The relay, its certificate and Bob's key are made anew for each test, so storedCount() and the
// store begin at zero every time.
class PeerSecretEntryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-ins need the test build's seams";
#else
        if (!fs::exists(app) || !fs::exists(tool)) GTEST_SKIP() << "the staged bundle is not built yet";
        TestHooks::setHomeOverride(home_.path());
        // The folder and the relay are created here and not as plain members, so a skipped test
        // starts no relay. The folder must exist before the relay that is given its path.
        relayFolder_.emplace("vt-pse-e2e-relay", "/tmp");
        relay_ = std::make_unique<standins::RelayStandIn>(relayFolder_->path());
        TestHooks::setHTTPSTrustAnchorsOverride(relay_->certificate());
        // The stand-in production tool where the install puts it, and its catalog.
        if (const std::string reason = testing::TrialInstallSettings::whyNotHere(); !reason.empty()) GTEST_SKIP() << reason;
        testing::installTollhouseStandIn(install_.root(), 0751, toolFolder());
        fs::create_directories(toolFolder());
        // The catalog offers API_KEY alone; a test that asks for another field has to rewrite this
        // file first.
        std::ofstream(toolFolder() / "catalog.json")
            << R"({"version":1,"projects":[{"project":"payments","fields":[{"id":"host:payments:API_KEY","key":"API_KEY"}]}]})";
        fs::create_directories(home_.path() / ".config/Vantle");
        fs::permissions(home_.path() / ".config/Vantle", fs::perms(0700));
        // The lane needs an operatorID before it records or sends anything. The grammar test
        // removes this file to show that.
        std::ofstream(home_.path() / ".config/Vantle/defaults.json") << R"({"operatorID":"ops@example.com"})";
        fs::permissions(home_.path() / ".config/Vantle/defaults.json", fs::perms(0600));
        seedGroup();
#endif
    }
    // This also runs after a skipped SetUp, when relay_ may still be null; resetting a null
    // pointer does nothing.
    void TearDown() override {
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
        TestHooks::setHomeOverride(std::nullopt);
#endif
        relay_.reset();
    }

    // The tool's folder lies inside the home, and its log holds the standard input of each run,
    // the value included. That is why the search for leaked copies leaves it out.
    fs::path toolFolder() const { return home_.path() / ".tollhouse-standin"; }

    // Builds a group of two equal parties of which one, Bob, can answer: he has a device with a
    // public key, and Ana has a device without one.
    void seedGroup() const {
        const BridgeDate when = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        SecretGroup group;
        group.id = paymentsGroupId;
        group.project = "payments";
        group.displayName = "Payments";
        group.formation = Formation::dualPartyEqual;
        Party bob;
        bob.id = "party-bob";
        bob.displayName = "Bob";
        bob.role = PartyRole::equal;
        bob.addedAt = when;
        DeviceKeyReference device;
        // The device id is the key's own keyID, and answerAsBob() lists the relay under the same
        // id. The two must agree for the request to reach him.
        device.id = bob_.publicKey().keyID();
        device.publicKey = bob_.publicKey();
        device.addedAt = when;
        bob.devices = {device};
        // Ana starts as a copy of Bob, so her id, name, device id and key all have to be replaced.
        // Dropping the key is what makes her a member who cannot be asked.
        Party other = bob;
        other.id = "party-ana";
        other.displayName = "Ana";
        other.devices.front().id = "devkey_00000000000000000000000000000000";
        other.devices.front().publicKey.reset();
        group.parties = {other, bob};
        group.createdAt = when;
        group.updatedAt = when;
        GroupRegistry().upsert(group);
    }

    std::vector<std::string> environment(std::optional<std::string> crashPoint = std::nullopt) const {
        std::vector<std::string> variables{"VANTLE_TEST_HOME=" + home_.path().string(),
                                           "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
                                           "VANTLE_TEST_STATE_ROOT=" + state_.root().string(),
                                           "VANTLE_TEST_GROUP=" + state_.group(),
                                           "VANTLE_TEST_INSTALLED_APP=" + stagedBundle.string(),
                                           install_.environment(),
                                           "VANTLE_TEST_RELAY_BASE_URL=" + relay_->baseURL(),
                                           "VANTLE_TEST_HTTPS_TRUST_ANCHORS=" + relay_->certificate().string(),
                                           "PATH=/usr/bin:/bin"};
        if (crashPoint) variables.push_back("VANTLE_TEST_CRASH_POINT=" + *crashPoint);
        return variables;
    }

    EntryLaneRun run(const fs::path& program, std::vector<std::string> arguments,
                     std::optional<std::string> crashPoint = std::nullopt) const {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = std::move(arguments);
        options.environment = environment(std::move(crashPoint));
        options.workingDirectory = home_.path();
        // The limit of 180 s is well above the longest wait passed to the tool, 60 s, so a run
        // that gives up by itself is never cut short first.
        ChildProcess::Result result = ChildProcess::run(options, {}, 180s);
        return {result.status.exited ? result.status.code : 128 + result.status.signal, stringOf(result.standardOutput),
                stringOf(result.standardError)};
    }
    // The extra arguments go after the fixed ones, so a test adds its timeout without repeating
    // the request.
    std::future<EntryLaneRun> ask(std::vector<std::string> more = {}, std::optional<std::string> crashPoint = std::nullopt) const {
        std::vector<std::string> arguments{"request",  "--project", "payments",    "--field", "API_KEY",
                                           "--reason", "e2e",       "--from-peer", "Bob"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        // The arguments are captured by copy because they are locals of ask(), which returns while
        // the child is still running. The fixture is captured by pointer: a future from std::async
        // waits in its destructor, so the run ends before the fixture is destroyed even when a
        // failed ASSERT leaves the test early.
        return std::async(std::launch::async, [this, arguments, crashPoint] { return run(tool, arguments, crashPoint); });
    }

    HTTPRelayMailbox relayClient() const { return HTTPRelayMailbox(relay_->baseURL()); }

    // Bob's device: waits for a request addressed to it and answers it.
    std::optional<PeerSecretEntryRequest> answerAsBob(Outcome outcome) const {
        // Polls every 200 ms for up to 60 s and returns nullopt if no request came, which the
        // callers turn into a failed assertion.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const StoredRelayEnvelope& envelope :
                 relayClient().list(GroupId(paymentsGroupId), DeviceKeyId(bob_.publicKey().keyID()))) {
                // The nonce field carries the message's tag here, so envelopes of another kind
                // addressed to Bob are passed over and not acknowledged.
                if (envelope.nonce != PeerSecretEntryPolicy::requestTag) continue;
                // A request travels as Base64 of its JSON and is readable without a key; it holds
                // no value. The reply is the part that gets sealed.
                const std::optional<Bytes> bytes = Base64::decode(envelope.ciphertext);
                if (!bytes) continue;
                PeerSecretEntryRequest request = PeerSecretEntryRequest::decode(BridgeJSON::decode(ByteView(*bytes)));
                // These checks record a failure but do not stop the helper. Bob still replies, so
                // the waiting tool can finish and the test does not sit out its timeout.
                EXPECT_NO_THROW(request.validate());
                EXPECT_TRUE(request.verifySignature());
                // Acknowledged before the reply is posted, so this request no longer waits for
                // Bob.
                relayClient().ack(EnvelopeId(envelope.id));
                const PeerSecretEntrySealedPayload payload =
                    PeerSecretEntryCeremony::makeReply(request, outcome, enteredValue, bob_, "Bob", std::chrono::system_clock::now());
                (void)relayClient().post(PeerSecretEntryCeremony::sealReply(payload, bob_, request, "reply-" + request.id));
                return request;
            }
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    }

    std::vector<nlohmann::json> toolRuns() const {
        std::vector<nlohmann::json> runs;
        std::ifstream stream(toolFolder() / "log.jsonl");
        for (std::string line; std::getline(stream, line);) runs.push_back(nlohmann::json::parse(line));
        return runs;
    }
    // Counts the runs that change production, told by their third argument, intake or replace.
    // Reads of the catalog are logged as well and must not count; the size check keeps runs with
    // fewer than three arguments from being indexed.
    std::size_t writes() const {
        std::size_t count = 0;
        for (const auto& run : toolRuns())
            if (run["argv"].size() > 2 && (run["argv"][2] == "intake" || run["argv"][2] == "replace")) ++count;
        return count;
    }
    // Every file of the home but the stand-in tool's own folder that holds the value.
    std::vector<fs::path> filesHoldingTheValue() const { return testing::filesHolding(home_.path(), {enteredValue}, toolFolder()); }
    // A new store object for each call, made after the child process has written its entries.
    OutboundPeerSecretEntryStore store() const { return OutboundPeerSecretEntryStore(); }

    testing::TemporaryFolder home_{"vt-pse-home"};
    testing::TrialInstallSettings install_;
    testing::TemporaryFolder runtime_{"vt-pse-run"};
    testing::ProtectedStateStandIn state_;
    std::optional<testing::TemporaryFolder> relayFolder_;
    // Declared after relayFolder_, so it is destroyed before the folder it works in, even if
    // TearDown did not get to it.
    std::unique_ptr<standins::RelayStandIn> relay_;
    DeviceIdentity bob_;
};

TEST_F(PeerSecretEntryEndToEnd, TheLaneGrammarAndTheEmptyStatus) {
    const std::string usage =
        R"({"message":"Usage: Vantle --request-peer-secret --project <p> --field <f> --reason <r> --from-peer <party>","status":"error"})";
    struct Case {
        const char* situation;
        std::vector<std::string> arguments;
        int status;
        std::string out;
    };
    // Status 64 is for a malformed command line and 1 for a well-formed request that cannot be
    // met. In the --wait case the option swallows "--project", so "payments" is then read as an
    // option with no argument after it, and the message names "payments".
    const Case cases[] = {
        {"the flag alone", {"--request-peer-secret"}, 64, usage + "\n"},
        {"no --from-peer", {"--request-peer-secret", "--project", "payments", "--field", "API_KEY", "--reason", "r"}, 64, usage + "\n"},
        {"--wait takes --project as its value",
         {"--request-peer-secret", "--wait", "--project", "payments"},
         64,
         R"({"message":"Missing argument after payments","status":"error"})"
         "\n"},
        {"an unknown option",
         {"--request-peer-secret", "--color", "red"},
         64,
         R"({"message":"Unknown option: --color","status":"error"})"
         "\n"},
        {"the status form's unknown option",
         {"--request-peer-secret-status", "--field", "x"},
         64,
         R"({"message":"Unknown option: --field","status":"error"})"
         "\n"},
        {"the status form on a fresh home",
         {"--request-peer-secret-status"},
         0,
         R"({"note":"Value-free. `pending` means the peer has not decided; a placed row names production's transaction and key identity, never a value.","requests":[],"status":"ok"})"
         "\n"},
        {"no group for the project",
         {"--request-peer-secret", "--project", "billing", "--field", "API_KEY", "--reason", "r", "--from-peer", "Bob"},
         1,
         R"({"message":"No group for project 'billing'.","status":"error"})"
         "\n"},
        {"nobody of that name",
         {"--request-peer-secret", "--project", "payments", "--field", "API_KEY", "--reason", "r", "--from-peer", "Zed"},
         1,
         R"({"message":"No group member named 'Zed' in Payments.","status":"error"})"
         "\n"},
    };
    for (const Case& c : cases) {
        const EntryLaneRun result = run(app, c.arguments);
        EXPECT_EQ(result.status, c.status) << c.situation << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.situation;
    }
    // Neither the malformed commands nor the requests with an unknown project or peer may create
    // the store's folder, and reading the status of an empty home must not create it either.
    EXPECT_FALSE(fs::exists(home_.path() / ".local/share/Vantle/PeerSecretEntry"));

    // A party without a retained key cannot send a reply anyone could verify.
    const EntryLaneRun ana =
        run(app, {"--request-peer-secret", "--project", "payments", "--field", "API_KEY", "--reason", "r", "--from-peer", "an"});
    // "an" is enough to find Ana, while "Zed" above matched nobody, so this refusal comes from her
    // missing key and not from the lookup.
    EXPECT_EQ(ana.status, 1);
    EXPECT_NE(ana.out.find("Ana has no device with a retained public key in Payments"), std::string::npos) << ana.out;

    // Without the operator identity nothing is recorded or sent.
    fs::remove(home_.path() / ".config/Vantle/defaults.json");
    const EntryLaneRun unset =
        run(app, {"--request-peer-secret", "--project", "payments", "--field", "API_KEY", "--reason", "r", "--from-peer", "Bob"});
    EXPECT_EQ(unset.status, 1);
    EXPECT_NE(unset.out.find("operatorID"), std::string::npos) << unset.out;
    // Holds for all the runs of this test together: no refused request has left an envelope on the
    // relay.
    EXPECT_EQ(relay_->storedCount(), 0u);
    EXPECT_FALSE(fs::exists(home_.path() / ".local/share/Vantle/PeerSecretEntry"));
}

TEST_F(PeerSecretEntryEndToEnd, AnEnteredValueIsPlacedOnceAndAppearsNowhereElse) {
    auto asked = ask({"--timeout", "60"});
    const std::optional<PeerSecretEntryRequest> request = answerAsBob(Outcome::entered);
    ASSERT_TRUE(request) << "no request reached Bob's device";
    const EntryLaneRun result = asked.get();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const nlohmann::json receipt = nlohmann::json::parse(result.out);
    EXPECT_EQ(receipt["status"], "placed");
    // Ties the receipt to the request Bob really answered.
    EXPECT_EQ(receipt["requestId"], request->id);
    EXPECT_EQ(receipt["responder"], "Bob");
    EXPECT_EQ(receipt["message"], "Placed in payments production by Bob");
    ASSERT_TRUE(receipt.contains("transactionId"));
    // The transaction id is checked by its prefix and the key id by its length, as the rest
    // differs from run to run.
    EXPECT_TRUE(receipt["transactionId"].get<std::string>().starts_with("secret-intake:payments:"));
    EXPECT_EQ(receipt["keyId"].get<std::string>().size(), 12u);
    EXPECT_EQ(request->requesterDisplayName, "Me");

    EXPECT_EQ(writes(), 1u);
    std::size_t withValue = 0;
    // Each comparison adds 1 or 0, so this counts runs and not occurrences. It covers every logged
    // run, including those that writes() leaves out.
    for (const auto& run : toolRuns()) withValue += run["stdin"].get<std::string>().find(enteredValue) != std::string::npos;
    EXPECT_EQ(withValue, 1u) << "the tool received the value once, on its input";
    EXPECT_EQ(result.out.find(enteredValue), std::string::npos);
    EXPECT_EQ(result.err.find(enteredValue), std::string::npos);
    // The streamed part is evaluated after a failure, when the list has at least one entry, so
    // front() is not called on an empty list.
    EXPECT_TRUE(filesHoldingTheValue().empty()) << filesHoldingTheValue().front();

    const EntryLaneRun listed = run(tool, {"request", "status"});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    const nlohmann::json status = nlohmann::json::parse(listed.out);
    ASSERT_EQ(status["requests"].size(), 1u);
    EXPECT_EQ(status["requests"][0]["status"], "placed");
}

TEST_F(PeerSecretEntryEndToEnd, ADeclineEndsTheWaitWithStatusTwo) {
    auto asked = ask({"--timeout", "60"});
    ASSERT_TRUE(answerAsBob(Outcome::declined));
    const EntryLaneRun result = asked.get();
    // The exit status tells the outcomes apart: 0 for placed, 2 for declined, 3 for still pending.
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["status"], "declined");
    EXPECT_EQ(writes(), 0u);
}

TEST_F(PeerSecretEntryEndToEnd, WithoutAReplyTheRequestStaysPendingAndASecondRunReusesIt) {
    // Nobody plays Bob here, so get() is called at once and the tool waits out its 10 s.
    const EntryLaneRun first = ask({"--timeout", "10"}).get();
    EXPECT_EQ(first.status, 3) << first.out << first.err;
    EXPECT_EQ(nlohmann::json::parse(first.out)["status"], "pending");
    EXPECT_EQ(relay_->storedCount(), 1u);
    // While it is pending, Bob's device is not retired from under it.
    const EntryLaneRun retire = run(app, {"--group-retire-device", "--project", "payments", "--device", bob_.publicKey().keyID()});
    EXPECT_EQ(retire.status, 2) << retire.out;
    EXPECT_NE(retire.out.find("A pending request is addressed to that device"), std::string::npos) << retire.out;

    // The same field is asked for with another reason and with "bob" in lower case. The peer still
    // matches, and the pending request is found again instead of a second one being made.
    const EntryLaneRun second = run(tool, {"request", "--project", "payments", "--field", "API_KEY", "--reason", "a later reason",
                                           "--from-peer", "bob", "--timeout", "10"});
    EXPECT_EQ(second.status, 3) << second.out << second.err;
    const nlohmann::json receipt = nlohmann::json::parse(second.out);
    EXPECT_TRUE(receipt["note"].get<std::string>().starts_with(
        "An existing awaiting request for this field was reused; its reason remains authoritative."));
    EXPECT_EQ(relay_->storedCount(), 1u) << "nothing new was sent";
    ASSERT_EQ(store().entries().size(), 1u);
    // The first reason stands, since that is the text in the request already sent to Bob;
    // replacing it locally would make the store differ from what he sees.
    EXPECT_EQ(store().entries().front().request.reason, "e2e");

    // A newer request of another field comes first in the listing.
    std::ofstream(toolFolder() / "catalog.json")
        << R"({"version":1,"projects":[{"project":"payments","fields":[{"id":"host:payments:API_KEY","key":"API_KEY"},{"id":"host:payments:OTHER","key":"OTHER"}]}]})";
    // More than a second apart, the two requests fall in different whole seconds, so the
    // newest-first order checked below cannot come down to a tie.
    std::this_thread::sleep_for(1100ms);
    // A wait of 0 posts the request and returns as pending without polling for a reply. The app's
    // lane calls the option --wait where the tool's command takes --timeout.
    EXPECT_EQ(run(app, {"--request-peer-secret", "--project", "payments", "--field", "OTHER", "--reason", "r", "--from-peer", "bob",
                        "--wait", "0"})
                  .status,
              3);
    const nlohmann::json listed = nlohmann::json::parse(run(tool, {"request", "status"}).out);
    ASSERT_EQ(listed["requests"].size(), 2u);
    EXPECT_EQ(listed["requests"][0]["fieldKey"], "OTHER");
    EXPECT_EQ(listed["requests"][1]["fieldKey"], "API_KEY");
    EXPECT_EQ(listed["requests"][1]["status"], "pending");
}

TEST_F(PeerSecretEntryEndToEnd, KilledAfterTheClaimTheEntryStaysPlacingAndNothingRetriesProduction) {
    // The child ends at the named point, after it has claimed Bob's reply and before production is
    // written.
    auto asked = ask({"--timeout", "60"}, "peer-secret-entry-after-claim");
    const std::optional<PeerSecretEntryRequest> request = answerAsBob(Outcome::entered);
    ASSERT_TRUE(request);
    const EntryLaneRun killed = asked.get();
    EXPECT_NE(killed.status, 0) << killed.out;
    const std::optional<PendingPeerSecretEntry> entry = store().entry(request->id);
    ASSERT_TRUE(entry);
    // The claim is stored before the production tool is called to write. After a crash the entry
    // therefore says placing, which tells later runs that this reply is already taken.
    ASSERT_EQ(entry->state, PendingPeerSecretEntry::State::placing);
    ASSERT_TRUE(entry->placingStartedAt);
    // The limit itself still counts as placing: 900 s after the start is not stale, 901 s is. The
    // times are worked out from the stored start, so the test does not wait.
    EXPECT_EQ(entry->status(*entry->placingStartedAt + 900s), "placing");
    EXPECT_EQ(entry->status(*entry->placingStartedAt + 901s), "placing-stale");
    EXPECT_EQ(writes(), 0u);

    // A new run finds the reply still on the relay, cannot claim it, and sends a request of its own.
    const EntryLaneRun again = ask({"--timeout", "10"}).get();
    // Status 3 belongs to the new request, which nobody answers within its 10 s; it does not
    // report on the interrupted one.
    EXPECT_EQ(again.status, 3) << again.out << again.err;
    EXPECT_EQ(writes(), 0u) << "the claimed reply was never offered to production again";
    // The later run must not reset or finish the old entry. If it returned to awaiting, the same
    // reply could be claimed again and the value written twice.
    EXPECT_EQ(store().entry(request->id)->state, PendingPeerSecretEntry::State::placing);
    EXPECT_TRUE(filesHoldingTheValue().empty());
}

}  // namespace
}  // namespace vantle
