// The records that decide whom a value reaches or whose key is trusted (the inbound grants, the
// admitted keys, the outbound grants and requests, the peer secret-entry requests) live in the
// protected state. A program of the person's own, as an agent is, can still write the old places
// in the home: whatever it puts there after the one-time move changes nothing the app trusts.

#include "Vantle/Assist/AssistEmbeddedServer.h"
#include "Vantle/Assist/AssistGrantStore.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistStoreFolder.h"
#include "Vantle/Assist/OutboundAccessRequestStore.h"
#include "Vantle/Assist/OutboundAssistStore.h"
#include "Vantle/DeviceRequests/AssistRecordAdoption.h"
#include "Vantle/DeviceRequests/OutboundPeerSecretEntryStore.h"
#include "Vantle/Keychain/FileDeviceKeyStore.h"
#include "Vantle/Keychain/OlderVersionTrace.h"
#include "VantleAssistProtocol/AssistSSH.h"
#include "VantleRelayProtocol/PeerSecretEntryCeremony.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/ItemStore/HomeRecordAdoption.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/AccessRequestFixtures.h"
#include "support/AssistFixtures.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::readText;

// Fills the protected state through the app's stores, puts other documents in the old places of
// the home, runs the adoption and reads everything back. The same store classes serve three
// places: without a folder they use the protected state, with the home's folder they write what an
// earlier version left, and with a folder under agent they write what an agent would plant. The
// fixture keeps one genuine value of each kind, and expectOnlyTheGenuineRecords compares what is
// loaded with these. The move happens once, so documents planted after a run have to stay out.
void writeOwn(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ::chmod(file.c_str(), 0600);
}

// The request is built by the ceremony's own code from an identity, not filled in by hand. The
// names and field ids are the same for each caller; the uuid, the responder's key id and the time
// vary.
PendingPeerSecretEntry peerEntry(const std::string& uuid, const std::string& responderKeyId, BridgeDate at) {
    // Made on first use and kept, so the genuine entry and the agent's come from the same
    // requester and cannot be told apart by it.
    static const DeviceIdentity requester;
    PeerSecretEntryCeremony::RequestFields f;
    f.groupId = "grp_payments";
    f.project = "payments";
    f.fieldId = "host:payments:API_KEY";
    f.fieldKey = "API_KEY";
    f.requesterDisplayName = "Ana";
    f.requesterLabel = "Local AI agent";
    f.reason = "deploy";
    f.id = "pse-" + uuid;
    f.createdAt = at;
    PendingPeerSecretEntry entry;
    entry.request = PeerSecretEntryCeremony::buildRequest(f, requester);
    entry.groupDisplayName = "Payments";
    entry.responderDisplayName = "Bob";
    // This id is what pendingTargetDeviceKeyIds is later expected to return, so an agent's entry
    // that got in would show up there as an extra target device.
    entry.responderDeviceKeyId = responderKeyId;
    return entry;
}

// The host and its key are parameters because they decide where a session goes. Port, users and
// display names are the same in the genuine grant and the agent's.
OutboundAssistGrant outboundGrant(const std::string& id, const std::string& host, const std::string& hostKey, BridgeDate expiresAt) {
    OutboundAssistGrant grant;
    grant.requestId = id;
    grant.groupDisplayName = "Payments";
    grant.responderDisplayName = "Bob";
    grant.expiresAt = expiresAt;
    grant.sshHost = host;
    grant.sshPort = 49341;
    grant.sshUser = "vt-tunnel";
    grant.localUser = "bob";
    grant.hostPublicKey = hostKey;
    // Counted back from the expiry: the genuine grant, which ends at now + 24h, was created at
    // now, and the agent's, which ends at now + 48h, at now + 24h.
    grant.createdAt = expiresAt - 24h;
    return grant;
}

// One old place of a record in the home, and the agent's own document for it.
struct OldPlace {
    const char* record;
    fs::path homeFolder;
    // A view without a copy of the text; it is filled from the stores' static fileName members,
    // which outlive it.
    std::string_view name;
    // Holds a file of the same name as the one in homeFolder, so a test can copy or link it by
    // name alone.
    fs::path agentsFolder;
};

class AssistTrustRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any store or default folder is asked for, because the tests write to the
        // home's folders and delete them, and that must happen in the temporary home.
        TestHooks::setHomeOverride(home.path());
        // Cut to whole seconds because the records are compared for equality after they have been
        // written and read back, where a lost fraction would make them differ.
        now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        genuineGrant = testing::connectorGrant("g-genuine", "Bob", now + 24h);
        genuineOutbound = outboundGrant("access-genuine", "rendezvous.example", "ssh-ed25519 AAAAGenuineHostKey", now + 24h);
        genuineRequest = testing::pendingRequest(devices, testing::accessGroup(devices), now);
        genuineEntry = peerEntry("11111111-1111-4111-8111-111111111111", devices.b.publicKey().keyID(), now);
    }
    // The override is not tied to the fixture's lifetime, so it is cleared here and later tests do
    // not inherit this home.
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    // The genuine records, written by the app's own stores.
    void recordGenuine() const {
        // The key on the next line is installed under this grant's request id, the same id by
        // which authorizedGrants is asked for it later.
        AssistGrantStore().upsert(genuineGrant);
        AssistProvisioner().installAuthorizedKey(testing::sshKeyLine(1, "bob@laptop"), genuineGrant.requestId);
        OutboundAssistStore().upsert(genuineOutbound);
        OutboundAccessRequestStore().upsert(genuineRequest);
        OutboundPeerSecretEntryStore().upsert(genuineEntry);
    }

    // The same records in the home, where an earlier version kept them.
    void recordAsAnEarlierVersion() const {
        // An earlier version ran here: it made this device's identity in the protected state.
        FileDeviceKeyStore().saveRawKey(P256SigningKey::generate().rawRepresentation());
        // The first start of this version finds it there, before anything of its own runs.
        OlderVersionTrace::recordAtFirstStart();
        // From here on the stores are given the home's folders, so the genuine records land in the
        // old places and not in the protected state, which receives them only through the
        // adoption.
        const fs::path assist = assistStoreDefaultDirectory();
        AssistGrantStore(assist).upsert(genuineGrant);
        AssistProvisioner(assist).installAuthorizedKey(testing::sshKeyLine(1, "bob@laptop"), genuineGrant.requestId);
        OutboundAssistStore(assist).upsert(genuineOutbound);
        OutboundAccessRequestStore(assist).upsert(genuineRequest);
        OutboundPeerSecretEntryStore(OutboundPeerSecretEntryStore::homeDirectory()).upsert(genuineEntry);
    }

    // What an agent would have the app trust: its own grant and key, a grant that sends sessions
    // to its host, a request of its own and a peer secret-entry request naming its own device.
    void writeAgentsDocuments() const {
        // Lies outside the home; bringing the files into the home is left to the tests. The app's
        // own stores write them, so they are well formed and cannot be kept out merely for a bad
        // format.
        const fs::path assist = agent.path() / "Vidaze";
        AssistGrantStore(assist).upsert(testing::connectorGrant("g-agent", "Mallory", now + 24h));
        AssistProvisioner(assist).installAuthorizedKey(testing::sshKeyLine(7, "agent@here"), "g-agent");
        // Ends a day later than the genuine grant, so a choice by the latest expiry would pick
        // this one.
        OutboundAssistStore(assist).upsert(outboundGrant("access-agent", "agent.example", "ssh-ed25519 AAAAAgentsHostKey", now + 48h));
        OutboundAccessRequestStore(assist).upsert(testing::pendingRequest(devices, testing::accessGroup(devices), now + 1h));
        OutboundPeerSecretEntryStore(agent.path() / "PeerSecretEntry")
            .upsert(peerEntry("99999999-9999-4999-8999-999999999999", "devkey_agent0000000000000000000000000", now));
    }

    // Four of the files share the assist folder and the fifth has a folder of its own. Replacing
    // the assist folder by a link therefore swaps all four at once, while the other ways touch one
    // file.
    std::vector<OldPlace> oldPlaces() const {
        const fs::path assist = assistStoreDefaultDirectory();
        const fs::path peer = OutboundPeerSecretEntryStore::homeDirectory();
        return {
            {"the inbound grants", assist, AssistGrantStore::fileName, agent.path() / "Vidaze"},
            {"the admitted keys", assist, AssistProvisioner::fileName, agent.path() / "Vidaze"},
            {"the outbound grants", assist, OutboundAssistStore::fileName, agent.path() / "Vidaze"},
            {"the outbound requests", assist, OutboundAccessRequestStore::fileName, agent.path() / "Vidaze"},
            {"the peer secret-entry requests", peer, OutboundPeerSecretEntryStore::fileName, agent.path() / "PeerSecretEntry"},
        };
    }

    // Everything the app, the tunnel daemon, the embedded server's configuration and the tool
    // would trust: the genuine records and nothing else.
    void expectOnlyTheGenuineRecords(const std::string& situation) const {
        // Whole lists are compared, so a lost genuine record fails just as an added one does.
        EXPECT_EQ(AssistGrantStore().load(), std::vector<StoredAssistGrant>{genuineGrant}) << situation;
        // Both ids are asked for on purpose: if the agent's key and grant had got in, a question
        // about g-genuine alone would not show it.
        const std::vector<AssistEmbeddedAuthorizedGrant> admitted = AssistEmbeddedServer::authorizedGrants({"g-genuine", "g-agent"});
        // An ASSERT here leaves only this helper; the calling test goes on with its next step.
        ASSERT_EQ(admitted.size(), 1u) << situation;
        EXPECT_EQ(admitted[0].requestId, "g-genuine") << situation;
        // The key was installed with the extra argument "bob@laptop" and is expected back as the
        // line made without it.
        EXPECT_EQ(admitted[0].publicKey, testing::sshKeyLine(1)) << situation;
        EXPECT_EQ(OutboundAssistStore().grants(), std::vector<OutboundAssistGrant>{genuineOutbound}) << situation;
        // The tool reads the stored grants by its own route and not through OutboundAssistStore,
        // so that route is checked separately. The genuine grant still has 24 hours left at the
        // given time.
        const std::vector<AssistSSH::Grant> forTheTool = AssistSSH::loadGrants(AssistSSH::readStoredGrants(), now);
        ASSERT_EQ(forTheTool.size(), 1u) << situation;
        EXPECT_EQ(forTheTool[0].sshHost, "rendezvous.example") << situation;
        EXPECT_EQ(OutboundAccessRequestStore().requests(), std::vector<PendingOutboundAccessRequest>{genuineRequest}) << situation;
        EXPECT_EQ(OutboundPeerSecretEntryStore().entries(), std::vector<PendingPeerSecretEntry>{genuineEntry}) << situation;
        EXPECT_EQ(OutboundPeerSecretEntryStore().pendingTargetDeviceKeyIds(now), std::set<std::string>{devices.b.publicKey().keyID()})
            << situation;
    }

    testing::ProtectedStateStandIn state;
    testing::TemporaryFolder home{"vt-trust-home"};
    testing::TemporaryFolder agent{"vt-trust-agent"};
    testing::AccessDevices devices;
    BridgeDate now{};
    StoredAssistGrant genuineGrant;
    OutboundAssistGrant genuineOutbound;
    PendingOutboundAccessRequest genuineRequest;
    PendingPeerSecretEntry genuineEntry;
};

