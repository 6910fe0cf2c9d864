// The cost of the app's idle intake tick: one agent-bridge poll of the real vault model over an
// inbox littered with 1,000 stale files (leftover temporary and partial files, which a claim lists
// and skips), reported beside a plain readdir + read of the same 1,000 files in the same run.

#include "Vantle/VaultModel/AgentBridgeIntake.h"
#include "Vantle/VaultModel/VaultModel.h"
#include "VantleAgentProtocol/AgentRequestStore.h"

#include "support/VaultWiring.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

const BridgeDate kNow = BridgeDate{std::chrono::seconds(1'780'000'000)};

struct LitteredBridge {
    LitteredBridge() {
        char pattern[] = "/tmp/vantle-intake-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        root = pattern;
        store = std::make_shared<AgentRequestStore>(root / "AgentBridge" / "v1");
        store->prepare();
        for (unsigned i = 0; i < 1000; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "00000000-0000-4000-8000-%012u.json.partial", i);
            std::ofstream(store->rootPath() / "inbox" / name) << R"({"id":"partial"})";
        }
    }
    ~LitteredBridge() { fs::remove_all(root); }
    fs::path root;
    std::shared_ptr<AgentRequestStore> store;
};

void BM_IdleIntakePollOverStaleInbox(benchmark::State& state) {
    LitteredBridge bridge;
    auto intake = std::make_shared<AgentBridgeIntake>(bridge.store);
    vantle::testing::VaultWiring w;
    w.model.appRole = AppRole::admin;
    w.model.now = [] { return kNow; };
    w.model.background = [](std::function<void()> job) { job(); };
    w.model.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
    w.model.bridgePolls = intake;
    w.requests.agentStore = bridge.store;
    auto model = vantle::testing::wireVaultModel(std::move(w));
    for (auto _ : state) intake->pollAgentRequests(*model, kNow, true);
    if (model->secretIntakeDesk()->request() || !model->runtimeIssues().empty()) state.SkipWithError("the poll was not idle");
}
BENCHMARK(BM_IdleIntakePollOverStaleInbox)->Unit(benchmark::kMicrosecond);

// The floor: list the inbox and read every file in it once.
void BM_ReaddirAndReadOfTheSameFiles(benchmark::State& state) {
    LitteredBridge bridge;
    char buffer[4096];
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& entry : fs::directory_iterator(bridge.store->rootPath() / "inbox")) {
            std::FILE* file = std::fopen(entry.path().c_str(), "rb");
            if (!file) continue;
            total += std::fread(buffer, 1, sizeof buffer, file);
            std::fclose(file);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReaddirAndReadOfTheSameFiles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
