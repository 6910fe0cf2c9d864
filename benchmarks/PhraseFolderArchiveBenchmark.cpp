// Writing and reading a 1 GiB folder tree as an encrypted archive, beside age sealing a tar of the
// same tree (`tar -cf - | age -r`) and opening it again (`age -d | tar -xf -`), in one run. The
// tree is 16 folders of 16 files of 4 MiB, made once in a folder of the build tree and read from
// the page cache by every side alike. The archive's writer and reader make their output durable
// (fsync of every file and folder) and age and tar do not, so the comparison is to the archive's
// cost. age's side is skipped with a note when /usr/bin/age is missing
// (scripts/install-deps --benchmarks installs it).
//
//   build-test/benchmarks/PhraseFolderArchiveBenchmark --benchmark_counters_tabular=true

#include "VantlePlatform/Process/ChildProcess.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantleRecoveryPersistence/PhraseFolderArchive.h"

#include <benchmark/benchmark.h>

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
constexpr int filesPerFolder = 16;
constexpr std::size_t fileBytes = 4u * 1048576u;
constexpr std::int64_t treeBytes = std::int64_t{folderCount} * filesPerFolder * static_cast<std::int64_t>(fileBytes);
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
        std::vector<char> block(fileBytes);
        std::uint32_t state = 7;
        for (int folder = 0; folder < folderCount; ++folder) {
            const fs::path at = tree / ("folder " + std::to_string(folder));
            fs::create_directories(at);
            for (int file = 0; file < filesPerFolder; ++file) {
                for (char& byte : block) {
                    state = state * 1664525u + 1013904223u;
                    byte = static_cast<char>(state >> 24);
                }
                std::ofstream(at / ("file " + std::to_string(file)), std::ios::binary)
                    .write(block.data(), static_cast<std::streamsize>(block.size()));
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

void finish(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * treeBytes);
    state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(treeBytes) / 1048576.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ArchiveWrite(benchmark::State& state) {
    Place& at = place();
    PhraseFolderArchive archive;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(at.archive);
        state.ResumeTiming();
        benchmark::DoNotOptimize(archive.encrypt(at.tree, at.archive, PhraseRootDomain::personal(), phraseRoot, {}));
    }
    finish(state);
}

void BM_ArchiveRead(benchmark::State& state) {
    Place& at = place();
    PhraseFolderArchive archive;
    if (!fs::exists(at.archive)) archive.encrypt(at.tree, at.archive, PhraseRootDomain::personal(), phraseRoot, {});
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(at.restored);
        state.ResumeTiming();
        benchmark::DoNotOptimize(archive.decrypt(at.archive, at.restored, PhraseRootDomain::personal(), phraseRoot));
    }
    finish(state);
}

void BM_AgeTarWrite(benchmark::State& state) {
    Place& at = place();
    if (at.ageRecipient.empty()) {
        state.SkipWithError("age is not installed");
        return;
    }
    const std::string command =
        "tar -C '" + at.tree.string() + "' -cf - . | age -r " + at.ageRecipient + " -o '" + at.ageOutput.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(at.ageOutput);
        state.ResumeTiming();
        Place::shell(command);
    }
    finish(state);
}

void BM_AgeTarRead(benchmark::State& state) {
    Place& at = place();
    if (at.ageRecipient.empty()) {
        state.SkipWithError("age is not installed");
        return;
    }
    if (!fs::exists(at.ageOutput)) {
        Place::shell("tar -C '" + at.tree.string() + "' -cf - . | age -r " + at.ageRecipient + " -o '" + at.ageOutput.string() + "'");
    }
    const std::string command =
        "age -d -i '" + at.ageIdentity.string() + "' '" + at.ageOutput.string() + "' | tar -C '" + at.ageRestored.string() + "' -xf -";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(at.ageRestored);
        fs::create_directories(at.ageRestored);
        state.ResumeTiming();
        Place::shell(command);
    }
    finish(state);
}

BENCHMARK(BM_ArchiveWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AgeTarWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AgeTarRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
