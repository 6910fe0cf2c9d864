// Custom sync of 10,000 objects of 64 KiB (640 MiB), beside rsync -a --checksum of the same tree,
// in one run: a first copy into an empty destination, and a second run over an up-to-date one.
// The engine hashes every object at the source, writes it through a synced temporary file and a
// rename, syncs the folder and reads the object back to hash it again; rsync does none of the
// syncing or the reading back. Each iteration starts from the destination state it measures.
//
//   build-test/benchmarks/CustomSyncBenchmark [--benchmark_repetitions=3]
//   (needs rsync: scripts/install-deps --benchmarks installs it)

#include "VantleBulkProtocol/CustomSyncEngine.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Sha256.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

}  // namespace

BENCHMARK(BM_CustomSyncFirstCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RsyncChecksumFirstCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CustomSyncUpToDate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RsyncChecksumUpToDate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
