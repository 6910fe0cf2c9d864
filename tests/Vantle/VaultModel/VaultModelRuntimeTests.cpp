// The vault model's runtime: started once, loading the catalog before its first tick, and the
// retry of the runtime issues (both bridge polls and the registry reload).

#include "support/VaultModelFixture.h"

#include <stdexcept>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using namespace vantle::testing;

class CountingRuntime final : public VaultRuntimeLoop {
public:
    void tick(VaultModel& model, std::uint64_t tick) override {
        ticks.push_back(tick);
        loadedAtFirstTick = loadedAtFirstTick.value_or(model.hasLoadedCatalog());
    }
    std::vector<std::uint64_t> ticks;
    std::optional<bool> loadedAtFirstTick;
};

TEST_F(VaultModelTest, RuntimeStartsOnceLoadingTheCatalogBeforeItsFirstTick) {
    source->answer = catalogOf({{"prod-api", {}}});
    auto runtime = std::make_shared<CountingRuntime>();
    VaultModel::Dependencies d;
    d.client = source;
    d.keychain = keychain;
    d.cache = cache;
    d.appRole = AppRole::admin;
    d.defaults = defaults;
    d.executor = queue;
    d.now = [this] { return clock; };
    d.ticker = [this](std::chrono::milliseconds delay, std::function<void()> task) {
        if (delay == VaultModel::runtimeTickInterval) delayedTasks.push_back(std::move(task));
    };
    d.runtime = runtime;
    model = VaultModel::make(std::move(d));
    model->startRuntime();
    model->startRuntime();
    ASSERT_TRUE(queue->runUntil([&] { return !runtime->ticks.empty(); }));
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(runtime->loadedAtFirstTick, true);
    ASSERT_EQ(delayedTasks.size(), 1u);
    delayedTasks[0]();
    EXPECT_EQ(runtime->ticks, (std::vector<std::uint64_t>{0, 1}));

    // A tick due after the model is gone finds nothing to run.
    auto pending = delayedTasks.back();
    model.reset();
    pending();
    EXPECT_EQ(runtime->ticks.size(), 2u);
}


class RecordingPolls final : public RequestBridgePolls {
public:
    void pollAgentRequests(VaultModel& model, BridgeDate, bool presentPrompt) override {
        calls.push_back(presentPrompt ? "agent+prompt" : "agent");
        model.removeRuntimeIssue("agent-bridge");
    }
    void pollBulkHandoff(VaultModel& model, BridgeDate, bool presentPrompt) override {
        calls.push_back(presentPrompt ? "bulk+prompt" : "bulk");
        model.reportRuntimeIssue("bulk-bridge", "Bulk requests need attention: The bulk inbox is not private");
    }
    std::vector<std::string> calls;
};

TEST_F(VaultModelTest, RetryRunsBothBridgePollsAndTheRegistryReload) {
    auto polls = std::make_shared<RecordingPolls>();
    registry->failure = "The project-key registry is damaged";
    VaultModel::Dependencies d;
    d.appRole = AppRole::admin;
    d.defaults = defaults;
    d.executor = queue;
    d.projectKeyStore = registry;
    d.bridgePolls = polls;
    model = VaultModel::make(std::move(d));
    model->reportRuntimeIssue("agent-bridge", "Agent requests need attention: The inbox is missing");
    model->retryRuntimeIssues();
    EXPECT_EQ(polls->calls, (std::vector<std::string>{"agent+prompt", "bulk+prompt"}));
    EXPECT_EQ(model->runtimeIssues(),
              (std::map<std::string, std::string>{
                  {"bulk-bridge", "Bulk requests need attention: The bulk inbox is not private"},
                  {"project-registry", "Development projects need attention: The project-key registry is damaged"}}));
}

}  // namespace
