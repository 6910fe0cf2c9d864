// The app graph: the whole graph of a GUI run builds over the shell's ports alone, in a
// temporary home and protected state, and its vault family hands the model exactly the desks the
// graph built, each built once, which end with the model that hosts them.

#include "Vantle/App/AppGraph.h"
#include "Vantle/HumanAccess/HumanAccessSession.h"
#include "Vantle/Recovery/Window/RecoveryBackupHealthModel.h"
#include "Vantle/Update/UpdateModel.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/ProtectedStateFixture.h"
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

// The whole graph, as the tray app builds it, on this computer's stores: here a temporary home and
// protected state, and no relay.
class AppGraphTest : public ::testing::Test {
protected:
    void SetUp() override { TestHooks::setHomeOverride(home.path()); }
    void TearDown() override { TestHooks::setHomeOverride(std::nullopt); }

    TemporaryFolder home{"app-graph-home"};
    ProtectedStateStandIn state;
    std::shared_ptr<TestMainQueue> queue = std::make_shared<TestMainQueue>();
    std::shared_ptr<RecordingPromptHost> prompts = std::make_shared<RecordingPromptHost>();
};

TEST_F(AppGraphTest, BuildsEveryFamilyOnceOverTheShellsPorts) {
    AppPorts ports;
    ports.executor = queue;
    ports.prompts = prompts;
    AppGraph graph(std::move(ports));

    ASSERT_TRUE(graph.vaultModel());
    ASSERT_TRUE(graph.desks());
    EXPECT_TRUE(graph.session());
    EXPECT_TRUE(graph.updateModel());
    EXPECT_TRUE(graph.backupHealth());
    std::set<const void*> seen;
    for (const RoutedDesk& desk : routedDesks(*graph.vaultModel(), *graph.desks())) {
        SCOPED_TRACE(desk.name);
        ASSERT_NE(desk.fromRouter, nullptr);
        EXPECT_EQ(desk.fromModel, desk.fromRouter);
        EXPECT_TRUE(seen.insert(desk.fromRouter.get()).second) << "one desk serves two kinds";
    }
    // The process has one human-access session, and the graph's is it.
    EXPECT_EQ(graph.session(), HumanAccessSession::shared({}, nullptr));
}

}  // namespace
}  // namespace vantle::testing
