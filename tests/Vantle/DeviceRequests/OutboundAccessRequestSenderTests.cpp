// The outbound access-request sender against the stand-in relay and real assist stores in a
// temporary folder: what it posts and records, what a refused post leaves, the held rendezvous
// ports, the preparation that reuses an open request, and the SSH key the request carries.

#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/DeviceRequests/OutboundAccessRequestSender.h"
#include "Vantle/Assist/SSHKeys.h"
#include "VantleAssistProtocol/AssistRendezvousPorts.h"
#include "Vantle/DeviceRequests/DeviceRequestsError.h"
#include "support/AccessRequestFixtures.h"
#include "support/FileContents.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AccessDevices;

using testing::readText;

class OutboundAccessRequestSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        // A skip in SetUp also keeps the test body from running, so the bodies can dereference the
        // empty relay optional without checking it.
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        relay_.emplace(folder_.path() / "relay");
#endif
    }

    // The result points at the fixture's group and device rather than copying them, so it must not
    // outlive the test. Only the responder's key id varies between calls.
    OutboundAccessRequestSender::NewRequest newRequest(const DeviceIdentity& responder) const {
        return {.group = &group_,
                .requester = &devices_.a,
                .responderDisplayName = "Bob",
                .responderDeviceKeyId = responder.publicKey().keyID(),
                .sshPublicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop",
                .reason = "deploy help",
                .requestedDays = 7,
                .jumpUser = std::nullopt};
    }

    // Members are built in declaration order: the folder comes before the paths and stores derived
    // from it, and the devices before the group made from them. The relay is declared last, so it
    // is destroyed before the folder it lives in.
    testing::TemporaryFolder folder_{"vt-access-sender", "/tmp"};
    fs::path stores_ = folder_.path() / "Vidaze/v1";
    OutboundAccessRequestStore requests_{stores_};
    OutboundAssistStore grants_{stores_};
    AccessDevices devices_;
    SecretGroup group_ = testing::accessGroup(devices_);
    std::optional<testing::TrustedRelayStandIn> relay_;
};

TEST_F(OutboundAccessRequestSenderTest, PostsTheCanonicalRequestOnceAndRecordsBothMarkers) {
    // The store keeps whole seconds.
    const BridgeDate now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const OutboundAccessRequestSender::Prepared prepared =
        OutboundAccessRequestSender::prepare(newRequest(devices_.b), grants_, requests_, now);
    ASSERT_FALSE(prepared.reused);
    ASSERT_EQ(requests_.requests(), std::vector{prepared.pending}) << "stored unsent before anything is posted";
    EXPECT_EQ(relay_->standIn().storedCount(), 0u);
    EXPECT_EQ(prepared.pending.request.requesterDisplayName, "Ana");
    EXPECT_TRUE(prepared.pending.request.verifySignature());

    // A row whose first submission is recorded but whose canonical form was never posted.
    PendingOutboundAccessRequest earlier = prepared.pending;
    // Only this copy gets the earlier time; the stored row is still unsent. With the canonical
    // marker empty the sender must post, even though a first submission is recorded.
    earlier.submittedAt = now - 1h;
    const PendingOutboundAccessRequest posted = OutboundAccessRequestSender::submitIfNeeded(earlier, relay_->client(), requests_);
    EXPECT_EQ(posted.submittedAt, earlier.submittedAt) << "the first submission time never changes";
    ASSERT_TRUE(posted.canonicalSubmittedAt);
    // The start time was rounded down to a whole second, so a posting time cut to whole seconds
    // still cannot fall below it.
    EXPECT_GE(*posted.canonicalSubmittedAt, now);
    // The row is replaced, not added to: one entry remains, and it carries the submission time
    // from the copy passed in.
    EXPECT_EQ(requests_.requests(), std::vector{posted});

    ASSERT_EQ(relay_->standIn().storedCount(), 1u);
    const RelayEnvelope envelope = RelayEnvelope::decode(viewOf(relay_->standIn().storedBodies()[0]));
    EXPECT_EQ(envelope.groupId, group_.id);
    EXPECT_EQ(envelope.senderKeyId, devices_.a.publicKey().keyID());
    EXPECT_EQ(envelope.recipientKeyId, devices_.b.publicKey().keyID());
    EXPECT_EQ(envelope.nonce, "access-req");
    EXPECT_EQ(envelope.signature, "-");
    // 172800 s is 48 hours, the same span after which an open request is no longer reused.
    EXPECT_EQ(envelope.ttlSeconds, 172800);
    EXPECT_TRUE(Uuid::isCanonicalLowercase(envelope.messageId));
    // The payload is the canonical JSON in Base64, byte for byte, so the recipient can check the
    // request's own signature over it.
    EXPECT_EQ(Base64::decode(envelope.ciphertext), BridgeJSON::canonicalData(posted.request.toJSON()));

    // Sent: nothing is posted or written again.
    const std::string file = readText(stores_ / "outbound-requests.json");
    EXPECT_EQ(OutboundAccessRequestSender::submitIfNeeded(posted, relay_->client(), requests_), posted);
    EXPECT_EQ(relay_->standIn().storedCount(), 1u);
    EXPECT_EQ(readText(stores_ / "outbound-requests.json"), file);
}

