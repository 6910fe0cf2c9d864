// Writing and reading a 1 GiB folder tree as an encrypted archive, beside age sealing a tar of the
// same tree (`tar -cf - | age -r`) and opening it again (`age -d | tar -xf -`, and the same
// followed by `sync`), in one run. The tree is a mix, made once in a folder of the build tree and
// read from the page cache by every side alike: 16 folders, each with 12 files of 4 MiB, 16 of
// 1 MiB, 64 of 16 KiB and 256 of 1 KiB, and a nested folder of 32 files of 64 KiB and 8 empty
// ones. The archive's reader makes what it restores durable and `age -d | tar -x` does not, so
// the fair yardstick of a restore is the one followed by `sync` (which also writes back whatever
// else the machine left dirty: prefer a quiet machine). Each case reports, beside its wall time,
// "cpu": the CPU seconds of this process (the archive) or of its waited-for children (age, tar,
// sync). age's side is skipped with a note when /usr/bin/age is missing (scripts/install-deps
// --benchmarks installs it).
//
//   build-test/benchmarks/PhraseFolderArchiveBenchmark --benchmark_counters_tabular=true
//   build-test/benchmarks/PhraseFolderArchiveBenchmark --benchmark_filter=Read --benchmark_repetitions=5

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantleRecoveryPersistence/PhraseFolderArchive.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vantle;
namespace fs = std::filesystem;

constexpr int folderCount = 16;
// Files of each folder, by size: {count, bytes, below the nested folder}.
struct FileKind {
    int count;
    std::size_t bytes;
    bool nested;
};
constexpr FileKind fileKinds[] = {{12, 4u * 1048576u, false}, {16, 1048576u, false}, {64, 16384u, false},
                                  {256, 1024u, false},        {32, 65536u, true},    {8, 0u, true}};
constexpr std::int64_t folderBytes = [] {
    std::int64_t total = 0;
    for (const FileKind& kind : fileKinds) total += std::int64_t{kind.count} * static_cast<std::int64_t>(kind.bytes);
    return total;
}();
constexpr std::int64_t treeBytes = std::int64_t{folderCount} * folderBytes;
const fs::path agePath = "/usr/bin/age";

const Bytes phraseRoot(32, 0x5a);

struct Place {
    fs::path root = fs::path(VANTLE_BENCHMARK_DIR) / "phrase-folder-archive";
    fs::path tree = root / "tree";
    fs::path archive = root / "tree.vtarchive";
    fs::path restored = root / "restored";
    fs::path ageIdentity = root / "age-identity.txt";
    fs::path ageOutput = root / "tree.tar.age";
    fs::path ageRestored = root / "age-restored";
    std::string ageRecipient;

    Place() {
        fs::remove_all(root);
        fs::create_directories(root);
        std::vector<char> block;
        std::uint32_t state = 7;
        for (int folder = 0; folder < folderCount; ++folder) {
            const fs::path at = tree / ("folder " + std::to_string(folder));
            fs::create_directories(at / "nested");
            int file = 0;
            for (const FileKind& kind : fileKinds) {
                block.resize(kind.bytes);
                for (int made = 0; made < kind.count; ++made, ++file) {
                    for (char& byte : block) {
                        state = state * 1664525u + 1013904223u;
                        byte = static_cast<char>(state >> 24);
                    }
                    std::ofstream((kind.nested ? at / "nested" : at) / ("file " + std::to_string(file)), std::ios::binary)
                        .write(block.data(), static_cast<std::streamsize>(block.size()));
                }
            }
        }
        if (fs::exists(agePath)) {
            shell("/usr/bin/age-keygen -o '" + ageIdentity.string() + "' 2>/dev/null");
            std::ifstream identity(ageIdentity);
            for (std::string line; std::getline(identity, line);) {
                if (line.starts_with("# public key: ")) ageRecipient = line.substr(14);
            }
        }
    }
    ~Place() { fs::remove_all(root); }

    static void shell(const std::string& command) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", command};
        options.environment = {"PATH=/usr/bin:/bin"};
        options.standardError = ChildStream::inherit();
        const ChildExitStatus status = ChildProcess::spawn(options).wait();
        if (!status.exited || status.code != 0) throw std::runtime_error("failed: " + command);
    }
};

Place& place() {
    static Place shared;
    return shared;
}

// The CPU seconds of this process (or of its waited-for children) so far.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& at) { return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Adds the CPU seconds `who` spends in the timed part of one iteration.
class CPUSpan {
public:
    CPUSpan(int who, double& total) : who_(who), total_(total), start_(cpuSeconds(who)) {}
    ~CPUSpan() { total_ += cpuSeconds(who_) - start_; }
    CPUSpan(const CPUSpan&) = delete;
    CPUSpan& operator=(const CPUSpan&) = delete;

private:
    int who_;
    double& total_;
    double start_;
};

void finish(benchmark::State& state, double cpu) {
    state.counters["cpu"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * treeBytes);
    state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(treeBytes) / 1048576.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ArchiveWrite(benchmark::State& state) {
    Place& at = place();
    PhraseFolderArchive archive;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(at.archive);
        state.ResumeTiming();
        const CPUSpan span(RUSAGE_SELF, cpu);
        benchmark::DoNotOptimize(archive.encrypt(at.tree, at.archive, PhraseRootDomain::personal(), phraseRoot, {}));
    }
    finish(state, cpu);
}

void BM_ArchiveRead(benchmark::State& state) {
    Place& at = place();
    PhraseFolderArchive archive;
    if (!fs::exists(at.archive)) archive.encrypt(at.tree, at.archive, PhraseRootDomain::personal(), phraseRoot, {});
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(at.restored);
        ::sync();  // the removal's write-back is not the next restore's
        state.ResumeTiming();
        const CPUSpan span(RUSAGE_SELF, cpu);
        benchmark::DoNotOptimize(archive.decrypt(at.archive, at.restored, PhraseRootDomain::personal(), phraseRoot));
    }
    finish(state, cpu);
}

void BM_AgeTarWrite(benchmark::State& state) {
    Place& at = place();
    if (at.ageRecipient.empty()) {
        state.SkipWithError("age is not installed");
        return;
    }
    const std::string command =
        "tar -C '" + at.tree.string() + "' -cf - . | age -r " + at.ageRecipient + " -o '" + at.ageOutput.string() + "'";
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(at.ageOutput);
        state.ResumeTiming();
        const CPUSpan span(RUSAGE_CHILDREN, cpu);
        Place::shell(command);
    }
    finish(state, cpu);
}

// `age -d | tar -x`, followed by `sync` when given a true argument.
void BM_AgeTarRead(benchmark::State& state, bool thenSync) {
    Place& at = place();
    if (at.ageRecipient.empty()) {
        state.SkipWithError("age is not installed");
        return;
    }
    if (!fs::exists(at.ageOutput)) {
        Place::shell("tar -C '" + at.tree.string() + "' -cf - . | age -r " + at.ageRecipient + " -o '" + at.ageOutput.string() + "'");
    }
    const std::string command = "age -d -i '" + at.ageIdentity.string() + "' '" + at.ageOutput.string() + "' | tar -C '" +
                                at.ageRestored.string() + "' -xf -" + (thenSync ? " && sync" : "");
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(at.ageRestored);
        fs::create_directories(at.ageRestored);
        ::sync();
        state.ResumeTiming();
        const CPUSpan span(RUSAGE_CHILDREN, cpu);
        Place::shell(command);
    }
    finish(state, cpu);
}

BENCHMARK(BM_ArchiveWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AgeTarWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_AgeTarRead, tar, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_AgeTarRead, tarThenSync, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
