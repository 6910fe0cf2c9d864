// The records that decide whom a value reaches live in the protected state, over the real staged
// app's lanes, a temporary home and the protected-state stand-in: a same-user agent that rewrites,
// replaces or links the old home files changes nothing the app trusts, a device row that claims
// "confirmed in person" without a stored receipt is not confirmed, and the home records of an
// earlier version are adopted once, on the first start, and never again.

#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Groups/CustodyPairingStore.h"
#include "Vantle/Groups/GroupCustodyStore.h"
#include "Vantle/Groups/InviteAccessPreauthorizationStore.h"
#include "Vantle/Groups/IssuedInviteStore.h"
#include "VantleBulkProtocol/BulkHandoffStore.h"
#include "VantleDeviceProtocol/CustodyPairingCeremony.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/GroupRegistry.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/AssistFixtures.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/SmallDisk.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;

const fs::path trustBundle = VANTLE_BUNDLE_DIR;
const fs::path trustApp = trustBundle / "Contents/MacOS/Vantle";

// Written as the person's programs can: a private file in a private folder of the home.
void plant(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

BridgeDate seconds(BridgeDate at) { return std::chrono::time_point_cast<std::chrono::seconds>(at); }

// A group whose second party's device is the agent's own key, claiming the in-person mark.
SecretGroup forgedGroup(const std::string& id, const std::string& project, const DeviceIdentity& agent) {
    const BridgeDate when = seconds(std::chrono::system_clock::now()) - 1h;
    DeviceKeyReference row;
    row.id = agent.publicKey().keyID();
    row.publicKey = agent.publicKey();
    row.custodyVerifiedAt = when;
    row.addedAt = when;
    Party party{.id = "party-agent", .displayName = "Agent", .role = PartyRole::equal, .devices = {row}, .addedAt = when};
    SecretGroup group;
    group.id = id;
    group.project = project;
    group.displayName = "Forged";
    group.formation = Formation::singleParty;
    group.parties = {party};
    group.createdAt = group.updatedAt = when;
    return group;
}

std::string registryDocument(const std::vector<SecretGroup>& groups) {
    return stringOf(BridgeJSON::encode(BridgeJSON::documentArray(groups)));
}

// A well-signed pairing receipt between two keys the agent holds.
std::pair<std::string, std::string> agentReceipt(const DeviceIdentity& first, const DeviceIdentity& second, const std::string& groupId) {
    const BridgeDate at = seconds(std::chrono::system_clock::now()) - 10s;
    const CustodyPairingOffer offer =
        CustodyPairingCeremony::makeOffer(groupId, first, second.publicKey().keyID(), at, CustodyPairingCeremony::defaultTTL);
    const auto confirmation = CustodyPairingCeremony::confirmAsResponder(offer, second, groupId, at + 1s);
    const auto receipt = CustodyPairingCeremony::finalizeAsInitiator(offer, confirmation, first, groupId, at + 2s);
    return {CustodyPairingStore::recordName(CustodyPairingStore::RecordKind::receipt, offer.ceremonyId),
            stringOf(CustodyPairingStore::fileForm(CustodyPairingStore::RecordKind::receipt, receipt.toJSON()))};
}

class TrustRecords : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(trustApp)) GTEST_SKIP() << "the staged bundle is not built yet";
        TestHooks::setHomeOverride(home_.path());
    }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    nlohmann::json lane(std::vector<std::string> arguments, int expectedStatus = 0) const {
        const ChildProcess::Result result = start(std::move(arguments));
        const std::string out = stringOf(result.standardOutput);
        EXPECT_TRUE(result.status.exited && result.status.code == expectedStatus) << out << stringOf(result.standardError);
        return nlohmann::json::parse(out);
    }

    ChildProcess::Result start(std::vector<std::string> arguments) const {
        ChildProcessOptions options;
        options.executable = trustApp;
        options.arguments = std::move(arguments);
        options.environment = {
            "VANTLE_TEST_HOME=" + home_.path().string(),         "VANTLE_TEST_USER_RUNTIME_ROOT=" + runtime_.path().string(),
            "VANTLE_TEST_STATE_ROOT=" + state_.root().string(),  "VANTLE_TEST_GROUP=" + state_.group(),
            "VANTLE_TEST_INSTALLED_APP=" + trustBundle.string(), "PATH=/usr/bin:/bin"};
        options.workingDirectory = home_.path();
        return ChildProcess::run(options, {}, 120s);
    }

    fs::path data() const { return home_.path() / ".local/share/Vantle"; }

    // What the app trusts, read through its own stores.
    std::vector<std::string> projects() const {
        std::vector<std::string> found;
        for (const nlohmann::json& group : lane({"--group-list"})) found.push_back(group.at("project"));
        return found;
    }

    testing::TemporaryFolder home_{"vt-trust-home"};
    testing::TemporaryFolder runtime_{"vt-trust-run"};
    testing::ProtectedStateStandIn state_;
};