TEST_F(OutboundAccessRequestSenderTest, OnlyA202CountsAndARefusedPostRecordsNothing) {
    const OutboundAccessRequestSender::Prepared prepared =
        OutboundAccessRequestSender::prepare(newRequest(devices_.b), grants_, requests_, std::chrono::system_clock::now());
    const std::string before = readText(stores_ / "outbound-requests.json");
    // 200 and 201 are successes in HTTP, yet they must throw just as 500 does. The same unsent
    // request is used in each round, and the unchanged file shows that no marker was written
    // before the answer was known.
    for (const int status : {200, 201, 500}) {
        relay_->standIn().forceAnswer(status);
        EXPECT_THROW(OutboundAccessRequestSender::submitIfNeeded(prepared.pending, relay_->client(), requests_), PairingError) << status;
        EXPECT_EQ(readText(stores_ / "outbound-requests.json"), before) << status;
    }
    relay_->standIn().forceAnswer(std::nullopt);
    // The next pass posts the same request, under the same id.
    const PendingOutboundAccessRequest posted = OutboundAccessRequestSender::submitIfNeeded(prepared.pending, relay_->client(), requests_);
    EXPECT_EQ(posted.request, prepared.pending.request);
    EXPECT_TRUE(posted.canonicalSubmittedAt);
}

TEST_F(OutboundAccessRequestSenderTest, PreparingTakesTheOpenRequestToThatDeviceAndOtherwiseAFreePort) {
    const BridgeDate now = std::chrono::system_clock::now();
    const auto first = OutboundAccessRequestSender::prepare(newRequest(devices_.b), grants_, requests_, now);
    EXPECT_FALSE(first.reused);
    // With nothing held, the port equals the one freePort gives for this group and an empty held
    // set, so the expected value needs no fixed number.
    EXPECT_EQ(first.pending.request.rendezvousPort, AssistRendezvousPorts::freePort(group_.id, {}));

    OutboundAccessRequestSender::NewRequest again = newRequest(devices_.b);
    again.reason = "something else";
    // One hour later is well inside the 48 hours, so the open request wins over the new reason.
    const auto second = OutboundAccessRequestSender::prepare(again, grants_, requests_, now + 1h);
    EXPECT_TRUE(second.reused);
    EXPECT_EQ(second.pending, first.pending) << "taken unchanged, its reason included";

    // Another device of the peer gets a request of its own, on another port.
    const auto other = OutboundAccessRequestSender::prepare(newRequest(devices_.b2), grants_, requests_, now);
    EXPECT_FALSE(other.reused);
    EXPECT_NE(other.pending.request.rendezvousPort, first.pending.request.rendezvousPort);

    // Past its 48 hours the open request is not taken again, and its port stays held.
    const auto later = OutboundAccessRequestSender::prepare(newRequest(devices_.b), grants_, requests_, now + 48h + 1s);
    EXPECT_FALSE(later.reused);
    EXPECT_NE(later.pending.request.id, first.pending.request.id);
    EXPECT_NE(later.pending.request.rendezvousPort, first.pending.request.rendezvousPort);
}

TEST_F(OutboundAccessRequestSenderTest, WithEveryPortHeldNothingIsBuiltOrStored) {
    const BridgeDate now = std::chrono::system_clock::now();
    // Takes the whole range, 49340 to 49359, which is 20 ports, with one live grant on each. The
    // port number in the request id keeps the grants distinct.
    for (std::int64_t port = AssistRendezvousPorts::rangeStart; port < AssistRendezvousPorts::rangeStart + AssistRendezvousPorts::count;
         ++port) {
        OutboundAssistGrant grant;
        grant.requestId = "access-v2-held-" + std::to_string(port);
        grant.groupDisplayName = "Payments";
        grant.responderDisplayName = "Bob";
        grant.expiresAt = now + 24h;
        grant.sshHost = "rendezvous.example";
        grant.sshPort = port;
        grant.sshUser = "vt-tunnel";
        grant.createdAt = now;
        grants_.upsert(grant);
    }
    // A try block is used so that both the error's kind and its full text can be checked.
    // Returning normally reaches FAIL, which the handler does not catch.
    try {
        (void)OutboundAccessRequestSender::prepare(newRequest(devices_.b), grants_, requests_, now);
        FAIL() << "a request was built";
    } catch (const DeviceRequestsError& error) {
        EXPECT_EQ(error.kind(), DeviceRequestsError::Case::invalid);
        EXPECT_STREQ(error.what(),
                     "Every rendezvous port (49340\u201349359) is held by a live grant or a pending request. Cut a grant you no longer "
                     "need (`vantle assist cut <grantId> --group <project>`), or widen the connector's PermitListen range first.");
    }
    // The port is chosen before anything is saved, so a failed preparation leaves no row behind.
    EXPECT_TRUE(requests_.requests().empty());
}

