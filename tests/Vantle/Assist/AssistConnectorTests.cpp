// The connector's key list as the requester sees it: the install after an approval (with a
// recording client), the reconciliation's lists, summary and fingerprint, and the plan of which
// retained keys may be reinstalled.

#include "AssistTestSupport.h"
#include "Vantle/Assist/ApprovedGrantConnectorInstall.h"
#include "Vantle/Assist/AssistConnectorReconciliation.h"
#include "Vantle/Assist/AssistTunnelKeyRetention.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantle {
namespace {

using namespace assisttest;
namespace Install = ApprovedGrantConnectorInstall;
namespace Reconciliation = AssistConnectorReconciliation;
namespace Retention = AssistTunnelKeyRetention;

struct RecordingClient : AssistConnectorClient {
    std::vector<std::pair<std::string, std::string>> added;
    std::optional<std::string> failure;
    std::vector<AssistConnectorKey> assistTunnelKeys() override { return {}; }
    Bytes addAssistTunnelKey(const std::string& grantId, const std::string& key) override {
        added.emplace_back(grantId, key);
        if (failure) throw std::runtime_error(*failure);
        return Bytes{'{', '}'};
    }
    Bytes removeAssistTunnelKey(const std::string&) override { return {}; }
};

TEST(ApprovedGrantConnectorInstall, CallsTheConnectorOnlyForALiveGrantWithAKey) {
    const BridgeDate now = at(base);
    const std::string key = "  " + keyLine() + " ";
    RecordingClient client;
    EXPECT_EQ(Install::install(outboundGrant("g1", at(base + 1), key), client, now), Install::Outcome(Install::Installed{}));
    EXPECT_EQ(client.added, (std::vector<std::pair<std::string, std::string>>{{"g1", key}})) << "the key exactly as retained";
    EXPECT_EQ(Install::problem(Install::Installed{}, "Ana"), std::nullopt);

    for (const OutboundAssistGrant& grant :
         {outboundGrant("none", at(base + 60)), outboundGrant("ending", now, key), outboundGrant("ended", at(base - 1), key)}) {
        EXPECT_EQ(Install::install(grant, client, now), Install::Outcome(Install::NoRetainedKey{})) << grant.requestId;
    }
    EXPECT_EQ(client.added.size(), 1u) << "no call without a live key";

    client.failure = std::string(500, 'x');
    const auto failed = Install::install(outboundGrant("g2", at(base + 60), key), client, now);
    ASSERT_TRUE(std::holds_alternative<Install::Failed>(failed));
    EXPECT_EQ(std::get<Install::Failed>(failed).detail, std::string(200, 'x'));

    EXPECT_EQ(Install::problem(Install::NoRetainedKey{}, "Ana"),
              "Ana's approval carried no tunnel key, so the connector cannot admit them yet. Run `vantle assist reprovision` "
              "once their computer offers it.");
    EXPECT_EQ(Install::problem(Install::Failed{"tool exited 3"}, "Ana"),
              "Ana approved, but the connector did not take their tunnel key (tool exited 3). Run `vantle assist reprovision "
              "--confirm`.");
}

TEST(AssistConnectorReconciliation, SortsConnectorKeysAndFindsUnservedGrants) {
    const BridgeDate now = at(base);
    OutboundAssistGrant late = outboundGrant("late", at(base + 90));
    late.responderDisplayName = "Bo";
    OutboundAssistGrant early = outboundGrant("early", at(base + 30));
    early.project = "billing";
    const std::vector<OutboundAssistGrant> grants{late, outboundGrant("served", at(base + 60)), outboundGrant("tie", at(base + 90)), early,
                                                  outboundGrant("ended", now)};
    const std::vector<AssistConnectorKey> keys{{"served", "ssh-ed25519", "other-digest"},
                                               {"ended", "ssh-ed25519", "d"},
                                               {"stray", "ssh-ed25519", "d"},
                                               {"served", "ssh-ed25519", "d"}};
    const auto result = Reconciliation::reconcile(grants, keys, now);
    EXPECT_EQ(result.liveGrantIds, (std::vector<std::string>{"served", "served"}));
    EXPECT_EQ(result.staleGrantIds, std::vector<std::string>{"ended"});
    EXPECT_EQ(result.unknownGrantIds, std::vector<std::string>{"stray"});
    std::vector<std::string> unserved;
    for (const auto& grant : result.unservedGrants) unserved.push_back(grant.grantId);
    EXPECT_EQ(unserved, (std::vector<std::string>{"early", "late", "tie"})) << "earliest first, ties in input order";
    EXPECT_EQ(result.unservedGrants[0].project, "billing");

    EXPECT_EQ(Reconciliation::reconcile({}, {}, now), Reconciliation::Result{});
    EXPECT_EQ(Reconciliation::defectSummary({}), "");
}

TEST(AssistConnectorReconciliation, SummaryAndFingerprintOfUnservedGrants) {
    const Reconciliation::UnservedGrant g1{"g1", "Ana", "Family", std::nullopt, at(base)};
    const Reconciliation::UnservedGrant g2{"g2", "Bo", "Family", "billing", at(base)};
    EXPECT_EQ(Reconciliation::defectSummary({g1}),
              "1 live assist grant is unserved by the production connector \xE2\x80\x94 the peer consented and cannot be "
              "reached: Ana (grant g1). Run `vantle assist reprovision` \xE2\x80\x94 it re-admits every one whose tunnel key "
              "is still retained with its grant, and names the rest as unrecoverable (those need a fresh `request-access`, or "
              "a `tollhouse host-ssh assist-key-add --grant <id> --key <pubkey> --confirm` from the receipt).");
    EXPECT_EQ(Reconciliation::defectSummary({g1, g2}).substr(0, 74),
              "2 live assist grants are unserved by the production connector \xE2\x80\x94 the peer");
    EXPECT_NE(Reconciliation::defectSummary({g1, g2}).find("Ana (grant g1), Bo (grant g2)."), std::string::npos);

    EXPECT_EQ(Reconciliation::fingerprint({g1, g2}), Reconciliation::fingerprint({g2, g1}));
    EXPECT_EQ(Reconciliation::fingerprint({g1, g2}).size(), 16u);
    EXPECT_NE(Reconciliation::fingerprint({g1}), Reconciliation::fingerprint({g1, g2}));
    // SHA-256 of "g1\ng2", cut to 16 lowercase hex digits.
    EXPECT_EQ(Reconciliation::fingerprint({g2, g1}), "483604cdec644fea");
}

TEST(AssistTunnelKeyRetention, PlacesEachGrantByTheFirstRuleThatApplies) {
    const BridgeDate now = at(base);
    const std::string key = keyLine();
    struct Case {
        const char* situation;
        OutboundAssistGrant grant;
        bool listed;
        Retention::Plan expected;
    };
    for (const Case& c : {
             Case{"live, unlisted, key", outboundGrant("g", at(base + 1), key), false, {{{"g", key}}, {}, {}, {}}},
             Case{"expiring now, key", outboundGrant("g", now, key), false, {{}, {}, {}, {"g"}}},
             Case{"expired, listed, key", outboundGrant("g", at(base - 1), key), true, {{}, {}, {}, {"g"}}},
             Case{"expired, no key", outboundGrant("g", at(base - 1)), false, {}},
             Case{"live, listed, key", outboundGrant("g", at(base + 1), key), true, {{}, {"g"}, {}, {}}},
             Case{"live, unlisted, no key", outboundGrant("g", at(base + 1)), false, {{}, {}, {"g"}, {}}},
         }) {
        SCOPED_TRACE(c.situation);
        const std::set<std::string> listed = c.listed ? std::set<std::string>{"g"} : std::set<std::string>{};
        EXPECT_EQ(Retention::plan({c.grant}, listed, now), c.expected);
    }
    // Input order, not the set's, and an id given twice placed twice.
    const auto plan = Retention::plan(
        {outboundGrant("z", at(base + 1)), outboundGrant("a", at(base + 1)), outboundGrant("z", at(base + 1))}, {"unknown"}, now);
    EXPECT_EQ(plan.unrecoverable, (std::vector<std::string>{"z", "a", "z"}));
}

}  // namespace
}  // namespace vantle
