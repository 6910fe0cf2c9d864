// The main thread's share of one presence model tick with 8 groups of 8 parties (64 peer devices
// heard): taking the tick's inputs, and applying its outcome (the in-memory merge, the party rows
// and the connection refresh). The blocking half (identity, health, exchange, ledger, registry,
// and the connection's defaults write) runs on the background runner and is not timed. Reported
// beside the 750 ms stall threshold as a share of it (share_of_750ms: 1 would be a stall).

#include "Vantle/Presence/PresenceModel.h"
#include "VantleDeviceProtocol/DeviceIdentity.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace vantle;

namespace {

constexpr double stallThresholdSeconds = 0.750;

// Keeps what the background posts, so the benchmark can time the main-thread half alone.
class HeldExecutor final : public MainExecutor {
public:
    void post(Task task) override { held.push_back(std::move(task)); }
    void postAfter(std::chrono::milliseconds, Task) override {}
    std::vector<Task> held;
};

struct EightByEight {
    EightByEight() {
        char pattern[] = "/tmp/vantle-presence-model-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        root = pattern;
        const auto local = std::make_shared<DeviceIdentity>();
        std::vector<DeviceIdentity> peers(56);
        for (int g = 0; g < 8; ++g) {
            SecretGroup group;
            group.id = "grp-" + std::to_string(g);
            group.project = "project-" + std::to_string(g);
            group.displayName = "Project " + std::to_string(g);
            group.parties.push_back(Party{
                "local", "Alice", PartyRole::owner, {DeviceKeyReference{local->publicKey().keyID(), std::nullopt, local->publicKey()}}});
            for (int p = 0; p < 7; ++p) {
                const DeviceIdentity& peer = peers[static_cast<std::size_t>(g * 7 + p)];
                const std::string partyId = "p-" + std::to_string(p);
                group.parties.push_back(Party{partyId,
                                              "Peer " + std::to_string(p),
                                              PartyRole::owner,
                                              {DeviceKeyReference{peer.publicKey().keyID(), std::nullopt, peer.publicKey()}}});
                heard.push_back({group.id, partyId, peer.publicKey().keyID(), PresenceStatus::online, {"voice-receive", "v=1.0"}, now});
            }
            groups.push_back(std::move(group));
        }
        PresenceModel::Ports ports;
        ports.loadIdentity = [local] { return LoadedDeviceIdentity{local, DeviceIdentityProtection::deviceOnlyFile, false}; };
        ports.healthTokens = [](BridgeDate) { return std::vector<std::string>{}; };
        ports.exchange = [this](const DeviceIdentity&, bool, bool, bool, std::set<std::string>&, const std::vector<std::string>&,
                                BridgeDate) { return heard; };
        ports.mergeLedger = [](const std::vector<PresenceDeviceObservation>& all, BridgeDate) { return all; };
        ports.groups = [this] { return groups; };
        ports.now = [this] { return now; };
        ports.background = [this](std::function<void()> job) { background = std::move(job); };
        ports.delayed = [](std::chrono::milliseconds, std::function<void()>) {};
        ports.executor = executor;
        ports.defaults = std::make_shared<UserDefaults>(root / "defaults.json");
        ports.resolveRole = [] { return AppRole::admin; };
        model = std::make_shared<PresenceModel>(std::move(ports), false);
    }
    ~EightByEight() { std::filesystem::remove_all(root); }

    std::filesystem::path root;
    BridgeDate now = BridgeDate{std::chrono::seconds(1'780'000'000)};
    std::vector<SecretGroup> groups;
    std::vector<PresenceDeviceObservation> heard;
    std::shared_ptr<HeldExecutor> executor = std::make_shared<HeldExecutor>();
    std::function<void()> background;
    std::shared_ptr<PresenceModel> model;
};

void BM_PresenceModelTick_MainThread_8x8(benchmark::State& state) {
    EightByEight fixture;
    std::size_t rows = 0;
    for (auto _ : state) {
        fixture.now += std::chrono::seconds(20);
        for (auto& observation : fixture.heard) observation.lastSeenAt = fixture.now;
        fixture.model->tick();  // main thread: the inputs
        state.PauseTiming();
        fixture.background();  // off the main thread in the app
        auto apply = std::move(fixture.executor->held.back());
        fixture.executor->held.clear();
        state.ResumeTiming();
        apply();  // main thread: the outcome
        rows = fixture.model->rows().size();
    }
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows));
    // (0.75 x iterations / seconds) inverted: the seconds of one tick's main-thread half over 0.75.
    state.counters["share_of_750ms"] =
        benchmark::Counter(stallThresholdSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_PresenceModelTick_MainThread_8x8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