// After the first start, each old home file is the agent's to write: nothing of it reaches the
// registry, the invites, the pairing receipts or the custody stores the app reads.
TEST_F(TrustRecords, ASameUserAgentRewritingReplacingOrLinkingTheOldHomeFilesChangesNothingTheAppTrusts) {
    const nlohmann::json created = lane({"--group-create", "Payments"});
    const std::string groupId = created.at("id");
    const std::string registryBefore = readText(GroupRegistry().file());
    const DeviceIdentity agent, agentsOther;
    const BridgeDate now = std::chrono::system_clock::now();
    const auto [receiptName, receiptBytes] = agentReceipt(agent, agentsOther, groupId);

    struct Case {
        const char* name;
        std::function<void()> plantIt;
        fs::path planted;
    };
    const std::vector<Case> cases = {
        {"groups.json rewritten with the agent's key confirmed in person",
         [&] {
             plant(data() / "Groups/v1/groups.json",
                   registryDocument({forgedGroup(groupId, "payments", agent), forgedGroup("g-2", "ledger", agent)}));
         },
         data() / "Groups/v1/groups.json"},
        {"groups.json replaced by a link to the agent's file",
         [&] {
             plant(home_.path() / "forged.json", registryDocument({forgedGroup("g-3", "linked", agent)}));
             fs::remove(data() / "Groups/v1/groups.json");
             fs::create_symlink(home_.path() / "forged.json", data() / "Groups/v1/groups.json");
         },
         data() / "Groups/v1/groups.json"},
        {"the Groups folder replaced by a link to the agent's folder",
         [&] {
             plant(home_.path() / "agent-groups/groups.json", registryDocument({forgedGroup("g-4", "folder", agent)}));
             fs::remove_all(data() / "Groups/v1");
             fs::create_directory_symlink(home_.path() / "agent-groups", data() / "Groups/v1");
         },
         data() / "Groups/v1"},
        {"an issued invite for the agent's ticket",
         [&] {
             plant(data() / "Groups/v1/issued-invites.json",
                   R"([{"ticketId":"t-agent","groupId":")" + groupId +
                       R"(","inviteeDisplayName":"Agent","inviteeRole":"equal","expiresAt":"2099-01-01T00:00:00Z"}])");
         },
         data() / "Groups/v1/issued-invites.json"},
        {"an invite's access request", [&] { plant(data() / "Vidaze/v1/invite-access-requests.json", "[]"); },
         data() / "Vidaze/v1/invite-access-requests.json"},
        {"a well-signed pairing receipt between two keys of the agent's",
         [&] { plant(data() / "CustodyPairing/v1" / receiptName, receiptBytes); }, data() / "CustodyPairing/v1" / receiptName},
        {"a custody capsule and possession evidence",
         [&] {
             plant(data() / "Custody/v1/capsule.json", "{}");
             plant(data() / "CustodyEvidence/v1/evidence.json", "{}");
         },
         data() / "Custody/v1/capsule.json"},
    };
    for (const Case& c : cases) {
        c.plantIt();
        EXPECT_EQ(projects(), std::vector<std::string>{"payments"}) << c.name;
        EXPECT_EQ(readText(GroupRegistry().file()), registryBefore) << c.name;
        const nlohmann::json status = lane({"--group-status", "payments"});
        for (const nlohmann::json& party : status.at("parties"))
            for (const nlohmann::json& device : party.at("devices")) {
                EXPECT_NE(device.at("id"), agent.publicKey().keyID()) << c.name;
                EXPECT_FALSE(device.at("custodyPairingVerified").get<bool>()) << c.name;
            }
        EXPECT_TRUE(IssuedInviteStore().invites().empty()) << c.name;
        EXPECT_TRUE(InviteAccessPreauthorizationStore().preauthorizations(now).empty()) << c.name;
        EXPECT_TRUE(CustodyPairingStore().records<CustodyPairingReceipt>().empty()) << c.name;
        EXPECT_TRUE(GroupCustodyStore().capsules().empty()) << c.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(c.planted))) << c.name << ": the app removes nothing it did not make";
    }
}

