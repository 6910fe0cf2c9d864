// Custom sync of 10,000 objects of 64 KiB (640 MiB), beside rsync -a --checksum of the same tree,
// in one run: a first copy into an empty destination (beside rsync -a && sync -f of it as well,
// since the engine's copy is durable when it ends), and a second run over an up-to-date one. The
// engine hashes on several threads (as many as the processors this process may use, at most 8).
// Then a second run after 1 % of the objects (100) changed at the source (the change written back
// to the disk before the run), the engine keeping its
// records in a stand-in protected state (so it reads and hashes only what changed), beside
// rsync -a (size and time) of the same change; each case also reports the CPU seconds of the run
// ("cpu": the engine's own, or rsync's processes'). The engine's second run after the change
// also splits the wall time it did not run: "queued" waiting for a CPU on a loaded machine, and
// "blocked" asleep in the kernel (its syncfs and fsync calls, and any read that missed the cache).
// The engine hashes every object at the source, writes it through a temporary file made durable
// (one syncfs of the destination's file system for a batch) and a rename, makes the folders
// durable and reads the object back to hash it again; rsync does none of the syncing or the
// reading back. Each iteration starts from the destination state it measures.
//
//   build-test/benchmarks/CustomSyncBenchmark [--benchmark_repetitions=3]
//   build-test/benchmarks/CustomSyncBenchmark --benchmark_filter=OnePercent --benchmark_repetitions=5
//   (needs rsync: scripts/install-deps --benchmarks installs it)

#include "VantleBulkProtocol/CustomSyncEngine.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vantle;

constexpr std::size_t objectCount = 10000;
constexpr std::size_t objectBytes = 64 * 1024;

class Approve final : public SyncAuthorizing {
public:
    void authorize(const std::string&) override {}
};

struct Tree {
    fs::path root = fs::path(VANTLE_BENCHMARK_DIR) / "custom-sync";
    fs::path source = root / "source";
    SyncManifest manifest;

    Tree() {
        fs::remove_all(root);
        std::vector<SyncObjectRef> objects;
        Bytes bytes(objectBytes);
        for (std::size_t index = 0; index < objectCount; ++index) {
            SecureRandom::fill(bytes.data(), bytes.size());
            const std::string key = "objects/" + std::to_string(index % 100) + "/" + std::to_string(index) + ".sealed";
            fs::create_directories((source / key).parent_path());
            std::ofstream(source / key, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const Sha256Digest digest = Sha256::hash(bytes);
            objects.push_back({key, Hex::encode(ByteView(digest.data(), digest.size())), static_cast<std::int64_t>(bytes.size())});
        }
        manifest = SyncManifest("archive", "benchmark", BridgeDate{}, std::move(objects), {"drive"});
    }
    ~Tree() { fs::remove_all(root); }
    // New bytes for 1 % of the objects, the next hundred after the last change, the manifest
    // with them; then a pause long enough for rsync's one-second time check to see the change.
    void changeOnePercent() {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        Bytes bytes(objectBytes);
        for (std::size_t count = 0; count < objectCount / 100; ++count, next = (next + 1) % objectCount) {
            SecureRandom::fill(bytes.data(), bytes.size());
            SyncObjectRef& object = manifest.objects[next];
            std::ofstream(source / object.key, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const Sha256Digest digest = Sha256::hash(bytes);
            object.contentHash = Hex::encode(ByteView(digest.data(), digest.size()));
        }
        // The change is on the disk before the run, as a person's edits are by the time they
        // sync: else the engine's first syncfs of the file system (the source's too) would write
        // the benchmark's own fresh source files back, which is no part of the run.
        if (const int folder = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
            (void)::syncfs(folder);
            ::close(folder);
        }
    }
    std::size_t next = 0;
    SyncDestination destination(const std::string& name) const {
        return SyncDestination{"drive", SyncDestination::Kind{(root / name).string()}, "Benchmark drive"};
    }
};

Tree& tree() {
    static Tree shared;
    return shared;
}

void runRsync(const fs::path& from, const fs::path& to) {
    const std::string command = "rsync -a --checksum '" + from.string() + "/' '" + to.string() + "/'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("rsync failed");
}

void BM_CustomSyncFirstCopy(benchmark::State& state) {
    Approve approve;
    CustomSyncEngine engine(approve, {});
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tree().root / "engine");
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.sync(tree().manifest, tree().source, tree().destination("engine")));
    }
}

void BM_RsyncChecksumFirstCopy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tree().root / "rsync");
        fs::create_directories(tree().root / "rsync");
        state.ResumeTiming();
        runRsync(tree().source, tree().root / "rsync");
    }
}

