// Sealing and opening 10,000 relay envelopes of 1 KiB each, beside plain AES-256-GCM of the same
// 1 KiB payloads, so that the envelope's own work shows against the cipher alone: per envelope a
// P-256 key agreement, HKDF, the wrapped envelope's JSON and base64, and an ECDSA signature (seal)
// or verification (open).

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleRelayProtocol/RelayWrap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace vantle;

constexpr std::size_t payloadBytes = 1024;
constexpr std::int64_t envelopeCount = 10000;
constexpr const char* groupId = "grp_benchmark";

struct Workload {
    DeviceIdentity sender;
    DeviceIdentity recipient;
    std::vector<Bytes> payloads;
    std::vector<StoredRelayEnvelope> sealed;
    AesGcmKey key = AesGcmKey::generate();
    std::vector<AesGcm::NonceAndTag> rawSealed;
    std::vector<Bytes> rawCiphertexts;

    Workload() {
        for (std::int64_t i = 0; i < envelopeCount; ++i) {
            Bytes payload(payloadBytes);
            for (std::size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<std::uint8_t>((b + i) * 2654435761u >> 13);
            payloads.push_back(std::move(payload));
        }
    }

    std::string messageId(std::int64_t i) const { return "benchmark-" + std::to_string(i); }
};

Workload& workload() {
    static Workload shared;
    return shared;
}

void BM_RelayWrapSeal(benchmark::State& state) {
    Workload& w = workload();
    w.sealed.clear();
    std::int64_t i = 0;
    for (auto _ : state) {
        const RelayEnvelope envelope =
            RelayWrap::seal(w.payloads[static_cast<std::size_t>(i)], w.sender, w.recipient.publicKey(), groupId, w.messageId(i), 90);
        w.sealed.push_back({"env-" + std::to_string(i), envelope.groupId, envelope.messageId, envelope.senderKeyId, envelope.recipientKeyId,
                            envelope.nonce, envelope.ciphertext, envelope.signature});
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payloadBytes));
}

void BM_RelayWrapOpen(benchmark::State& state) {
    Workload& w = workload();
    std::size_t i = 0;
    for (auto _ : state) {
        SecretBytes opened = RelayWrap::open(w.sealed[i], w.recipient, w.sender.publicKey(), groupId);
        benchmark::DoNotOptimize(opened.data());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payloadBytes));
}

void BM_RawAesGcmSeal(benchmark::State& state) {
    Workload& w = workload();
    w.rawSealed.assign(static_cast<std::size_t>(envelopeCount), {});
    w.rawCiphertexts.assign(static_cast<std::size_t>(envelopeCount), Bytes(payloadBytes));
    std::size_t i = 0;
    for (auto _ : state) {
        w.rawSealed[i] = AesGcm::sealInto(w.rawCiphertexts[i].data(), w.payloads[i], w.key, {});
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payloadBytes));
}

void BM_RawAesGcmOpen(benchmark::State& state) {
    Workload& w = workload();
    Bytes out(payloadBytes);
    std::size_t i = 0;
    for (auto _ : state) {
        const bool ok = AesGcm::openInto(out.data(), w.rawCiphertexts[i], w.rawSealed[i].tag, w.key, w.rawSealed[i].nonce, {});
        if (!ok) state.SkipWithError("a raw AES-GCM box did not open");
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payloadBytes));
}

}  // namespace

// Each runs exactly 10,000 times, once per envelope; opening uses what sealing just made.
BENCHMARK(BM_RelayWrapSeal)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayWrapOpen)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawAesGcmSeal)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawAesGcmOpen)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