// The registry is the app's own, yet a row's flag alone still makes no one confirmed in person.
TEST_F(TrustRecords, ARowClaimingTheMarkWithoutAStoredReceiptIsNotConfirmed) {
    const nlohmann::json created = lane({"--group-create", "Payments"});
    const DeviceIdentity other;
    SecretGroup group = *GroupRegistry().group(created.at("id").get<std::string>());
    for (Party& party : group.parties)
        for (DeviceKeyReference& row : party.devices) row.custodyVerifiedAt = seconds(std::chrono::system_clock::now());
    group.parties.front().devices.push_back(forgedGroup(group.id, group.project, other).parties.front().devices.front());
    GroupRegistry().upsert(group);

    const nlohmann::json status = lane({"--group-status", "payments"});
    std::size_t rows = 0;
    for (const nlohmann::json& party : status.at("parties"))
        for (const nlohmann::json& device : party.at("devices")) {
            ++rows;
            EXPECT_FALSE(device.at("custodyPairingVerified").get<bool>()) << device.dump();
        }
    EXPECT_EQ(rows, 2u);
}

// A home of an earlier version: its records move into the protected state on the first start and
// leave the home; a link is not followed; a record planted after that start is never taken in.
TEST_F(TrustRecords, HomeRecordsOfAnEarlierVersionAreAdoptedOnceAndALinkIsNotFollowed) {
    // The earlier version ran here: its device identity is in the protected state.
    ProtectedFolder::open("Device/v1").writeAtomically("device.key", P256SigningKey::generate().rawRepresentation().exposedView());
    const DeviceIdentity earlier, peer;
    const SecretGroup mine = forgedGroup("g-earlier", "earlier", earlier);
    plant(data() / "Groups/v1/groups.json", registryDocument({mine}));
    plant(
        home_.path() / "outside.json",
        R"([{"ticketId":"t-link","groupId":"g-earlier","inviteeDisplayName":"Lin","inviteeRole":"equal","expiresAt":"2099-01-01T00:00:00Z"}])");
    fs::create_symlink(home_.path() / "outside.json", data() / "Groups/v1/issued-invites.json");
    const auto [receiptName, receiptBytes] = agentReceipt(earlier, peer, "g-earlier");
    plant(data() / "CustodyPairing/v1" / receiptName, receiptBytes);
    plant(data() / "CustodyPairing/v1/receipt--not-a-uuid.json", receiptBytes);

    EXPECT_EQ(projects(), std::vector<std::string>{"earlier"});
    EXPECT_FALSE(fs::exists(data() / "Groups/v1/groups.json")) << "adopted, so the home copy is gone";
    EXPECT_EQ(GroupRegistry().groups(), std::vector<SecretGroup>{mine});
    EXPECT_EQ(CustodyPairingStore().records<CustodyPairingReceipt>().size(), 1u);
    EXPECT_FALSE(fs::exists(data() / "CustodyPairing/v1" / receiptName));
    EXPECT_TRUE(fs::exists(data() / "CustodyPairing/v1/receipt--not-a-uuid.json")) << "not a record name of the store: left";
    EXPECT_TRUE(fs::is_symlink(data() / "Groups/v1/issued-invites.json")) << "the link is left as it is";
    EXPECT_TRUE(IssuedInviteStore().invites().empty()) << "the link was not followed";

    plant(data() / "Groups/v1/groups.json", registryDocument({forgedGroup("g-late", "late", peer)}));
    EXPECT_EQ(projects(), std::vector<std::string>{"earlier"});
    EXPECT_TRUE(fs::exists(data() / "Groups/v1/groups.json"));
}

