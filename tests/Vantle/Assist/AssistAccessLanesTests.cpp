// The helped computer's assist lanes: the key lane's receipt and text (ports, ids, install commands
// whose grant id a shell cannot misread) and the revocation of every grant, key and the daemon's
// unit on a temporary home.

#include "AssistTestSupport.h"
#include "Vantle/Assist/AssistKeyLane.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistRevocation.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

StoredAssistGrant grant(const std::string& id, BridgeDate expiresAt, std::int64_t port) {
    StoredAssistGrant g;
    g.requestId = id;
    g.requesterName = "Ana";
    g.expiresAt = expiresAt;
    g.host = "connector.example.net";
    g.port = port;
    g.user = "vt-assist-connector";
    g.createdAt = at(base);
    return g;
}

TEST(AssistKeyLane, InstallCommandsQuoteAGrantIdAShellWouldRead) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"access-v2-abc_1.2", "access-v2-abc_1.2"},
        {"a b", "'a b'"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"x;y", "'x;y'"},
    };
    for (const auto& [id, word] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(AssistKeyLane::shellWord(id), word);
        EXPECT_EQ(AssistKeyLane::installCommand(id, "ssh-ed25519 AAAA t"),
                  "tollhouse host-ssh assist-key-add --grant " + word + " --key 'ssh-ed25519 AAAA t' --confirm");
    }
}

TEST(AssistKeyLane, ReceiptOfActiveGrantsOnly) {
    const std::string key = keyLine("ssh-ed25519", 9, "vantle-assist-tunnel");
    const BridgeDate now = at(base);

    const auto idle = AssistKeyLane::receipt(key, {grant("old", now, 49341)}, "", now);
    EXPECT_TRUE(idle.rendezvousPorts.empty());
    EXPECT_TRUE(idle.activeGrantIds.empty());
    EXPECT_TRUE(idle.installCommands.empty());
    EXPECT_FALSE(idle.authorizedKeysLine);
    EXPECT_EQ(idle.note, AssistKeyLane::idleNote);
    const std::string idleJSON = BridgeJSON::encodeString(idle.toJSON());
    EXPECT_EQ(idleJSON.find("authorizedKeysLine"), std::string::npos);
    EXPECT_NE(idleJSON.find("\"rendezvousHost\":\"\""), std::string::npos) << idleJSON;
    EXPECT_EQ(AssistKeyLane::humanReport(idle), "This computer's tunnel public key (safe to share \u2014 it is the public half):\n\n  " +
                                                    key + "\n\n" + std::string(AssistKeyLane::idleNote));

    // Two live grants on one port, listed b then a, and one on another port.
    const auto active = AssistKeyLane::receipt(
        key, {grant("b", now + 1h, 49341), grant("a", now + 2h, 49341), grant("c", now + 1s, 49350), grant("gone", now - 1s, 49359)},
        "connector.example.net", now);
    EXPECT_EQ(active.rendezvousPorts, (std::vector<std::int64_t>{49341, 49350}));
    EXPECT_EQ(active.activeGrantIds, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(active.installCommands.size(), 3u);
    EXPECT_EQ(active.installCommands[0], AssistKeyLane::installCommand("a", key));
    EXPECT_EQ(active.authorizedKeysLine,
              "restrict,port-forwarding,permitlisten=\"127.0.0.1:49341\",permitlisten=\"127.0.0.1:49350\" " + key);
    EXPECT_EQ(active.note, AssistKeyLane::activeNote);
    const std::string text = AssistKeyLane::humanReport(active);
    EXPECT_NE(text.find("Or, by hand on vt-assist-connector@connector.example.net, append to ~/.ssh/authorized_keys:\n\n  restrict,"),
              std::string::npos);
}

#if defined(VANTLE_TEST_HOOKS)
class AssistRevocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = scratch.path() / "home";
        fs::create_directories(home);
        fs::create_directories(scratch.path() / "run");
        TestHooks::setHomeOverride(home);
        TestHooks::setUserRuntimeRootOverride(scratch.path() / "run");  // no user manager: the supervisor form
        store = scratch.path() / "assist";
    }
    void TearDown() override {
        TestHooks::setHomeOverride(std::nullopt);
        TestHooks::setUserRuntimeRootOverride(std::nullopt);
    }
    vantle::testing::TemporaryFolder scratch{"vt-revoke"};
    fs::path home;
    fs::path store;
};

TEST_F(AssistRevocationTest, RevokesEveryGrantAndKeyAndASecondRunFindsNothing) {
    const AssistGrantStore grants(store);
    const AssistProvisioner keys(store);
    grants.upsert(grant("with-key", at(base) + 24h, 49341));
    grants.upsert(grant("without-key", at(base) + 24h, 49341));
    keys.installAuthorizedKey(keyLine(), "with-key");
    keys.installAuthorizedKey(keyLine("ssh-ed25519", 3), "someone-else");
    const fs::path unit = home / ".config/systemd/user/brassfield.quillmark.assist-tunnel.service";
    fs::create_directories(unit.parent_path());
    writeText(unit, "[Service]\n");

    const auto first = AssistRevocation::revokeAll(at(base), store);
    EXPECT_EQ(first.revokedGrantIds, (std::vector<std::string>{"with-key", "without-key"}));
    EXPECT_EQ(first.operatorKeysRemoved, 1);
    EXPECT_TRUE(first.launchAgentUninstalled);
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_TRUE(grants.load().empty());
    EXPECT_FALSE(keys.hasAuthorizedKey("with-key"));
    EXPECT_TRUE(keys.hasAuthorizedKey("someone-else")) << "lines of no recorded grant stay";
    const std::string json = BridgeJSON::encodeString(first.toJSON());
    EXPECT_NE(
        json.find("\"note\":\"Assisted access is fully revoked on this computer. Approving a new request reinstalls the tunnel agent.\""),
        std::string::npos);
    EXPECT_NE(json.find("\"status\":\"ok\""), std::string::npos);

    const auto second = AssistRevocation::revokeAll(at(base), store);
    EXPECT_TRUE(second.revokedGrantIds.empty());
    EXPECT_EQ(second.operatorKeysRemoved, 0);
    EXPECT_TRUE(second.launchAgentUninstalled);
}

TEST_F(AssistRevocationTest, ADamagedStoreCountsAsNoGrantsAndStays) {
    fs::create_directories(store);
    writeText(store / "grants.json", "[{\"requestId\":");
    const auto receipt = AssistRevocation::revokeAll(at(base), store);
    EXPECT_TRUE(receipt.revokedGrantIds.empty());
    EXPECT_EQ(readText(store / "grants.json"), "[{\"requestId\":");
}
#endif

}  // namespace
}  // namespace vantle
