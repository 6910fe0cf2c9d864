// The request-auth lane: its grammar refusals (exact sentences, status 64) and the exchange with
// the stand-in relay (real HTTPS on a loopback port), where the test answers as the member's
// device: approval, decline, a time-out of 0, an answer signed by another device of the group,
// and a relay that cannot be reached.

#include "Vantle/DeviceRequests/RequestAuthLane.h"
#include "Vantle/Groups/InviteLane.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantleDeviceProtocol/InviteCommandParser.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "standins/RelayStandIn.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace vantle {
namespace {

using namespace std::chrono_literals;

std::string errorDocument(std::string_view message) { return nlohmann::json{{"message", message}, {"status", "error"}}.dump() + "\n"; }

struct LaneCase {
    std::vector<std::string> arguments;
    std::string message;
};

void expectRefusals(int (*lane)(const std::vector<std::string>&), const std::vector<LaneCase>& cases) {
    for (const LaneCase& c : cases) {
        ::testing::internal::CaptureStdout();
        const int status = lane(c.arguments);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 64) << c.message;
        EXPECT_EQ(out, errorDocument(c.message));
    }
}

TEST(RequestAuthLaneGrammar, RefusesWithItsSentencesAndStatus64) {
    const std::string u(RequestAuthLane::usage);
    expectRefusals(RequestAuthLane::run,
                   {
                       {{"--request-auth"}, u},
                       {{"--request-auth", "--group", "payments"}, u},
                       {{"--request-auth", "Bob"}, "--group <project> is required"},
                       {{"--request-auth", "Bob", "--reason", "hi"}, "--group <project> is required"},
                       {{"--request-auth", "Bob", "--group", "payments", "--timeout"}, "Missing argument after --timeout"},
                       {{"--request-auth", "Bob", "--group", "payments", "--bogus"}, "Missing argument after --bogus"},
                       {{"--request-auth", "Bob", "--colour", "red", "--group", "payments"}, "Unknown option: --colour"},
                   });
}

TEST(InviteLaneGrammar, RefusesWithTheGrammarsSentencesAndStatus64) {
    // The sentences are the invite grammar's own; the lane passes each one on whole.
    const std::vector<std::vector<std::string>> refused{
        {"--invite"},
        {"--invite", "--group", "payments"},
        {"--invite", "Bob"},
        {"--invite", "Bob", "--group", "payments", "--role", "owner"},
        {"--invite", "Bob", "--group", "payments", "--profile", "grant-access,telepathy"},
        {"--invite", "Bob", "--group", "payments", "--request-access-days", "0"},
        {"--invite", "Bob", "--group", "payments", "--request-access-days", "7", "--reason", " padded"},
        {"--invite", "Bob", "--group", "payments", "--reason", "why"},
    };
    for (const auto& arguments : refused) {
        std::string expected;
        try {
            (void)InviteCommandParser::parse(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
            ADD_FAILURE() << "the grammar took " << arguments.back();
        } catch (const std::exception& error) {
            expected = error.what();
        }
        ::testing::internal::CaptureStdout();
        const int status = InviteLane::run(arguments);
        // The sentence whole, cut to its first 500 characters.
        const Bytes document = OperatorLaneOutput::encodedError(OperatorTextCut::prefix(expected, 500));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(document.begin(), document.end()));
        EXPECT_EQ(status, 64) << expected;
    }
    ::testing::internal::CaptureStdout();
    (void)InviteLane::run({"--invite"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind(R"({"message":"invite requires a name)", 0), 0u);
}

class RequestAuthExchange : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        folder.emplace("vantle-auth", "/tmp");
        relay = std::make_unique<standins::RelayStandIn>(folder->path());
        TestHooks::setHTTPSTrustAnchorsOverride(relay->certificate());
        request = AuthCeremony::buildRequest("grp_pay", me, "Alice", "Please confirm your device", "3f1c2a4e-0000-4000-8000-000000000001",
                                             std::nullopt, std::chrono::system_clock::now());
#endif
    }
    void TearDown() override {
#if defined(VANTLE_TEST_HOOKS)
        TestHooks::setHTTPSTrustAnchorsOverride(std::nullopt);
#endif
        relay.reset();
        folder.reset();
    }

    // Runs the exchange; each sleep between polls hands the turn to `answer` once.
    std::string exchange(std::function<void()> answer, std::chrono::duration<double> timeout = 30s) {
        HTTPRelayMailbox runtime(relay->baseURL());
        return RequestAuthLane::exchange(runtime, request, bob.publicKey().keyID(), timeout, [&](std::chrono::seconds) {
            if (answer) std::exchange(answer, nullptr)();
        });
    }
    void answerAs(const DeviceIdentity& device, bool approved) const {
        HTTPRelayMailbox(relay->baseURL())
            .postAuthResponse(AuthCeremony::respond(request, approved, device, "Bob", std::chrono::system_clock::now()), GroupId("grp_pay"),
                              DeviceKeyId(me.publicKey().keyID()));
    }
    std::size_t authRequestsFor(const DeviceIdentity& device) const {
        return HTTPRelayMailbox(relay->baseURL())
            .fetch<AuthRequest>(RelayMessageKinds::authRequest, GroupId("grp_pay"), DeviceKeyId(device.publicKey().keyID()))
            .size();
    }

    std::optional<testing::TemporaryFolder> folder;
    std::unique_ptr<standins::RelayStandIn> relay;
    DeviceIdentity me;
    DeviceIdentity bob;
    DeviceIdentity otherMember;
    AuthRequest request;
};

