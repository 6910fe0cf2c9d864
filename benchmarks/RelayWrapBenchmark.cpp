// Sealing and opening 10,000 relay envelopes of 1 KiB each, beside plain AES-256-GCM of the same
// 1 KiB payloads, so that the envelope's own work shows against the cipher alone: per envelope a
// P-256 key agreement, HKDF, the wrapped envelope's JSON and base64, and an ECDSA signature (seal)
// or verification (open). The floor of each is its OpenSSL primitives alone on keys built once:
// one key agreement, one ECDSA signature (or verification) over a text of the envelope's size,
// and the AES-256-GCM box.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantleRelayProtocol/RelayWrap.h"

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace vantle;

// Times four pairs of work on one shared workload: sealing and opening whole envelopes, the
// AES-256-GCM box alone, and the bare primitives. The workload and the floor's keys are function
// statics, built on first use before a timed loop starts. The two sealing benchmarks leave their
// results in the workload, and the opening ones read them back by index, so registration order is
// part of the design. A run that selects an opening benchmark must also select the one that fills
// its input.
constexpr std::size_t payloadBytes = 1024;
// Both the number of payloads and the fixed iteration count. The loops index the vectors without
// wrapping, so a benchmark must not run more iterations than this.
constexpr std::int64_t envelopeCount = 10000;
constexpr const char* groupId = "grp_benchmark";

struct Workload {
    DeviceIdentity sender;
    DeviceIdentity recipient;
    std::vector<Bytes> payloads;
    std::vector<StoredRelayEnvelope> sealed;
    AesGcmKey key = AesGcmKey::generate();
    // Entry i holds the nonce and tag of box i, whose ciphertext is rawCiphertexts[i]. Opening
    // needs all three from the same sealing, under the same key.
    std::vector<AesGcm::NonceAndTag> rawSealed;
    std::vector<Bytes> rawCiphertexts;

    Workload() {
        for (std::int64_t i = 0; i < envelopeCount; ++i) {
            Bytes payload(payloadBytes);
            // The product is taken before the shift, and the cast keeps the low 8 bits. A byte
            // depends only on b + i: for a sum of 1, 2654435761 >> 13 is 324027, whose low byte is
            // 187. So payload 1 begins with byte 1 of payload 0, and the contents are the same on
            // every run.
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
    // Starts empty on each call, so that sealed[i] always belongs to payloads[i] even when the
    // benchmark is repeated.
    w.sealed.clear();
    std::int64_t i = 0;
    for (auto _ : state) {
        const RelayEnvelope envelope =
            RelayWrap::seal(w.payloads[static_cast<std::size_t>(i)], w.sender, w.recipient.publicKey(), groupId, w.messageId(i), 90);
        // The braces fill the stored envelope by position, so this order must follow that type's
        // fields. Building and storing the entry falls inside the timed loop.
        w.sealed.push_back({"env-" + std::to_string(i), envelope.groupId, envelope.messageId, envelope.senderKeyId, envelope.recipientKeyId,
                            envelope.nonce, envelope.ciphertext, envelope.signature});
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payloadBytes));
}

// Reads the envelopes BM_RelayWrapSeal stored, with the roles mirrored: the recipient's whole
// identity and only the sender's public key. The group must be the one used for sealing.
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
    // GCM ciphertext is as long as its plaintext, so each buffer is 1,024 bytes. Allocating them
    // all here keeps that cost out of the timed loop.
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
        // A box that fails to authenticate marks the result as an error instead of passing as a
        // plain timing.
        if (!ok) state.SkipWithError("a raw AES-GCM box did not open");
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payloadBytes));
}

// The primitives on keys built once, as OpenSSL's EVP interface runs them.
struct Floor {
    // Members are initialised in declaration order before the constructor body runs, so the key
    // and the text are ready when it signs.
    EVP_PKEY* mine = EVP_EC_gen("P-256");
    EVP_PKEY* theirs = EVP_EC_gen("P-256");
    // About the signed text of an envelope: its labels and the base64 of a 1 KiB wrapped payload.
    Bytes signedText = Bytes(1600, 0x5a);
    Bytes signature;
    Floor() {
        std::size_t length = 0;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit_ex(context, nullptr, "SHA256", nullptr, nullptr, mine, nullptr);
        // With no output buffer this call only reports the largest size a signature may take.
        EVP_DigestSign(context, nullptr, &length, signedText.data(), signedText.size());
        signature.resize(length);
        EVP_DigestSign(context, signature.data(), &length, signedText.data(), signedText.size());
        // A DER-encoded ECDSA signature varies in length. The second call sets the real length,
        // for example 71 where 72 was reserved, and verification must be given exactly that many
        // bytes.
        signature.resize(length);
        EVP_MD_CTX_free(context);
    }
    void agree() const {
        // The shared secret of a P-256 agreement is the 32-byte x coordinate, which fills this
        // buffer exactly.
        std::uint8_t secret[32];
        std::size_t length = sizeof secret;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr);
        EVP_PKEY_derive_init(context);
        EVP_PKEY_derive_set_peer(context, theirs);
        EVP_PKEY_derive(context, secret, &length);
        EVP_PKEY_CTX_free(context);
        benchmark::DoNotOptimize(secret);
    }
    void sign() const {
        // A DER signature on P-256 takes at most 72 bytes, so 80 is enough without asking for the
        // size first.
        std::uint8_t out[80];
        std::size_t length = sizeof out;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit_ex(context, nullptr, "SHA256", nullptr, nullptr, mine, nullptr);
        EVP_DigestSign(context, out, &length, signedText.data(), signedText.size());
        EVP_MD_CTX_free(context);
        benchmark::DoNotOptimize(out);
    }
    bool verify() const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestVerifyInit_ex(context, nullptr, "SHA256", nullptr, nullptr, mine, nullptr);
        // The result is 1 for a valid signature, 0 for a mismatch and possibly negative for other
        // errors. Comparing with 1 matters, as a negative value would convert to true.
        const bool valid = EVP_DigestVerify(context, signature.data(), signature.size(), signedText.data(), signedText.size()) == 1;
        EVP_MD_CTX_free(context);
        return valid;
    }
};

Floor& floorKeys() {
    static Floor shared;
    return shared;
}

// Runs the agreement, box and signature in turn. It writes each box over the last in one buffer,
// so the raw boxes that BM_FloorOpen needs stay untouched.
void BM_FloorSeal(benchmark::State& state) {
    Workload& w = workload();
    const Floor& keys = floorKeys();
    Bytes out(payloadBytes);
    std::size_t i = 0;
    for (auto _ : state) {
        keys.agree();
        benchmark::DoNotOptimize(AesGcm::sealInto(out.data(), w.payloads[i], w.key, {}));
        keys.sign();
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorOpen(benchmark::State& state) {
    Workload& w = workload();
    const Floor& keys = floorKeys();
    Bytes out(payloadBytes);
    std::size_t i = 0;
    for (auto _ : state) {
        if (!keys.verify()) state.SkipWithError("the floor's signature did not verify");
        keys.agree();
        benchmark::DoNotOptimize(AesGcm::openInto(out.data(), w.rawCiphertexts[i], w.rawSealed[i].tag, w.key, w.rawSealed[i].nonce, {}));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Each runs exactly 10,000 times, once per envelope; opening uses what sealing just made.
BENCHMARK(BM_RelayWrapSeal)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayWrapOpen)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawAesGcmSeal)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawAesGcmOpen)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);
// After the raw boxes, whose ciphertexts the open floor opens.
BENCHMARK(BM_FloorSeal)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorOpen)->Iterations(envelopeCount)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
