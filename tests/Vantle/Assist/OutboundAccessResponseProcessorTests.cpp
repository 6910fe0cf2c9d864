// A peer's signed answer against the pending request it claims to answer, with the real stores:
// what is refused (and then nothing written), what a decline and an approval record, and the
// connect command.

#include "AssistTestSupport.h"
#include "Vantle/Assist/OutboundAccessResponseProcessor.h"
#include "Vantle/Assist/AssistError.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
namespace fs = std::filesystem;
namespace Processor = OutboundAccessResponseProcessor;

// Keeps one request pending in real stores and lets each test hand the processor an answer to it.
// Both stores share one folder and read the time through clock, which returns the member now, so
// assigning now moves the stores and the processor together. Members initialise in declaration
// order: dir and clock must come before the stores, and both identities before pending.
struct ResponseProcessor : ::testing::Test {
    testing::TemporaryFolder folder{"vt-response"};
    fs::path dir = folder.path() / "v1";
    BridgeDate now = at(base + 3600);
    AssistClock clock = [this] { return now; };
    OutboundAssistStore grants{dir, clock};
    OutboundAccessRequestStore requests{dir, clock};
    DeviceIdentity requester;
    DeviceIdentity responder;
    PendingOutboundAccessRequest pending = pendingRequest(requester, responder, "r1", at(base));

    void SetUp() override { requests.upsert(pending); }

    // Signs an answer to pending as the given device, decided at base + 600 and expiring at base +
    // 86400. With now at base + 3600 an approval is therefore live unless a test moves the clock;
    // passing another device as by gives a well-formed answer with the wrong signer.
    AccessGrant answer(bool approved, const DeviceIdentity& by, AccessGrantConnection connection = fullConnection()) {
        return AccessCeremony::grant(pending.request, approved, by, "Ana", connection, at(base + 86400), at(base + 600));
    }
    static AccessGrantConnection fullConnection() {
        return AccessGrantConnection{"connector.example", 40022, "vt-assist-connector", keyLine(), "ana", std::nullopt};
    }
};

TEST_F(ResponseProcessor, RefusesAnAnswerThatDoesNotMatchThePendingRequestAndWritesNothing) {
    const DeviceIdentity stranger;
    const auto other = pendingRequest(requester, responder, "r2", at(base));
    AccessGrant forOtherRequest =
        AccessCeremony::grant(other.request, true, responder, "Ana", fullConnection(), at(base + 86400), at(base + 600));
    AccessGrant late = answer(true, responder);
    // The lifetime is 172800 seconds (48 hours) and 300 more are allowed, so 173101 is the first
    // refused second. completedAt is changed after signing here and in the approval test, where
    // 173100 passes, so the refusal comes from the bound and not from the signature.
    late.completedAt = pending.request.createdAt + std::chrono::seconds(172800 + 301);
    AccessGrant tampered = answer(true, responder);
    // The port is under the signature: 40022 was signed, so 40023 no longer verifies.
    tampered.sshPort = 40023;
    struct Case {
        const char* situation;
        AccessGrant grant;
    };
    // Taken after SetUp stored the request; comparing the whole text catches a changed entry that
    // a count would miss.
    const std::string before = readText(dir / "outbound-requests.json");
    for (const Case& c :
         {Case{"signed by another device", answer(true, stranger)}, Case{"decided after the request's lifetime and five minutes", late},
          Case{"for another request id", forOtherRequest}, Case{"a signed field changed", tampered},
          Case{"a decline by another device", answer(false, stranger)}}) {
        SCOPED_TRACE(c.situation);
        try {
            Processor::process(c.grant, pending, grants, requests, clock);
            // ADD_FAILURE does not leave the loop body, so after a wrongly accepted answer the
            // file checks below still run and show what was written.
            ADD_FAILURE() << "must be refused";
        } catch (const AssistError& error) {
            EXPECT_EQ(error.kind(), AssistError::Case::invalid);
            EXPECT_EQ(error.message(), "The access response did not match the signed pending request.");
        }
        EXPECT_FALSE(fs::exists(dir / "outbound-grants.json"));
        EXPECT_EQ(readText(dir / "outbound-requests.json"), before);
    }
}