TEST_F(RequestAuthExchange, TheTargetDevicesAnswerDecidesAndAnyOtherSignerIsAnError) {
    struct Case {
        const char* name;
        const DeviceIdentity* signer;
        bool approved;
        std::string status;
    };
    for (const Case& c :
         {Case{"approved by the device asked", &bob, true, "approved"}, Case{"declined by the device asked", &bob, false, "declined"},
          Case{"approved by another device of the group", &otherMember, true, "error"},
          Case{"approved by the asker's own device", &me, true, "error"}}) {
        EXPECT_EQ(exchange([&] { answerAs(*c.signer, c.approved); }), c.status) << c.name;
        EXPECT_EQ(authRequestsFor(bob), 1u) << "the request went to the member's device";
        EXPECT_TRUE(HTTPRelayMailbox(relay->baseURL())
                        .fetch<AuthResponse>(RelayMessageKinds::authResponse, GroupId("grp_pay"), DeviceKeyId(me.publicKey().keyID()))
                        .empty())
            << c.name << ": the answer is acknowledged";
        for (const auto& [id, ignored, data] :
             HTTPRelayMailbox(relay->baseURL())
                 .fetch<AuthRequest>(RelayMessageKinds::authRequest, GroupId("grp_pay"), DeviceKeyId(bob.publicKey().keyID())))
            HTTPRelayMailbox(relay->baseURL()).ack(id);
    }
}

TEST_F(RequestAuthExchange, ATimeOutOfZeroEndsAfterThePostAndAnUnreachableRelayAtOnce) {
    EXPECT_EQ(exchange(nullptr, 0s), "timeout");
    EXPECT_EQ(authRequestsFor(bob), 1u);

    const auto started = std::chrono::steady_clock::now();
    const std::string status = RequestAuthLane::exchange(HTTPRelayMailbox("https://127.0.0.1:1/"), request, bob.publicKey().keyID(), 120s,
                                                         [](std::chrono::seconds) { ADD_FAILURE() << "no wait without a relay"; });
    EXPECT_EQ(status, "error");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(RequestAuthExchange, AnswersToOtherRequestsStayOnTheRelayAndDoNotEndTheWait) {
    const AuthRequest earlier = AuthCeremony::buildRequest("grp_pay", me, "Alice", "earlier", "3f1c2a4e-0000-4000-8000-000000000002",
                                                           std::nullopt, std::chrono::system_clock::now());
    HTTPRelayMailbox(relay->baseURL())
        .postAuthResponse(AuthCeremony::respond(earlier, true, bob, "Bob", std::chrono::system_clock::now()), GroupId("grp_pay"),
                          DeviceKeyId(me.publicKey().keyID()));
    int sleeps = 0;
    const std::string status =
        RequestAuthLane::exchange(HTTPRelayMailbox(relay->baseURL()), request, bob.publicKey().keyID(), 30s, [&](std::chrono::seconds) {
            if (++sleeps == 2) answerAs(bob, true);
        });
    EXPECT_EQ(status, "approved");
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(HTTPRelayMailbox(relay->baseURL())
                  .fetch<AuthResponse>(RelayMessageKinds::authResponse, GroupId("grp_pay"), DeviceKeyId(me.publicKey().keyID()))
                  .size(),
              1u);
}

}  // namespace
}  // namespace vantle