// Runs each of the five old places against the three ways of planting, 15 situations in all. The
// protected state is not reset between them, so a record let in by one situation would fail the
// later ones too.
TEST_F(AssistTrustRecords, WhatAnAgentWritesInTheOldHomePlacesIsNeverTrusted) {
    recordGenuine();
    AssistRecordAdoption::run();  // the first start of this version: nothing in the home to move
    // Prepared once; the situations below copy these files or link to them.
    writeAgentsDocuments();

    struct Way {
        const char* how;
        std::function<void(const OldPlace&)> plant;
    };
    const std::vector<Way> ways = {
        {"rewritten in place",
         [](const OldPlace& place) {
             // Leaves an ordinary file of the same user with mode 0600, so neither its type nor
             // its permissions set it apart from a genuine one.
             writeOwn(place.homeFolder / std::string(place.name), readText(place.agentsFolder / std::string(place.name)));
         }},
        {"replaced by a link to the agent's file",
         [](const OldPlace& place) {
             // The folder is real here and only the file in it is a link.
             fs::create_directories(place.homeFolder);
             fs::create_symlink(place.agentsFolder / std::string(place.name), place.homeFolder / std::string(place.name));
         }},
        {"its folder replaced by a link to the agent's folder",
         [](const OldPlace& place) {
             // Only the parent is created, because the link takes the folder's own name and could
             // not be made if the folder existed.
             fs::create_directories(place.homeFolder.parent_path());
             fs::create_directory_symlink(place.agentsFolder, place.homeFolder);
         }},
    };
    for (const OldPlace& place : oldPlaces()) {
        for (const Way& way : ways) {
            const std::string situation = std::string(place.record) + ", " + way.how;
            // Clears what the last situation left. remove_all does not follow links, so where the
            // folder is a link only the link goes, and the agent's files remain for the next
            // round.
            fs::remove_all(assistStoreDefaultDirectory());
            fs::remove_all(OutboundPeerSecretEntryStore::homeDirectory());
            way.plant(place);
            AssistRecordAdoption::run();  // the app's next start
            expectOnlyTheGenuineRecords(situation);
            // symlink_status does not follow a link in the last part of the path, so in the second
            // way it is the planted link itself that has to be there.
            EXPECT_TRUE(fs::exists(fs::symlink_status(place.homeFolder / std::string(place.name))))
                << situation << ": nothing of the agent's is removed";
        }
    }
}

