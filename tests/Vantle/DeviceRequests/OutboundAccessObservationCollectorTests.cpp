// The requester's collection of the peer app's signed events for one pending access request,
// against the stand-in relay, the real observation judge and a real pending store: which
// documents are recorded, which leave the relay, and which stay for a later run.

#include "Vantle/Assist/AssistStoreFileLock.h"
#include "Vantle/Assist/OutboundAccessObservationProcessor.h"
#include "Vantle/DeviceRequests/OutboundAccessObservationCollector.h"
#include "support/AccessRequestFixtures.h"
#include "support/TemporaryFolder.h"
#include "support/TrustedRelayStandIn.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ObservationEvent = AccessObservationEvent;

class ObservationCollection : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(VANTLE_TEST_HOOKS)
        GTEST_SKIP() << "the stand-in relay needs the test build's HTTPS trust seam";
#else
        relay_.emplace(folder_.path() / "relay");
        store_.upsert(pending_);
#endif
    }

    void observe(ObservationEvent event, const DeviceIdentity& signer, std::string version = "1.4.0") {
        testing::postObservation(relay_->client(), devices_, pending_.request, event, signer, std::move(version));
    }
    PendingOutboundAccessRequest collect(const PendingOutboundAccessRequest& pending) {
        return OutboundAccessObservationCollector::collect(pending, devices_.b.publicKey(), "1.4.0", relay_->client(), store_,
                                                           std::chrono::system_clock::now(), OutboundAccessObservationProcessor::process);
    }
    // A presentation in Bob's device's name whose signature another device made.
    void postForgedPresentation() {
        const DeviceIdentity mallory;
        const auto document = [&](const DeviceIdentity& signer) {
            const std::int64_t now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
            return AccessObservation::build(ObservationEvent::appPresentationEvent, group_.id, pending_.request.id,
                                            AccessObservation::requestDigest(BridgeJSON::canonicalData(pending_.request.toJSON())),
                                            devices_.a.publicKey().keyID(), signer.publicKey().keyID(), signer,
                                            "appinst_0123456789abcdef0123456789abcdef", "1.4.0", now, Bytes(32, 5))
                .canonicalData();
        };
        const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
        std::string bobs = text(document(devices_.b));
        const std::string own = nlohmann::json::parse(bobs)["signature"];
        const std::string forged = nlohmann::json::parse(text(document(mallory)))["signature"];
        ASSERT_EQ(own.size(), forged.size());
        bobs.replace(bobs.find(own), own.size(), forged);
        relay_->client().post(RelayEnvelope::make(group_.id, Uuid::random(), devices_.b.publicKey().keyID(), devices_.a.publicKey().keyID(),
                                                  "access-observation-v1", Base64::encode(viewOf(bobs)), "-", 600));
    }
    std::size_t listed() const {
        return relay_->client()
            .fetch(RelayMessageKinds::accessObservation, GroupId(group_.id), DeviceKeyId(devices_.a.publicKey().keyID()))
            .size();
    }
    PendingOutboundAccessRequest stored() const { return store_.requests().at(0); }
    ino_t storeFile() const {
        struct stat status {};
        ::stat((stores_ / "outbound-requests.json").c_str(), &status);
        return status.st_ino;
    }

    testing::TemporaryFolder folder_{"vt-observations", "/tmp"};
    fs::path stores_ = folder_.path() / "Vidaze/v1";
    testing::AccessDevices devices_;
    SecretGroup group_ = testing::accessGroup(devices_);
    PendingOutboundAccessRequest pending_ = testing::pendingRequest(devices_, group_, std::chrono::system_clock::now() - 1min);
    OutboundAccessRequestStore store_{stores_};
    std::optional<testing::TrustedRelayStandIn> relay_;
};

TEST_F(ObservationCollection, EventsAreTakenInTheirOrderAndAPresentationAloneWaitsForItsFetch) {
    // Alone, the presentation is out of order: nothing recorded, and it stays on the relay.
    observe(ObservationEvent::appPresentationEvent, devices_.b);
    const PendingOutboundAccessRequest waiting = collect(pending_);
    EXPECT_EQ(waiting, pending_);
    EXPECT_EQ(stored(), pending_);
    EXPECT_EQ(listed(), 1u);

    // The fetch listed after it is still taken first, and both are recorded in one run.
    observe(ObservationEvent::requestFetched, devices_.b);
    const PendingOutboundAccessRequest both = collect(pending_);
    ASSERT_TRUE(both.observationState);
    EXPECT_TRUE(both.observationState->peerFetchedAt);
    EXPECT_TRUE(both.observationState->appPresentationEventAt);
    EXPECT_EQ(both.observationState->canonicalDocuments.size(), 2u);
    EXPECT_EQ(stored(), both);
    EXPECT_EQ(listed(), 0u);

    // Nothing on the relay: the request comes back as it was and nothing is written.
    const ino_t before = storeFile();
    EXPECT_EQ(collect(both), both);
    EXPECT_EQ(storeFile(), before);
}

TEST_F(ObservationCollection, ADuplicateIsDeletedWithoutAWriteAndRefusedDocumentsAreDeletedUnrecorded) {
    observe(ObservationEvent::requestFetched, devices_.b);
    const PendingOutboundAccessRequest fetched = collect(pending_);
    ASSERT_TRUE(fetched.observationState && fetched.observationState->peerFetchedAt);

    // The same document again (its first deletion lost), a forged signature and an older app.
    const Bytes accepted = fetched.observationState->canonicalDocuments.at(0);
    relay_->client().post(RelayEnvelope::make(group_.id, Uuid::random(), devices_.b.publicKey().keyID(), devices_.a.publicKey().keyID(),
                                              "access-observation-v1", Base64::encode(accepted), "-", 600));
    postForgedPresentation();
    observe(ObservationEvent::appPresentationEvent, devices_.b, "1.3.9");
    const ino_t before = storeFile();
    EXPECT_EQ(collect(fetched), fetched);
    EXPECT_EQ(storeFile(), before) << "neither the duplicate nor a refusal writes";
    EXPECT_EQ(listed(), 0u) << "all three leave the relay";
}

TEST_F(ObservationCollection, AnEventThePendingStoreCouldNotRecordStaysForTheNextRun) {
    observe(ObservationEvent::requestFetched, devices_.b);
    // The store's lock cannot be opened: every write fails, as on a full or broken disk.
    const fs::path lock = AssistStoreFileLock::lockPath(stores_, OutboundAccessRequestStore::lockName);
    fs::remove(lock);
    fs::create_directory(lock);
    EXPECT_EQ(collect(pending_), pending_);
    EXPECT_EQ(listed(), 1u) << "the event is not lost to our own failure";

    fs::remove(lock);
    const PendingOutboundAccessRequest fetched = collect(pending_);
    ASSERT_TRUE(fetched.observationState);
    EXPECT_TRUE(fetched.observationState->peerFetchedAt);
    EXPECT_EQ(stored(), fetched);
    EXPECT_EQ(listed(), 0u);
}

}  // namespace
}  // namespace vantle
