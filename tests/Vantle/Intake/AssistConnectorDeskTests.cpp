// The watch over the rendezvous connector from this computer's outbound grants, on a real grant
// store and the stand-in production tool's connector key list: when the tool is asked at all, and
// that each distinct problem is told once.

#include "Vantle/Intake/AssistConnectorDesk.h"
#include "support/DeskHostDouble.h"
#include "support/TemporaryFolder.h"
#include "support/TollhouseStandIn.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Each case writes grants into a temporary folder, calls reconcile() and compares what reached the
// host and the notifier. The desk's store and the one in grant() are separate objects on the same
// path, so a new grant reaches the desk through the files alone.
class ConnectorWatch : public ::testing::Test {
protected:
    ConnectorWatch() {
        AssistConnectorDesk::Ports ports;
        ports.grants.emplace(folder_.path() / "Vidaze/v1");
        ports.connector = [this]() -> std::unique_ptr<AssistConnectorClient> {
            return std::make_unique<TollhouseAssistConnectorClient>(tollhouse_.client());
        };
        // Fingerprint and body are joined by one space, so a test can check the whole string
        // against announcedFingerprint() or match just the body with ends_with().
        ports.notify = [this](const std::string& fingerprint, const std::string& body) { notified_.push_back(fingerprint + " " + body); };
        ports.background = [](std::function<void()> job) { job(); };
        desk_ = std::make_shared<AssistConnectorDesk>(static_cast<DeskHost&>(static_cast<SecretIntakeHost&>(host_)), std::move(ports));
        host_.follow(*desk_);
    }

    // Writing an id again replaces its grant, which is how a case turns a live grant into an
    // expired one. Creation is set an hour back so that it still precedes an expiry of one second
    // ago.
    void grant(const std::string& id, const std::string& peer, BridgeDate expiresAt) {
        OutboundAssistGrant grant;
        grant.requestId = id;
        grant.groupDisplayName = "Payments";
        grant.responderDisplayName = peer;
        grant.expiresAt = expiresAt;
        grant.sshHost = "rendezvous.example";
        grant.sshPort = 49341;
        grant.sshUser = "vt-tunnel";
        grant.createdAt = std::chrono::system_clock::now() - 1h;
        OutboundAssistStore(folder_.path() / "Vidaze/v1").upsert(grant);
    }
    // The background port runs its job inline, so the completion must have been called by the time
    // reconcile() returns; a completion that was dropped fails here.
    void reconcile() {
        bool done = false;
        desk_->reconcile([&] { done = true; });
        ASSERT_TRUE(done);
    }
    std::size_t toolRuns() const { return tollhouse_.log().size(); }

    testing::TemporaryFolder folder_{"vt-connector-watch", "/tmp"};
    testing::TollhouseStandIn tollhouse_;
    testing::RecordingDeskHost host_;
    std::vector<std::string> notified_;
    std::shared_ptr<AssistConnectorDesk> desk_;
};

// The second reconcile sees the same unserved set as the first and must stay silent, so two runs
// leave one announcement and one notification.
TEST_F(ConnectorWatch, AnUnservedSetIsToldOnceAndAgainOnlyWhenItChanges) {
    const BridgeDate later = std::chrono::system_clock::now() + 24h;
    grant("access-v2-bob", "Bob", later);
    reconcile();
    reconcile();
    ASSERT_EQ(host_.announced.size(), 1u);
    EXPECT_TRUE(host_.announced[0].starts_with("1 live assist grant is unserved")) << host_.announced[0];
    EXPECT_EQ(desk_->defect(), host_.announced[0]);
    EXPECT_FALSE(desk_->unknown());
    ASSERT_EQ(notified_.size(), 1u);
    EXPECT_EQ(notified_[0], *desk_->announcedFingerprint() + " Bob granted assist and the connector will not let them through.");

    // The set grows from Bob to Bob and Carol, which counts as a new problem: the second
    // notification names both people, not just the newcomer.
    grant("access-v2-carol", "Carol", later + 1h);
    reconcile();
    EXPECT_EQ(host_.announced.size(), 2u);
    ASSERT_EQ(notified_.size(), 2u);
    EXPECT_TRUE(notified_[1].ends_with(" Bob, Carol granted assist and the connector will not let them through.")) << notified_[1];

    // Both served: cleared, so the same set coming back is told again.
    tollhouse_.write("assist-keys.json", R"([{"grantId":"access-v2-bob","keyType":"ssh-ed25519","keySha256":"x","key":"k"},)"
                                         R"({"grantId":"access-v2-carol","keyType":"ssh-ed25519","keySha256":"y","key":"k"}])");
    reconcile();
    EXPECT_FALSE(desk_->defect());
    EXPECT_FALSE(desk_->announcedFingerprint());
    tollhouse_.write("assist-keys.json", "[]");
    reconcile();
    // The three are Bob alone, Bob with Carol, and the same pair after the list was emptied. The
    // reconcile that found both served added nothing, so clearing a defect is silent.
    EXPECT_EQ(host_.announced.size(), 3u);
    EXPECT_EQ(notified_.size(), 3u);
}

TEST_F(ConnectorWatch, AFailingKeyListIsToldOnceAndOnlyExpiredGrantsAskNothingAndClearAll) {
    grant("access-v2-bob", "Bob", std::chrono::system_clock::now() + 24h);
    reconcile();
    const std::optional<std::string> defect = desk_->defect();
    // Without a value here, the later comparison with this copy could pass on two empty optionals.
    ASSERT_TRUE(defect);

    tollhouse_.setMode("exit-1");
    reconcile();
    reconcile();
    // One announcement is the unserved grant from the first reconcile, the other the unreadable
    // list; the second failing run adds none.
    ASSERT_EQ(host_.announced.size(), 2u);
    EXPECT_EQ(host_.announced[1], std::string(AssistConnectorDesk::unknownMessage));
    EXPECT_EQ(desk_->unknown(), std::string(AssistConnectorDesk::unknownMessage));
    EXPECT_EQ(desk_->defect(), defect) << "the last known defect stands while the list is unreadable";

    // Only an expired grant left: the tool is not run and the three fields are cleared.
    grant("access-v2-bob", "Bob", std::chrono::system_clock::now() - 1s);
    // Counted after the grant is rewritten and just before the reconcile, so an equal count
    // afterwards means that this reconcile did not start the tool.
    const std::size_t runs = toolRuns();
    reconcile();
    EXPECT_EQ(toolRuns(), runs);
    EXPECT_FALSE(desk_->defect());
    EXPECT_FALSE(desk_->unknown());
    EXPECT_FALSE(desk_->announcedFingerprint());
    EXPECT_EQ(host_.announced.size(), 2u);
    EXPECT_TRUE(host_.publishedAny("assistConnectorDefect"));
    EXPECT_TRUE(host_.publishedAny("assistConnectorUnknown"));
}

}  // namespace
}  // namespace vantle