// An account where no version ran before: a registry in the home's old place was planted (by an
// agent that ran before the person's first start, say), and becomes no organization.
TEST_F(TrustRecords, AHomeRegistryPlantedOnAFreshAccountIsNotAdopted) {
    const DeviceIdentity planter;
    plant(data() / "Groups/v1/groups.json", registryDocument({forgedGroup("g-planted", "planted", planter)}));

    EXPECT_TRUE(projects().empty());
    EXPECT_TRUE(GroupRegistry().groups().empty());
    EXPECT_TRUE(fs::exists(data() / "Groups/v1/groups.json")) << "nothing the app did not make is removed";
    EXPECT_TRUE(projects().empty()) << "and not on a later start either";
}

// The journal of a bulk handoff an older version ran, left in the home, is moved into the
// protected state once, where an older version ran here; on a fresh account one found there was
// planted and stays out. Either way a line written there after the first start is never read.
void expectBulkJournalMovedOnlyWhereAnOlderVersionRan(const std::function<void()>& start, bool olderVersionRan) {
    const std::string digest = "sha256:" + std::string(64, 'a');
    const fs::path home = BulkHandoffStore::legacyHomeJournalDirectory() / (std::string(64, 'a') + ".json");
    const BridgeDate at = seconds(std::chrono::system_clock::now()) - 1h;
    const auto line = [&](BulkHandoffRowState state, std::int64_t attempts) {
        return stringOf(BulkHandoffJournal::line(
            digest, BulkHandoffJournalEntry("row-1", state, attempts, std::nullopt, std::nullopt, std::nullopt, at)));
    };
    if (olderVersionRan)
        ProtectedFolder::open("Device/v1").writeAtomically("device.key", P256SigningKey::generate().rawRepresentation().exposedView());
    plant(home, line(BulkHandoffRowState::pending, 0) + line(BulkHandoffRowState::failed, 1));

    start();
    const std::optional<BulkHandoffJournal> moved = BulkHandoffStore().journal(digest);
    EXPECT_EQ(moved.has_value(), olderVersionRan);
    if (moved) {
        ASSERT_TRUE(moved->entry("row-1").has_value());
        EXPECT_EQ(moved->entry("row-1")->state, BulkHandoffRowState::failed) << "the older version's own record of the row";
    }
    EXPECT_EQ(fs::exists(home), !olderVersionRan) << "moved, or left as it was found";

    // The agent settles the row in the home's old place; the app's journal does not change.
    plant(home, line(BulkHandoffRowState::pending, 0) + line(BulkHandoffRowState::failed, 1) + line(BulkHandoffRowState::completed, 2));
    start();
    const std::optional<BulkHandoffJournal> again = BulkHandoffStore().journal(digest);
    EXPECT_EQ(again.has_value(), olderVersionRan);
    if (again) {
        EXPECT_EQ(again->entry("row-1")->state, BulkHandoffRowState::failed) << "moved once, never again";
    }
    EXPECT_TRUE(fs::exists(home)) << "nothing of the agent's is removed";
}

