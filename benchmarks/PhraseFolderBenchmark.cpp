// Sealing and opening a 64 MiB file as 1 MiB chunk records of the phrase-folder container, beside
// plain AES-256-GCM through OpenSSL EVP over the same buffer, so that the container's own work per
// chunk (the chunk additional data, the record framing) shows against the cipher alone.
//
// The nonces here are fixed so that each run is the same work; a writer draws a fresh one for
// every record.

#include "VantlePlatform/Base/Bytes.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/PhraseFolderRecipientEnvelope.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace vantle;

// Each container or raw benchmark takes its plaintext, key and nonce from one shared workload, so
// the speeds differ by the sealing path and not by the data. The container pair goes through
// sealAll and the record open call, while the raw pairs go through rawSeal and rawOpen, once as 64
// messages and once as a single message. Open benchmarks seal their own input before the timed
// loop, so they run in any order or alone. A last benchmark times the additional data without a
// cipher.
constexpr std::size_t chunkBytes = 1048576;
constexpr std::size_t chunkCount = 64;
constexpr std::size_t totalBytes = chunkBytes * chunkCount;

// The inputs are fixed, and only records changes after construction, when sealAll overwrites it.
struct Workload {
    Bytes plaintext = Bytes(totalBytes);
    Bytes dek = Bytes(32, 0x5c);
    Bytes nonce = Bytes(12, 0x0b);
    std::string bodyBinding = RecoveryVaultCrypto::digest(bytesOf("phrase-folder benchmark body"));
    // Sized by recordBytes and not by chunkBytes, since each record holds framing besides its
    // chunk.
    Bytes records = Bytes(chunkCount * PhraseFolderChunkRecord::recordBytes(chunkBytes));

    Workload() {
        // Multiplies before shifting, then keeps the low 8 bits: i = 0 gives 0, i = 1 gives
        // 2654435761 >> 13 = 324027, stored as 187, and i = 2 gives 119.
        for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    }

    // Records lie back to back, so the stride is the full record size. chunk must stay below
    // chunkCount.
    std::uint8_t* record(std::size_t chunk) { return records.data() + chunk * PhraseFolderChunkRecord::recordBytes(chunkBytes); }
};

// Built on the first call and kept for the process. The benchmarks call this before their loops,
// so filling the 64 MiB is not timed.
Workload& workload() {
    static Workload shared;
    return shared;
}

void sealAll(Workload& w) {
    for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
        const auto index = static_cast<std::int64_t>(chunk);
        // The index changes with each chunk, so the additional data is rebuilt inside the timed
        // work. BM_ContainerOpen has to build it from the same values, because GCM authentication
        // covers it.
        const Bytes aad = PhraseFolderRecipientCrypto::chunkAAD(w.bodyBinding, 1, index, chunkBytes);
        PhraseFolderChunkRecord::seal(w.record(chunk), PhraseFolderChunkRecord::recordBytes(chunkBytes), 1, index,
                                      ByteView(w.plaintext).subspan(chunk * chunkBytes, chunkBytes), w.dek, w.nonce, aad);
    }
}

