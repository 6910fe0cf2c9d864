// The cost of the idle runtime loop: passes of the real loop over the real vault model with empty
// bridges and no groups (each pass polls both bridges and runs its housekeeping and relay slot as
// the schedule falls), reported in CPU time per pass and per minute (120 passes), beside the two
// idle bridge polls alone in the same run.

#include "Vantle/VaultModel/AgentBridgeIntake.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleAgentProtocol/AgentRequestStore.h"

#include "support/VaultWiring.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unistd.h>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

const BridgeDate kNow = BridgeDate{std::chrono::seconds(1'780'000'000)};

struct EmptyBridge {
    EmptyBridge() {
        char pattern[] = "/tmp/vantle-runtime-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        root = pattern;
        store = std::make_shared<AgentRequestStore>(root / "AgentBridge" / "v1");
        store->prepare();
        intake = std::make_shared<AgentBridgeIntake>(store);
    }
    ~EmptyBridge() { fs::remove_all(root); }
    vantle::testing::VaultWiring wiring() const {
        vantle::testing::VaultWiring w;
        w.model.appRole = AppRole::member;
        w.model.now = [] { return kNow; };
        w.model.background = [](std::function<void()> job) { job(); };
        w.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        w.model.bridgePolls = intake;
        w.requests.agentStore = store;
        return w;
    }
    fs::path root;
    std::shared_ptr<AgentRequestStore> store;
    std::shared_ptr<AgentBridgeIntake> intake;
};

void reportCPU(benchmark::State& state, std::clock_t started) {
    const double perPassMicroseconds =
        1e6 * static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC / static_cast<double>(state.iterations());
    state.counters["cpu_us_per_pass"] = perPassMicroseconds;
    state.counters["cpu_ms_per_minute"] = perPassMicroseconds * 120 / 1000;
}

void BM_IdleBridgePollsAlone(benchmark::State& state) {
    EmptyBridge bridge;
    auto model = vantle::testing::wireVaultModel(bridge.wiring());
    const std::clock_t started = std::clock();
    for (auto _ : state) {
        bridge.intake->pollAgentRequests(*model, kNow, true);
        bridge.intake->pollBulkHandoff(*model, kNow, true);
    }
    reportCPU(state, started);
    if (model->secretIntakeDesk()->request()) state.SkipWithError("the poll was not idle");
}
BENCHMARK(BM_IdleBridgePollsAlone)->Unit(benchmark::kMicrosecond);

void BM_IdleRuntimePass(benchmark::State& state) {
    EmptyBridge bridge;
    std::function<void()> nextPass;
    vantle::testing::VaultWiring w = bridge.wiring();
    w.model.ticker = [&nextPass](std::chrono::milliseconds, std::function<void()> pass) { nextPass = std::move(pass); };
    w.groups.deviceConfirmation.groups = [] { return std::vector<SecretGroup>{}; };
    auto identity = std::make_shared<const DeviceIdentity>();
    w.groups.deviceConfirmation.identity = [identity] { return identity; };
    auto model = vantle::testing::wireVaultModel(std::move(w));
    model->startRuntime();  // no executor: the start-up and the first pass run here
    if (!nextPass) return state.SkipWithError("the loop did not start");
    const std::clock_t started = std::clock();
    for (auto _ : state) {
        auto pass = std::move(nextPass);
        pass();
    }
    reportCPU(state, started);
    if (!nextPass || model->deviceConfirmationDesk()->request()) state.SkipWithError("the pass was not idle");
}
BENCHMARK(BM_IdleRuntimePass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