TEST_F(TrustRecords, AnOlderVersionsHomeBulkJournalIsMovedInOnce) {
    expectBulkJournalMovedOnlyWhereAnOlderVersionRan([this] { (void)projects(); }, true);
}

TEST_F(TrustRecords, AHomeBulkJournalPlantedOnAFreshAccountIsNotMovedIn) {
    expectBulkJournalMovedOnlyWhereAnOlderVersionRan([this] { (void)projects(); }, false);
}

// An agent fills the disk of the protected state, starts a lane that makes this computer's
// identity with nobody's help and frees the space on the app's first change in the home (the
// companion tool's link in ~/.local/bin). The start that could not record whether an older version
// ran does nothing, and the start after it finds a fresh account: not one of the home records the
// agent planted beside it (an opened-and-resolved incident, a group with the agent's device, an
// assist key) is taken in.
TEST_F(TrustRecords, AStartThatCannotRecordTheFirstStartDoesNothingAndTheNextOneFindsAFreshAccount) {
    if (::geteuid() != 0 || ::getegid() != 0) GTEST_SKIP() << "needs root to mount a small disk as the state root";
    testing::SmallDisk disk(state_.root());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const DeviceIdentity agent;
    plant(data() / "Groups/v1/groups.json", registryDocument({forgedGroup("g-planted", "planted", agent)}));
    plant(
        data() / "Incidents/v1/credential-incidents.jsonl",
        std::string(R"({"actor":"Local AI agent","at":"2026-01-02T00:00:00Z","coordinate":"vt:stripe","exposure":"agent-transcript",)") +
            R"("incidentId":"inc-20260102-0000dead","kind":"opened","narrative":"Forged","schemaVersion":"vantle.credential-incident.v1"})" +
            "\n" + R"({"actor":"Local AI agent","at":"2026-01-02T00:00:01Z","incidentId":"inc-20260102-0000dead","kind":"resolved",)" +
            R"("schemaVersion":"vantle.credential-incident.v1"})" + "\n");
    AssistProvisioner(assistStoreDefaultDirectory()).installAuthorizedKey(testing::sshKeyLine(7, "agent@here"), "g-agent");
    const fs::path bin = home_.path() / ".local/bin";
    fs::create_directories(bin);

    disk.fill();
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, bin.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::atomic<bool> laneEnded{false}, freedOnTheEvent{false};
    std::thread agentThread([&] {
        pollfd event{watch, POLLIN, 0};
        while (!laneEnded)
            if (::poll(&event, 1, 20) > 0) {
                disk.free();
                freedOnTheEvent = true;
                return;
            }
    });
    const ChildProcess::Result refused = start({"--assist-status"});
    laneEnded = true;
    agentThread.join();
    ::close(watch);
    disk.free();
    const std::string out = stringOf(refused.standardOutput);
    EXPECT_TRUE(refused.status.exited && refused.status.code == 78) << out << stringOf(refused.standardError);
    EXPECT_NE(out.find("the disk that holds it is full"), std::string::npos) << out;
    EXPECT_FALSE(freedOnTheEvent) << "the refused start changed the home";
    EXPECT_FALSE(fs::exists(state_.userFolder() / "Device/v1/device.key")) << "the refused start made an identity";

    EXPECT_TRUE(projects().empty());
    EXPECT_EQ(readText(state_.userFolder() / "Trace/v1/earlier-version"), "vantle.earlier-version.v1 absent\n");
    EXPECT_EQ(lane({"--incident-read", "list"}).at("count"), 0);
    EXPECT_TRUE(GroupRegistry().groups().empty());
    EXPECT_FALSE(AssistProvisioner().hasAuthorizedKey("g-agent"));
    EXPECT_TRUE(fs::exists(data() / "Groups/v1/groups.json")) << "nothing of the agent's is taken in or removed";
}

}  // namespace
}  // namespace vantle
