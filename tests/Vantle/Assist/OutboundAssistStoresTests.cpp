// The requester's two stores on real files: what each keeps and prunes, when each writes, and
// the file form of absent fields.

#include "AssistTestSupport.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace assisttest;
namespace fs = std::filesystem;

// Gives each test an empty temporary folder and a clock it can set, then lets it build its own
// store there. dir does not exist at first, so creating it is the store's work. The clock reads
// now at every call, so a store built earlier follows a later change of now, while
// stripExpiredTunnelKeys and removeExpired go by the time passed to them.
struct OutboundStores : ::testing::Test {
    testing::TemporaryFolder folder{"vt-outbound"};
    fs::path dir = folder.path() / "Vidaze" / "v1";
    BridgeDate now = at(base);
    AssistClock clock = [this] { return now; };
    DeviceIdentity requester;
    DeviceIdentity responder;
};

TEST_F(OutboundStores, GrantsUpsertInPlacePruneOthersAndStripExpiredKeys) {
    const OutboundAssistStore store(dir, clock);
    EXPECT_TRUE(store.grants().empty());
    EXPECT_TRUE(fs::exists(dir / ".outbound-grants.lock"));
    EXPECT_FALSE(fs::exists(dir / "outbound-grants.json")) << "reading makes only the folder and the lock file";

    store.upsert(outboundGrant("live", at(base + 60), keyLine()));
    store.upsert(outboundGrant("edge", at(base + 10), keyLine()));
    store.upsert(outboundGrant("live", at(base + 120), keyLine()));
    EXPECT_EQ(store.grants()[0].expiresAt, at(base + 120)) << "replaced in place";

    now = at(base + 10);
    EXPECT_EQ(store.activeGrants(now).size(), 1u) << "a grant ending exactly now is not active";
    const auto before = readText(dir / "outbound-grants.json");
    // At base the edge grant has 10 seconds left, so no id comes back and the file keeps its
    // bytes. In the next call the time equals its expiry and the key goes: the bound is inclusive.
    EXPECT_EQ(store.stripExpiredTunnelKeys(at(base)), std::vector<std::string>{});
    EXPECT_EQ(readText(dir / "outbound-grants.json"), before);
    EXPECT_EQ(store.stripExpiredTunnelKeys(now), std::vector<std::string>{"edge"});
    EXPECT_FALSE(store.grants()[1].tunnelPublicKey);
    EXPECT_EQ(store.grants().size(), 2u) << "stripping keeps the expired record";

    // An upsert drops other expired records but keeps its own, expired or not.
    store.upsert(outboundGrant("old", at(base - 5)));
    std::vector<std::string> ids;
    for (const auto& grant : store.grants()) ids.push_back(grant.requestId);
    EXPECT_EQ(ids, (std::vector<std::string>{"live", "old"}));

    store.remove("live");
    store.remove("old");
    // Removing the last record leaves an empty array, not a missing file.
    EXPECT_EQ(readText(dir / "outbound-grants.json"), "[]");
    EXPECT_EQ(modeOf(dir / "outbound-grants.json"), 0600);
}