void BM_ContainerSeal(benchmark::State& state) {
    Workload& w = workload();
    for (auto _ : state) {
        sealAll(w);
        // Together these two calls make the compiler treat the output as read, so it can't drop
        // the sealing as dead work.
        benchmark::DoNotOptimize(w.records.data());
        benchmark::ClobberMemory();
    }
    // Each iteration counts as 67,108,864 plaintext bytes; framing and tags are left out, which
    // keeps the rates comparable between container and raw runs.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

void BM_ContainerOpen(benchmark::State& state) {
    Workload& w = workload();
    // Seals here so that the records are valid even when a filter leaves BM_ContainerSeal out.
    sealAll(w);
    Bytes out(totalBytes);
    for (auto _ : state) {
        for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
            const auto index = static_cast<std::int64_t>(chunk);
            const Bytes aad = PhraseFolderRecipientCrypto::chunkAAD(w.bodyBinding, 1, index, chunkBytes);
            PhraseFolderChunkRecord::open(out.data() + chunk * chunkBytes,
                                          ByteView(w.record(chunk), PhraseFolderChunkRecord::recordBytes(chunkBytes)), 1, index,
                                          static_cast<std::int64_t>(chunkBytes), w.dek, aad);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

// The cipher alone, through OpenSSL EVP

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// The EVP calls report success as 1, so callers compare with 1 and pass the result here; a failure
// ends the run with an exception instead of a meaningless time.
void require(bool ok) {
    if (!ok) throw std::runtime_error("OpenSSL AES-256-GCM failed");
}

// One GCM seal of `length` bytes with no additional data, in a context the caller reuses.
void rawSeal(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const Workload& w, const std::uint8_t* in, std::uint8_t* out,
             std::size_t length, std::uint8_t* tag) {
    int written = 0;
    // Setting key and nonce again starts a new message in the reused context. The 12-byte nonce is
    // GCM's default length, so no length call is needed.
    require(EVP_EncryptInit_ex2(context, cipher, w.dek.data(), w.nonce.data(), nullptr) == 1);
    // length must be a multiple of chunkBytes, as each step takes a full chunk: 1 MiB makes one
    // update, 64 MiB makes 64 updates of the same message.
    for (std::size_t offset = 0; offset < length; offset += chunkBytes) {
        require(EVP_EncryptUpdate(context, out + offset, &written, in + offset, static_cast<int>(chunkBytes)) == 1);
    }
    // GCM writes no bytes here, but this step completes the tag, so it has to come before the tag
    // is read.
    require(EVP_EncryptFinal_ex(context, out + length, &written) == 1);
    require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
}

// Returns false only when the final tag check fails; other OpenSSL failures throw. The plaintext
// is already in out by then, so a caller must not use it after false.
bool rawOpen(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, const Workload& w, const std::uint8_t* in, std::uint8_t* out,
             std::size_t length, std::uint8_t* tag) {
    int written = 0;
    require(EVP_DecryptInit_ex2(context, cipher, w.dek.data(), w.nonce.data(), nullptr) == 1);
    for (std::size_t offset = 0; offset < length; offset += chunkBytes) {
        require(EVP_DecryptUpdate(context, out + offset, &written, in + offset, static_cast<int>(chunkBytes)) == 1);
    }
    // The expected tag must be set before the final call, which does the comparison.
    require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1);
    return EVP_DecryptFinal_ex(context, out + length, &written) == 1;
}

// Owns the OpenSSL objects and output buffers of one raw benchmark. Fetching the cipher once here
// keeps the algorithm lookup out of the timed loops.
struct RawFixture {
    CipherContext context{EVP_CIPHER_CTX_new()};
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    // The 16 spare bytes keep the position handed to the final call, offset 67,108,864, inside the
    // buffer. Tags are not stored there but in tags.
    Bytes ciphertext = Bytes(totalBytes + 16);
    Bytes opened = Bytes(totalBytes + 16);
    // One tag per chunk, found by chunk index; the whole-buffer benchmarks use only entry 0.
    std::vector<std::array<std::uint8_t, 16>> tags = std::vector<std::array<std::uint8_t, 16>>(chunkCount);
    ~RawFixture() { EVP_CIPHER_free(cipher); }
};

// 64 separate GCM messages of 1 MiB: the same chunking as the container, without its framing.
void BM_RawGcmSealChunked(benchmark::State& state) {
    Workload& w = workload();
    RawFixture raw;
    for (auto _ : state) {
        for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
            rawSeal(raw.context.get(), raw.cipher, w, w.plaintext.data() + chunk * chunkBytes, raw.ciphertext.data() + chunk * chunkBytes,
                    chunkBytes, raw.tags[chunk].data());
        }
        benchmark::DoNotOptimize(raw.ciphertext.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

void BM_RawGcmOpenChunked(benchmark::State& state) {
    Workload& w = workload();
    RawFixture raw;
    // Untimed preparation: fills the ciphertext and the 64 tags that the loop below checks
    // against.
    for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
        rawSeal(raw.context.get(), raw.cipher, w, w.plaintext.data() + chunk * chunkBytes, raw.ciphertext.data() + chunk * chunkBytes,
                chunkBytes, raw.tags[chunk].data());
    }
    for (auto _ : state) {
        for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
            if (!rawOpen(raw.context.get(), raw.cipher, w, raw.ciphertext.data() + chunk * chunkBytes,
                         raw.opened.data() + chunk * chunkBytes, chunkBytes, raw.tags[chunk].data())) {
                // A failed tag check marks the run as an error, and returning at once leaves no
                // throughput figure for it.
                state.SkipWithError("raw open failed");
                return;
            }
        }
        benchmark::DoNotOptimize(raw.opened.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

// One GCM message over the whole 64 MiB buffer.
void BM_RawGcmSealWhole(benchmark::State& state) {
    Workload& w = workload();
    RawFixture raw;
    for (auto _ : state) {
        // One initialization, 64 updates and one tag, where the chunked run makes 64 of each. The
        // gap between them is the cost of starting and finishing 63 more messages.
        rawSeal(raw.context.get(), raw.cipher, w, w.plaintext.data(), raw.ciphertext.data(), totalBytes, raw.tags[0].data());
        benchmark::DoNotOptimize(raw.ciphertext.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

void BM_RawGcmOpenWhole(benchmark::State& state) {
    Workload& w = workload();
    RawFixture raw;
    rawSeal(raw.context.get(), raw.cipher, w, w.plaintext.data(), raw.ciphertext.data(), totalBytes, raw.tags[0].data());
    for (auto _ : state) {
        if (!rawOpen(raw.context.get(), raw.cipher, w, raw.ciphertext.data(), raw.opened.data(), totalBytes, raw.tags[0].data())) {
            state.SkipWithError("raw open failed");
            return;
        }
        benchmark::DoNotOptimize(raw.opened.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
}

// The container's own work alone: building the chunk additional data of every record.
void BM_ChunkAdditionalData(benchmark::State& state) {
    Workload& w = workload();
    for (auto _ : state) {
        for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
            // Creating and destroying the buffer is part of the measured cost, as it is in
            // sealAll.
            Bytes aad = PhraseFolderRecipientCrypto::chunkAAD(w.bodyBinding, 1, static_cast<std::int64_t>(chunk), chunkBytes);
            benchmark::DoNotOptimize(aad.data());
        }
    }
    // Counts records, 64 per iteration, because no payload bytes are processed here.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chunkCount));
}

// Seals are registered before opens, each container run followed by its two raw counterparts, so
// comparable rows stand together in the report.
BENCHMARK(BM_ContainerSeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGcmSealChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGcmSealWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGcmOpenChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGcmOpenWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkAdditionalData)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
