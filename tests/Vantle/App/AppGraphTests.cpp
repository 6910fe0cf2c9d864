// The app graph's vault family: the model reaches exactly the desks the graph built, each built
// once, and the desks end with the model that hosts them.

#include "Vantle/App/AppGraph.h"
#include "support/VaultModelFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantle::testing {
namespace {

class AppGraphVaultTest : public VaultModelTest {
protected:
    AppGraph::Vault buildVault() {
        AppGraph::VaultPorts ports;
        ports.model.client = source;
        ports.model.keychain = keychain;
        ports.model.cache = cache;
        ports.model.projectKeyStore = registry;
        ports.model.appRole = AppRole::admin;
        ports.model.prompts = prompts;
        ports.model.defaults = defaults;
        ports.model.executor = queue;
        ports.model.now = [this] { return clock; };
        ports.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        return AppGraph::vault(std::move(ports));
    }
};

// Each desk as the model hands it to a window, beside the one in the graph's router.
struct RoutedDesk {
    const char* name;
    std::shared_ptr<const void> fromModel;
    std::shared_ptr<const void> fromRouter;
};

std::vector<RoutedDesk> routedDesks(const VaultModel& model, const VaultDeskRouter& router) {
    return {
        {"secret intake", model.secretIntakeDesk(), router.secretIntake},
        {"operator credential", model.operatorCredentialDesk(), router.operatorCredential},
        {"project key", model.projectKeyDesk(), router.projectKey},
        {"plan sitting", model.planSittingDesk(), router.planSitting},
        {"generated secret", model.generatedSecretDesk(), router.generatedSecret},
        {"credential plan", model.credentialPlanDesk(), router.credentialPlan},
        {"device confirmation", model.deviceConfirmationDesk(), router.deviceConfirmation},
        {"pending joins", model.pendingJoinsDesk(), router.pendingJoins},
        {"invite access delivery", model.inviteAccessDeliveryDesk(), router.inviteAccessDelivery},
        {"peer secret entry", model.peerSecretEntryDesk(), router.peerSecretEntry},
        {"peer secret replies", model.peerSecretReplyPoll(), router.peerSecretReplies},
        {"assist", model.assistDesk(), router.assist},
        {"access approval", model.accessApprovalDesk(), router.accessApproval},
        {"access requests", model.accessRequestPoll(), router.accessRequests},
        {"assist grants", model.assistGrantSweep(), router.assistGrants},
        {"assist connector", model.assistConnectorDesk(), router.assistConnector},
        {"outbound access responses", model.outboundAccessResponsePoll(), router.outboundAccessResponses},
        {"custody pairing", model.custodyPairingDesk(), router.custodyPairing},
        {"custody offers", model.custodyOfferPoll(), router.custodyOffers},
    };
}

TEST_F(AppGraphVaultTest, TheModelHandsOutEachDeskOfTheRouterBuiltOnce) {
    const AppGraph::Vault vault = buildVault();
    ASSERT_TRUE(vault.model);
    ASSERT_TRUE(vault.desks);
    std::set<const void*> seen;
    for (const RoutedDesk& desk : routedDesks(*vault.model, *vault.desks)) {
        SCOPED_TRACE(desk.name);
        ASSERT_NE(desk.fromRouter, nullptr);
        EXPECT_EQ(desk.fromModel, desk.fromRouter);
        EXPECT_TRUE(seen.insert(desk.fromRouter.get()).second) << "one desk serves two kinds";
    }
}

TEST_F(AppGraphVaultTest, TheDesksLiveAsLongAsTheModelThatHostsThem) {
    AppGraph::Vault vault = buildVault();
    std::vector<std::weak_ptr<const void>> desks;
    for (const RoutedDesk& desk : routedDesks(*vault.model, *vault.desks)) desks.emplace_back(desk.fromRouter);

    // The graph lets go of its router first (its members end in that order): the model keeps it.
    vault.desks.reset();
    for (const auto& desk : desks) EXPECT_FALSE(desk.expired());

    // The host goes: no desk is left holding a host that is gone.
    vault.model.reset();
    for (const auto& desk : desks) EXPECT_TRUE(desk.expired());
}

}  // namespace
}  // namespace vantle::testing