TEST_F(OutboundStores, GrantsWithoutOptionalsAreWrittenWithoutTheirKeysAndReadBackEqual) {
    const OutboundAssistStore store(dir, clock);
    const OutboundAssistGrant bare = outboundGrant("g1", at(base + 60));
    store.upsert(bare);
    // Keys stand in alphabetical order and times are UTC in whole seconds, so base + 60 turns
    // 20:26:40 into 20:27:40. The absent tunnel key, project, local user, connect command,
    // lifecycle and group id get no key, not even null.
    EXPECT_EQ(readText(dir / "outbound-grants.json"),
              "[{\"createdAt\":\"2026-05-28T20:26:40Z\",\"expiresAt\":\"2026-05-28T20:27:40Z\",\"groupDisplayName\":\"Family\","
              "\"requestId\":\"g1\",\"responderDisplayName\":\"Ana\",\"sshHost\":\"connector.example\",\"sshPort\":40022,"
              "\"sshUser\":\"vt-assist-connector\"}]");
    EXPECT_EQ(store.grants(), std::vector<OutboundAssistGrant>{bare});

    OutboundAssistGrant full = outboundGrant("g2", at(base + 60), keyLine());
    full.project = "billing";
    full.localUser = "ana";
    full.connect = "ssh -J root@h -p 1 ana@localhost";
    full.lifecycle =
        AccessLifecycleEvidence{"devkey_x", true, at(base), std::nullopt, at(base + 1), at(base + 2), true, std::nullopt, false};
    full.groupId = "grp-7";
    store.upsert(full);
    EXPECT_EQ(store.grants()[1], full);

    std::string text = readText(dir / "outbound-grants.json");
    // Renames the first sshUser key, 9 characters with its quotes, which is the one in g1. The
    // text stays valid JSON, so what fails is the record's missing field; remove fails too,
    // because it has to read the list before it can write it.
    writeText(dir / "outbound-grants.json", text.replace(text.find("\"sshUser\""), 9, "\"other\""));
    EXPECT_ANY_THROW(store.grants()) << "a record without sshUser does not read";
    EXPECT_ANY_THROW(store.remove("g1"));
}

TEST_F(OutboundStores, RequestsFollowTheirActiveAndCollectibleWindows) {
    const OutboundAccessRequestStore store(dir, clock);
    const auto fresh = pendingRequest(requester, responder, "fresh", at(base - 10));
    // Ages of exactly 172800 and 345600 seconds sit on the two bounds: at 48 hours a request is no
    // longer active but still collectible, at 96 hours it is pruned.
    const auto answerable = pendingRequest(requester, responder, "two-days", at(base - 172800));
    const auto gone = pendingRequest(requester, responder, "four-days", at(base - 345600));
    store.upsert(gone);  // its own upsert keeps it, whatever its age
    EXPECT_EQ(store.requests().size(), 1u);
    store.upsert(fresh);  // another upsert prunes it
    store.upsert(answerable);
    EXPECT_EQ(store.requests(), (std::vector<PendingOutboundAccessRequest>{fresh, answerable}));
    EXPECT_EQ(store.activeRequests(now), std::vector<PendingOutboundAccessRequest>{fresh});
    EXPECT_EQ(store.collectibleRequests(now).size(), 2u);

    const auto stamp = fs::last_write_time(dir / "outbound-requests.json");
    const auto before = readText(dir / "outbound-requests.json");
    store.removeExpired(now);
    EXPECT_EQ(readText(dir / "outbound-requests.json"), before);
    EXPECT_EQ(fs::last_write_time(dir / "outbound-requests.json"), stamp) << "nothing expired, nothing written";
    // Two days on, answerable is exactly 345600 seconds old and goes, while fresh, at 172810,
    // stays.
    store.removeExpired(at(base + 172800));
    EXPECT_EQ(store.requests(), std::vector<PendingOutboundAccessRequest>{fresh});

    PendingOutboundAccessRequest observed = fresh;
    observed.jumpUser = "ops";
    observed.observationState = AccessObservationState{"appinst_0", "1.2.3", at(base), std::nullopt, {}};
    store.upsert(observed);
    // An empty list is written as [], unlike an absent optional, which gets no key.
    EXPECT_NE(readText(dir / "outbound-requests.json").find("\"canonicalDocuments\":[]"), std::string::npos);
    EXPECT_EQ(readText(dir / "outbound-requests.json").find("submittedAt"), std::string::npos);
    observed.observationState->canonicalDocuments = {Bytes{1, 2, 3}, Bytes{}};
    store.upsert(observed);
    EXPECT_EQ(store.requests(), std::vector<PendingOutboundAccessRequest>{observed});
    // The store goes by the id inside the signed request, which carries the access-v2- prefix, not
    // by the short name given to the helper.
    store.remove("access-v2-fresh");
    EXPECT_EQ(readText(dir / "outbound-requests.json"), "[]");
}

}  // namespace
}  // namespace vantle