TEST_F(OutboundAccessRequestSenderTest, HeldPortsAreThoseOfLiveGrantsAndCollectibleRequests) {
    const BridgeDate now = std::chrono::system_clock::now();
    EXPECT_TRUE(OutboundAccessRequestSender::heldRendezvousPorts(grants_, requests_, now).empty());

    const auto grantOn = [&](std::int64_t port, BridgeDate expiresAt) {
        OutboundAssistGrant grant;
        grant.requestId = "access-v2-grant-" + std::to_string(port);
        grant.groupDisplayName = "Payments";
        grant.responderDisplayName = "Bob";
        grant.expiresAt = expiresAt;
        grant.sshHost = "rendezvous.example";
        grant.sshPort = port;
        grant.sshUser = "vt-tunnel";
        grant.createdAt = now - 1h;
        grants_.upsert(grant);
    };
    const auto requestOn = [&](std::optional<std::int64_t> port, BridgeDate createdAt, std::string id) {
        PendingOutboundAccessRequest pending;
        pending.request =
            AccessCeremony::buildRequest(group_.id, devices_.a, "Ana", "ssh-ed25519 AAAA", "help", 1, id, std::nullopt, createdAt, port);
        pending.groupDisplayName = "Payments";
        pending.project = "payments";
        pending.responderDisplayName = "Bob";
        pending.responderDeviceKeyId = devices_.b.publicKey().keyID();
        // This store writes to the same folder, but its clock reads the request's creation time,
        // so an old request is saved as if on the day it was made. The fixture's store then reads
        // the row under the real clock.
        OutboundAccessRequestStore(stores_, [createdAt] { return createdAt; }).upsert(pending);
    };
    grantOn(49341, now + 1h);
    // The expiry bound is exclusive: a grant that ends exactly at the queried time holds nothing.
    grantOn(49342, now);  // expiring now: no longer live
    grantOn(49343, now + 2h);
    requestOn(49343, now - 1h, "access-v2-shares-a-port");  // counted once
    // 72 hours is 259200 s, below the 345600 s collection limit, so this port is still held
    // although the request itself has lapsed.
    requestOn(49344, now - 72h, "access-v2-collectible");   // past its 48 h but still collectible
    requestOn(std::nullopt, now - 1h, "access-v2-portless");
    requestOn(49345, now - 96h, "access-v2-too-old");  // 345600 s: no longer collectible

    // Three ports remain: 49341 from a grant, 49343 from a grant and a request together, and 49344
    // from a request. The request without a port adds nothing.
    EXPECT_EQ(OutboundAccessRequestSender::heldRendezvousPorts(grants_, requests_, now), (std::set<std::int64_t>{49341, 49343, 49344}));
}

TEST(SSHKeys, TheFirstKeyFileWithTextIsTrimmedAndLinksAndEmptyFilesAreSkipped) {
    testing::TemporaryFolder home("vt-ssh-keys");
    const fs::path ssh = home.path() / ".ssh";
    EXPECT_EQ(SSHKeys::operatorPublicKey(home.path()), std::nullopt) << "no .ssh folder";
    fs::create_directories(ssh);
    // Binary mode keeps the line endings as given, so the carriage return below reaches the
    // trimming code on every platform.
    const auto write = [&](const char* name, std::string_view text) { std::ofstream(ssh / name, std::ios::binary) << text; };

    write("id_ecdsa.pub", "ecdsa-sha2-nistp256 AAAAE2VjZHNh ana@laptop\n");
    write("id_rsa.pub", "\n  ssh-rsa AAAAB3NzaC1yc2E ana@laptop \r\n");
    // Whitespace alone counts as empty, so the search moves on. The RSA key is then taken although
    // the ECDSA file was written first, which shows a fixed order of names.
    write("id_ed25519.pub", " \n\t");
    EXPECT_EQ(SSHKeys::operatorPublicKey(home.path()), "ssh-rsa AAAAB3NzaC1yc2E ana@laptop") << "an empty ed25519 file is skipped";

    // A link planted in the ed25519 key's place is not followed, whatever it points at.
    write("elsewhere.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPlanted");
    // The old file must go first, because creating a link fails when the name is already taken.
    fs::remove(ssh / "id_ed25519.pub");
    fs::create_symlink(ssh / "elsewhere.pub", ssh / "id_ed25519.pub");
    // The link's target holds text shaped like a key, so following it would change the result.
    EXPECT_EQ(SSHKeys::operatorPublicKey(home.path()), "ssh-rsa AAAAB3NzaC1yc2E ana@laptop");

    // Without this removal the write below would go through the link into its target, and the name
    // would remain a link that is skipped.
    fs::remove(ssh / "id_ed25519.pub");
    write("id_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop\n");
    // With a regular file in place, the ed25519 key comes before both others, and its trailing
    // newline is trimmed.
    EXPECT_EQ(SSHKeys::operatorPublicKey(home.path()), "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAnasKey ana@laptop");
}

}  // namespace
}  // namespace vantle