// The peer of the engine's first copy, which makes every object durable: rsync -a, then
// sync -f of the destination's file system.
void BM_RsyncThenSyncFirstCopy(benchmark::State& state) {
    const fs::path destination = tree().root / "rsync-synced";
    const std::string command =
        "rsync -a '" + tree().source.string() + "/' '" + destination.string() + "/' && sync -f '" + destination.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(destination);
        fs::create_directories(destination);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) throw std::runtime_error("rsync or sync failed");
    }
}

void BM_CustomSyncUpToDate(benchmark::State& state) {
    Approve approve;
    CustomSyncEngine engine(approve, {});
    (void)engine.sync(tree().manifest, tree().source, tree().destination("engine-kept"));
    for (auto _ : state) benchmark::DoNotOptimize(engine.sync(tree().manifest, tree().source, tree().destination("engine-kept")));
}

void BM_RsyncChecksumUpToDate(benchmark::State& state) {
    fs::create_directories(tree().root / "rsync-kept");
    runRsync(tree().source, tree().root / "rsync-kept");
    for (auto _ : state) runRsync(tree().source, tree().root / "rsync-kept");
}

// The CPU seconds of this process (or of its waited-for children) so far.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// How long this thread has run and waited to run, in seconds (/proc/thread-self/schedstat: the
// kernel's nanoseconds on a CPU and in its run queue); nothing where the kernel keeps no such file.
std::optional<std::pair<double, double>> scheduledSeconds() {
    std::ifstream file("/proc/thread-self/schedstat");
    unsigned long long running = 0, waiting = 0;
    if (!(file >> running >> waiting)) return std::nullopt;
    return std::pair{static_cast<double>(running) / 1e9, static_cast<double>(waiting) / 1e9};
}

// A stand-in protected state in the benchmark folder, as the tests make one.
struct RecordsPlace {
    fs::path root = fs::path(VANTLE_BENCHMARK_DIR) / "custom-sync-state";
    RecordsPlace() {
        fs::remove_all(root);
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
        TestHooks::setStateRootOverride(root);
        TestHooks::setGroupOverride(std::string(::getgrgid(::getegid())->gr_name));
    }
    ~RecordsPlace() {
        TestHooks::setStateRootOverride(std::nullopt);
        TestHooks::setGroupOverride(std::nullopt);
        fs::remove_all(root);
    }
};

void BM_CustomSyncOnePercentChanged(benchmark::State& state) {
    static RecordsPlace place;
    static CustomSyncStateStore store;
    Approve approve;
    CustomSyncEngine engine(approve, {}, &store);
    // The first copy once, before the first repetition.
    static const bool copied = [&] {
        fs::remove_all(tree().root / "engine-records");
        (void)engine.sync(tree().manifest, tree().source, tree().destination("engine-records"));
        return true;
    }();
    (void)copied;
    double cpu = 0, queued = 0, blocked = 0;
    bool scheduled = true;
    for (auto _ : state) {
        state.PauseTiming();
        tree().changeOnePercent();
        const double before = cpuSeconds(RUSAGE_SELF);
        const auto scheduledBefore = scheduledSeconds();
        const auto started = std::chrono::steady_clock::now();
        state.ResumeTiming();
        const SyncRunReceipt receipt = engine.sync(tree().manifest, tree().source, tree().destination("engine-records"));
        state.PauseTiming();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        const auto scheduledAfter = scheduledSeconds();
        if (scheduledBefore && scheduledAfter) {
            const double ran = scheduledAfter->first - scheduledBefore->first;
            const double waited = scheduledAfter->second - scheduledBefore->second;
            queued += waited;
            blocked += std::max(0.0, wall - ran - waited);
        } else {
            scheduled = false;
        }
        if (receipt.recopiedCount != static_cast<std::int64_t>(objectCount / 100)) state.SkipWithError("not 1 % recopied");
        state.ResumeTiming();
    }
    state.counters["cpu"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    if (scheduled) {
        state.counters["queued"] = benchmark::Counter(queued, benchmark::Counter::kAvgIterations);
        state.counters["blocked"] = benchmark::Counter(blocked, benchmark::Counter::kAvgIterations);
    }
}

void BM_RsyncOnePercentChanged(benchmark::State& state) {
    const fs::path destination = tree().root / "rsync-a";
    const std::string command = "rsync -a '" + tree().source.string() + "/' '" + destination.string() + "/'";
    static const bool copied = [&] {
        fs::remove_all(destination);
        fs::create_directories(destination);
        return std::system(command.c_str()) == 0;
    }();
    if (!copied) throw std::runtime_error("rsync failed");
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tree().changeOnePercent();
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) throw std::runtime_error("rsync failed");
        state.PauseTiming();
        cpu += cpuSeconds(RUSAGE_CHILDREN) - before;
        state.ResumeTiming();
    }
    state.counters["cpu"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_CustomSyncFirstCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RsyncChecksumFirstCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RsyncThenSyncFirstCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CustomSyncUpToDate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RsyncChecksumUpToDate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CustomSyncOnePercentChanged)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RsyncOnePercentChanged)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