TEST_F(ResponseProcessor, RecordsAnApprovalOnceAndEndsThePendingRequest) {
    AccessGrant atBound = answer(true, responder);
    atBound.completedAt = pending.request.createdAt + std::chrono::seconds(172800 + 300);
    const auto outcome = Processor::process(atBound, pending, grants, requests, clock);
    ASSERT_TRUE(std::holds_alternative<Processor::Granted>(outcome)) << "a decision exactly at the bound passes";
    const auto& granted = std::get<Processor::Granted>(outcome);
    // The grant's sshUser, vt-assist-connector, does not appear in the command: the user before
    // the jump host is root, while the port and the local user come from the grant.
    EXPECT_EQ(granted.connect, "ssh -J root@connector.example -p 40022 ana@localhost");
    EXPECT_EQ(granted.recorded.requestId, pending.request.id);
    EXPECT_EQ(granted.recorded.tunnelPublicKey, keyLine());
    EXPECT_EQ(granted.recorded.responderDeviceKeyId, responder.publicKey().keyID());
    EXPECT_EQ(granted.recorded.groupId, "grp-7");
    // createdAt is the processor's clock, base + 3600, not the decision time, which the lifecycle
    // keeps separately.
    EXPECT_EQ(granted.recorded.createdAt, now);
    ASSERT_TRUE(granted.recorded.lifecycle);
    EXPECT_EQ(granted.recorded.lifecycle->signedHumanDecisionAt, atBound.completedAt);
    EXPECT_TRUE(granted.recorded.lifecycle->grantActive);
    EXPECT_EQ(grants.grants(), std::vector<OutboundAssistGrant>{granted.recorded});
    EXPECT_TRUE(requests.requests().empty());

    // The same answer again (the request still pending elsewhere) leaves one record.
    requests.upsert(pending);
    Processor::process(atBound, pending, grants, requests, clock);
    EXPECT_EQ(grants.grants().size(), 1u);
    EXPECT_TRUE(requests.requests().empty());
}

TEST_F(ResponseProcessor, DeclinesEndTheRequestAndUnusableApprovalsAreRefused) {
    const AccessGrant withoutUser =
        answer(true, responder, AccessGrantConnection{"connector.example", 40022, std::nullopt, keyLine(), "ana", std::nullopt});
    AccessGrant expired = answer(true, responder);
    // The clock now stands exactly at expiresAt, base + 86400, and an approval ending at this
    // instant already counts as expired.
    now = expired.expiresAt;
    for (const AccessGrant& grant : {withoutUser, expired}) {
        try {
            Processor::process(grant, pending, grants, requests, clock);
            ADD_FAILURE() << "must be refused";
        } catch (const AssistError& error) {
            EXPECT_EQ(error.message(), "The approved access grant is expired or missing connection coordinates.");
        }
    }
    EXPECT_EQ(requests.requests().size(), 1u);

    // A decline is processed whatever its expiry, and only ends the pending request.
    const auto outcome = Processor::process(answer(false, responder), pending, grants, requests, clock);
    EXPECT_TRUE(std::holds_alternative<Processor::Declined>(outcome));
    EXPECT_TRUE(requests.requests().empty());
    EXPECT_FALSE(fs::exists(dir / "outbound-grants.json"));

    // A tunnel key that is not one ssh-ed25519 line is not kept.
    requests.upsert(pending);
    now = at(base + 3600);
    // With the key type ssh-rsa the approval still counts, but the record has no tunnel key. The
    // absent local user is no reason to refuse either; the command shows a placeholder for it.
    const auto rsa =
        Processor::process(answer(true, responder, AccessGrantConnection{"h", 1, "u", keyLine("ssh-rsa"), std::nullopt, std::nullopt}),
                           pending, grants, requests, clock);
    EXPECT_FALSE(std::get<Processor::Granted>(rsa).recorded.tunnelPublicKey);
    EXPECT_EQ(std::get<Processor::Granted>(rsa).connect, "ssh -J root@h -p 1 <their-mac-username>@localhost");
}

// connectCommand needs no stores, so this is a plain TEST; it has its own suite name because
// GoogleTest does not let TEST and TEST_F share one.
TEST(ResponseProcessorConnectCommand, FillsAbsentValuesWithPlaceholders) {
    AccessGrant bare;
    EXPECT_EQ(Processor::connectCommand(bare, std::nullopt), "ssh -J root@<rendezvous-host> -p 22 <their-mac-username>@localhost");
    EXPECT_EQ(Processor::connectCommand(bare, std::string()), "ssh -J root@<rendezvous-host> -p 22 <their-mac-username>@localhost");
    bare.sshHost = "c.example";
    bare.sshPort = 40100;
    bare.localUser = "ana";
    EXPECT_EQ(Processor::connectCommand(bare, std::string("ops")), "ssh -J ops@c.example -p 40100 ana@localhost");
}

}  // namespace
}  // namespace vantle
