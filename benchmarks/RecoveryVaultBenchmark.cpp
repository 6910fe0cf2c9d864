// Building, restoring and advancing a recovery vault of 4,096 inventory rows, all in memory.
// Each benchmark reports the process's peak resident size (getrusage ru_maxrss) as a counter.

#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleRecoveryProtocol/RecoveryVaultBuilder.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace vantle;

// The three benchmarks share the same deterministic rows, secrets and replica list, so runs repeat
// the same work. One times the first build; the other two make a package before their loops and
// then time only restoring it or advancing it. Peak memory is read after each loop and covers the
// whole process so far, including that preparation.
constexpr int rowCount = 4096;
constexpr std::size_t valueBytes = 256;
const std::string vaultId = "vault_0123456789abcdef0123456789abcdef";

// Byte i is seed + 7i + 1 modulo 256, so seed 1 starts 2, 9, 16. As 7 is odd, a 256-byte value
// holds every byte value once before the pattern would repeat.
Bytes pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 7 * i + 1);
    return bytes;
}

// Encoded on the first call only; later calls return the same string by reference.
const std::string& writerKeyId() {
    static const std::string id = Base64URL::encode(pattern(32, 0x40));
    return id;
}

// Seeds 1 to 11 give each field its own content: 32 bytes for secrets and salts, 12 for nonces.
RecoveryVaultFirstGenerationSecrets secrets() {
    return RecoveryVaultFirstGenerationSecrets{
        .prr = SecretBytes(ByteView(pattern(32, 1))),
        .uvr = SecretBytes(ByteView(pattern(32, 2))),
        .personalKdfSalt = pattern(32, 3),
        .manifestAuthenticationSalt = pattern(32, 4),
        .headAuthenticationSalt = pattern(32, 5),
        .replicaDomainSalt = pattern(32, 6),
        .snapshotDEKWrapSalt = pattern(32, 7),
        .snapshotDEK = SecretBytes(ByteView(pattern(32, 8))),
        .uvrWrapNonce = pattern(12, 9),
        .snapshotDEKWrapNonce = pattern(12, 10),
        .snapshotNonce = pattern(12, 11),
    };
}

// 4,096 project keys, each a restorable 256-byte value.
std::vector<RecoveryVaultInventoryInput> inventory() {
    std::vector<RecoveryVaultInventoryInput> rows;
    rows.reserve(rowCount);
    for (int i = 0; i < rowCount; ++i) {
        char name[48];
        // Five padded digits keep the names distinct and in numeric order when sorted as text: row
        // 7 ends in field00007. The result is 38 characters, which fits the 48-byte buffer.
        std::snprintf(name, sizeof name, "dynamic:project-key/project/field%05d", i);
        // The seed keeps only the low 8 bits of i, so row 256 has the same value as row 0 and
        // differs by name alone.
        rows.push_back({name, SecretBytes(ByteView(pattern(valueBytes, static_cast<std::uint8_t>(i))))});
    }
    return rows;
}

const std::vector<RecoveryReplicaDomainInput> replicas = {{RecoveryReplicaDomainKind::volume, "volume:1"},
                                                          {RecoveryReplicaDomainKind::fileProvider, "provider:2"}};

// The figure is a high-water mark that never falls, so a later benchmark reports at least the peak
// of earlier ones. Run one alone with a filter to see its own peak.
void reportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_BuildFirstGeneration(benchmark::State& state) {
    const auto rows = inventory();
    const auto keys = secrets();
    std::size_t snapshotBytes = 0;
    for (auto _ : state) {
        const auto built = RecoveryVaultBuilder::firstGeneration(vaultId, 1700000000, writerKeyId(), rows, replicas, keys);
        snapshotBytes = built.package.snapshot.size();
        benchmark::DoNotOptimize(built.package.manifest.data());
    }
    state.counters["snapshot_KiB"] = static_cast<double>(snapshotBytes) / 1024.0;
    reportPeakMemory(state);
}

void BM_RestoreWithPhrase(benchmark::State& state) {
    const auto keys = secrets();
    const auto built = RecoveryVaultBuilder::firstGeneration(vaultId, 1700000000, writerKeyId(), inventory(), replicas, keys);
    for (auto _ : state) {
        // The order is fixed by what each step yields: prr unwraps the UVR, the UVR authenticates
        // the descriptor, the descriptor's salt serves to authenticate the manifest, and the
        // manifest is needed to open the snapshot and restore its records.
        const SecretBytes uvr = RecoveryVaultContractValidator::unwrapUVR(built.package.descriptor, keys.prr.exposedView());
        const auto descriptor = RecoveryVaultContractValidator::authenticatedDescriptor(built.package.descriptor, uvr.exposedView());
        const auto manifest = RecoveryVaultContractValidator::authenticatedManifest(built.package.manifest, uvr.exposedView(),
                                                                                    descriptor.manifestAuthenticationSalt);
        const SecretBytes plaintext = RecoveryVaultContractValidator::openSnapshot(built.package.snapshot, manifest, uvr.exposedView());
        const auto records = RecoveryVaultContractValidator::restoredRecords(plaintext.exposedView(), manifest, uvr.exposedView());
        // Guards against timing a partial restore: any count other than 4,096 marks the run as an
        // error.
        if (records.size() != rowCount) state.SkipWithError("the vault did not restore every record");
        benchmark::DoNotOptimize(records.data());
    }
    reportPeakMemory(state);
}

void BM_NextGeneration(benchmark::State& state) {
    const auto keys = secrets();
    const auto built = RecoveryVaultBuilder::firstGeneration(vaultId, 1700000000, writerKeyId(), inventory(), replicas, keys);
    // Seeds 20 to 23 differ from the 1 to 11 of the first generation, so no value is carried over
    // from it.
    const RecoveryVaultNextGenerationSecrets next{
        pattern(32, 20), SecretBytes(ByteView(pattern(32, 21))), pattern(12, 22), pattern(12, 23), {}};
    for (auto _ : state) {
        // Each iteration advances the same first package and drops the result, so the work doesn't
        // grow with the iteration count. No rows are passed in, only the earlier package and its
        // UVR.
        const auto advanced = RecoveryVaultBuilder::nextGeneration(built.package, keys.uvr.exposedView(), 1700000100, writerKeyId(), next);
        benchmark::DoNotOptimize(advanced.package.snapshot.data());
    }
    reportPeakMemory(state);
}

BENCHMARK(BM_BuildFirstGeneration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreWithPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextGeneration)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