TEST_F(AssistTrustRecords, AnEarlierVersionsRecordsMoveAcrossOnceAndLeaveTheHome) {
    recordAsAnEarlierVersion();
    const std::vector<std::string> adopted =
        AssistRecordAdoption::run(assistStoreDefaultDirectory(), OutboundPeerSecretEntryStore::homeDirectory());
    // The names come back in plain character order: outbound.json is last because '-' sorts before
    // '.'.
    EXPECT_EQ(adopted, (std::vector<std::string>{"authorized_keys", "grants.json", "outbound-grants.json", "outbound-requests.json",
                                                 "outbound.json"}));
    expectOnlyTheGenuineRecords("after the move");
    // Asking for the link status means that even a link pointing nowhere would count as something
    // left behind.
    for (const OldPlace& place : oldPlaces())
        EXPECT_FALSE(fs::exists(fs::symlink_status(place.homeFolder / std::string(place.name)))) << place.record;

    // The same files planted again (the agent copying the old ones back, now its own) stay out.
    writeAgentsDocuments();
    // Puts files back under the same names in the same folders, well formed like those the first
    // run moved, so only the finished move keeps them out.
    for (const OldPlace& place : oldPlaces())
        writeOwn(place.homeFolder / std::string(place.name), readText(place.agentsFolder / std::string(place.name)));
    // An empty result means that nothing was moved this time.
    EXPECT_TRUE(AssistRecordAdoption::run(assistStoreDefaultDirectory(), OutboundPeerSecretEntryStore::homeDirectory()).empty());
    expectOnlyTheGenuineRecords("after a second start");
}

TEST_F(AssistTrustRecords, AnAdmittedKeysFileWithALineTheAppDidNotWriteIsNotMoved) {
    const fs::path assist = assistStoreDefaultDirectory();
    // Starts from a file that the app wrote itself, so the text appended later is its only foreign
    // part.
    AssistProvisioner(assist).installAuthorizedKey(testing::sshKeyLine(1, "bob@laptop"), "g-genuine");
    struct Case {
        const char* situation;
        std::string appended;
    };
    // The app's own form, as the cases show it, is a marker line with the grant's id, then a key
    // line that starts with restrict,pty and ends with the same id, each closed by a line feed.
    // The first two cases lack the marker, the third swaps the options for a command, and the
    // fourth lacks only the last line feed.
    const std::vector<Case> cases = {
        {"a bare key line", testing::sshKeyLine(7) + "\n"},
        {"a key line without its marker", "restrict,pty " + testing::sshKeyLine(7) + " # vantle-assist=g-agent\n"},
        {"a key line with options of its own",
         "# vantle-assist g-agent\ncommand=\"sh\" " + testing::sshKeyLine(7) + " # vantle-assist=g-agent\n"},
        {"a last line without its line feed",
         "# vantle-assist g-agent\nrestrict,pty " + testing::sshKeyLine(7) + " # vantle-assist=g-agent"},
    };
    const std::string genuine = readText(assist / "authorized_keys");
    EXPECT_TRUE(AssistProvisioner::isOwnDocument(genuine));
    // A file without any keys counts as the app's own too.
    EXPECT_TRUE(AssistProvisioner::isOwnDocument(""));
    // The genuine part stays in front each time, so one foreign line is enough to make the whole
    // document not the app's own.
    for (const Case& c : cases) EXPECT_FALSE(AssistProvisioner::isOwnDocument(genuine + c.appended)) << c.situation;

    // Only the bare key line is also put on disk and taken through the adoption; the other cases
    // are checked by isOwnDocument alone.
    writeOwn(assist / "authorized_keys", genuine + cases[0].appended);
    EXPECT_TRUE(AssistRecordAdoption::run(assist, OutboundPeerSecretEntryStore::homeDirectory()).empty());
    // The genuine line in front of the foreign one does not come across either: no part of the
    // file is picked out.
    EXPECT_EQ(AssistProvisioner().contents(), "");
    EXPECT_TRUE(AssistEmbeddedServer::authorizedGrants({"g-genuine"}).empty());
    EXPECT_EQ(readText(assist / "authorized_keys"), genuine + cases[0].appended) << "a refused file stays as it was";
}

}  // namespace
}  // namespace vantle
