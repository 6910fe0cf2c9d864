// The agent bridge's file queue: the app's idle claim tick over a littered inbox, and one whole
// request round trip through the real file system, and the drain of many pending requests.

#include "VantleAgentProtocol/AgentRequestStore.h"

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vantle;
namespace fs = std::filesystem;

namespace {

const BridgeDate kNow = BridgeDate{std::chrono::seconds(1'780'000'000)};

fs::path makeTempRoot() {
    char pattern[] = "/tmp/vantle-store-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    return fs::path(pattern);
}

std::string uuid(unsigned n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012u", n);
    return buffer;
}

AgentSecretRequest request(const std::string& id) {
    return AgentSecretRequest(id, kNow, std::nullopt, kNow + std::chrono::seconds(3600), AgentRequestKind::secretIntake, "web",
                              {"API_TOKEN"}, "Deploy the billing worker", "Claude");
}

// An idle tick of the app's runtime loop: nothing to claim, 1,000 stale files in the inbox that
// are not request files (leftover temporary and partial files), which a claim lists and skips
// but never deletes.
void BM_IdleClaimOverStaleInbox(benchmark::State& state) {
    const fs::path temp = makeTempRoot();
    const AgentRequestStore store(temp / "AgentBridge" / "v1");
    store.prepare();
    for (unsigned i = 0; i < 1000; ++i) std::ofstream(store.rootPath() / "inbox" / (uuid(i) + ".json.partial")) << "{}";
    for (auto _ : state) {
        auto claimed = store.claimNext(kNow);
        benchmark::DoNotOptimize(claimed);
    }
    fs::remove_all(temp);
}
BENCHMARK(BM_IdleClaimOverStaleInbox)->Unit(benchmark::kMicrosecond);

// The floor for the idle tick: a bare listing of the same littered inbox, names only.
void BM_BareReaddirOfTheSameInbox(benchmark::State& state) {
    const fs::path temp = makeTempRoot();
    const AgentRequestStore store(temp / "AgentBridge" / "v1");
    store.prepare();
    for (unsigned i = 0; i < 1000; ++i) std::ofstream(store.rootPath() / "inbox" / (uuid(i) + ".json.partial")) << "{}";
    const fs::path inbox = store.rootPath() / "inbox";
    for (auto _ : state) {
        std::size_t count = 0;
        DIR* directory = ::opendir(inbox.c_str());
        while (const dirent* entry = ::readdir(directory)) count += entry->d_name[0] != '.';
        ::closedir(directory);
        benchmark::DoNotOptimize(count);
    }
    fs::remove_all(temp);
}
BENCHMARK(BM_BareReaddirOfTheSameInbox)->Unit(benchmark::kMicrosecond);

// enqueue -> claimNext -> finish -> acknowledgeReceipt of one request.
void BM_RoundTrip(benchmark::State& state) {
    const fs::path temp = makeTempRoot();
    const AgentRequestStore store(temp / "AgentBridge" / "v1");
    const AgentSecretRequest one = request(uuid(1));
    const AgentSecretReceipt receipt(one, AgentRequestTerminalStatus::completed,
                                     {AgentSecretReceipt::Item{"API_TOKEN", "API_TOKEN", "0123456789ab", "production"}}, "tx-1",
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, kNow + std::chrono::seconds(5));
    for (auto _ : state) {
        store.enqueue(one, kNow);
        auto claimed = store.claimNext(kNow);
        benchmark::DoNotOptimize(claimed);
        store.finish(receipt);
        store.acknowledgeReceipt(one.id);
    }
    fs::remove_all(temp);
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond);

// Draining N pending requests as the app does, one claim and one terminal receipt at a time, until
// the inbox is empty. Only the drain is timed; each iteration files the N requests afresh.
void BM_DrainPendingRequests(benchmark::State& state) {
    const auto count = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path temp = makeTempRoot();
        const AgentRequestStore store(temp / "AgentBridge" / "v1");
        for (unsigned i = 0; i < count; ++i) store.enqueue(request(uuid(i)), kNow);
        state.ResumeTiming();
        unsigned drained = 0;
        while (auto claimed = store.claimNext(kNow)) {
            store.finish(AgentRequestStore::storeReceipt(*claimed, AgentRequestTerminalStatus::rejected, "drained", kNow));
            ++drained;
        }
        state.PauseTiming();
        if (drained != count) state.SkipWithError("not every request was claimed");
        fs::remove_all(temp);
        state.ResumeTiming();
    }
    state.counters["per_request"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrainPendingRequests)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
