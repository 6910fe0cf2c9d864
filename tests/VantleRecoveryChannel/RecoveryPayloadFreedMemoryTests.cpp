// The payloads that carry secrets leave no copy of a secret in freed memory: this program replaces
// the global allocation functions and, while a watch is armed, looks into every block that is
// freed for the secrets' bytes and for their base64url texts. It is a program of its own, so that
// no other test runs over its allocator.

#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantleRecoveryChannel/RecoveryProcessPayloads.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

// AddressSanitizer owns the allocator (it quarantines and poisons freed blocks) and cannot share it
// with a replaced global operator new: under it the watch is not installed and the tests skip; the
// plain test build runs them.
#if defined(__SANITIZE_ADDRESS__)
#define VANTLE_FREED_MEMORY_WATCH 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTLE_FREED_MEMORY_WATCH 0
#endif
#endif
#ifndef VANTLE_FREED_MEMORY_WATCH
#define VANTLE_FREED_MEMORY_WATCH 1
#endif

namespace {

// What the armed watch looks for, in storage of its own that nothing frees.
struct FreedMemoryWatch {
    static constexpr std::size_t maximumTexts = 16;
    static constexpr std::size_t maximumTextBytes = 2048;

    std::array<std::array<char, maximumTextBytes>, maximumTexts> texts{};
    std::array<std::size_t, maximumTexts> lengths{};
    std::size_t count = 0;
    std::array<std::atomic<int>, maximumTexts> sightings{};
    std::atomic<bool> armed{false};

    void inspect(void* block) noexcept {
        if (block == nullptr || !armed.load(std::memory_order_acquire)) return;
        const std::size_t size = malloc_usable_size(block);
        for (std::size_t i = 0; i < count; ++i) {
            if (memmem(block, size, texts[i].data(), lengths[i]) != nullptr) sightings[i].fetch_add(1);
        }
    }
};

FreedMemoryWatch watch;

#if VANTLE_FREED_MEMORY_WATCH
void* allocate(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void release(void* block) noexcept {
    watch.inspect(block);
    std::free(block);
}
#endif

}  // namespace

#if VANTLE_FREED_MEMORY_WATCH
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
#endif

namespace vantle {
namespace {

// Arms the watch over these texts for the life of the scope; what it saw is read after.
class WatchedScope {
public:
    explicit WatchedScope(const std::vector<std::string>& texts) {
        watch.count = 0;
        for (const std::string& text : texts) {
            if (watch.count == FreedMemoryWatch::maximumTexts || text.size() > FreedMemoryWatch::maximumTextBytes) std::abort();
            std::memcpy(watch.texts[watch.count].data(), text.data(), text.size());
            watch.lengths[watch.count] = text.size();
            watch.sightings[watch.count].store(0);
            ++watch.count;
        }
        watch.armed.store(true, std::memory_order_release);
    }
    ~WatchedScope() { watch.armed.store(false, std::memory_order_release); }
    WatchedScope(const WatchedScope&) = delete;
    WatchedScope& operator=(const WatchedScope&) = delete;
};

// The watch's findings once it is disarmed: the index of every text seen in a freed block.
std::vector<std::size_t> textsSeen() {
    std::vector<std::size_t> seen;
    for (std::size_t i = 0; i < watch.count; ++i) {
        if (watch.sightings[i].load() != 0) seen.push_back(i);
    }
    return seen;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A secret and the two forms a copy of it would take: its bytes and its text in the document.
struct Secret {
    Bytes bytes;
    std::vector<std::string> forms() const { return {text(bytes), Base64::encode(bytes, Base64::urlUnpadded)}; }
};

// 12 bytes give a 16-character text, short enough to be held inside a JSON value itself; 300
// bytes one that lives in the document's block.
Secret randomSecret(std::size_t size) { return Secret{SecureRandom::bytes(size)}; }

Secret deviceKey() {
    const P256SigningKey key = P256SigningKey::generate();
    const ByteView raw = key.rawRepresentation().exposedView();
    return Secret{Bytes(raw.begin(), raw.end())};
}

TEST(FreedMemoryWatch, SeesATextLeftInAFreedBlock) {
    if (!VANTLE_FREED_MEMORY_WATCH) GTEST_SKIP() << "AddressSanitizer owns the allocator; the plain test build runs this";
    const Secret secret = randomSecret(24);
    const std::vector<std::string> forms = secret.forms();
    {
        const WatchedScope scope(forms);
        std::string copy(forms[1]);
        copy += " and more, so the text is held outside the string itself";
    }
    EXPECT_EQ(textsSeen(), std::vector<std::size_t>{1});
}

struct PayloadCase {
    const char* situation;
    std::vector<Secret> secrets;
    // Encodes the payload made of the secrets and decodes the document again, as the two sides
    // of the channel do; answers whether the decoded payload equals the one sent.
    std::function<bool(const std::vector<Secret>&)> roundTrip;
};

SecretBytes secretOf(const Secret& secret) { return SecretBytes(secret.bytes); }

std::vector<PayloadCase> payloadCases() {
    return {
        {"a phrase root",
         {randomSecret(32)},
         [](const std::vector<Secret>& secrets) {
             const auto payload = RecoveryProcessPhraseRootPayload::make(PhraseRootDomain("acme-app"), secretOf(secrets[0]));
             const SecretBytes document = payload.canonicalData();
             return RecoveryProcessPhraseRootPayload::decodeCanonical(document.exposedView()) == payload;
         }},
        {"an inventory of a short and a long value",
         {randomSecret(12), randomSecret(300)},
         [](const std::vector<Secret>& secrets) {
             std::vector<RecoveryVaultInventoryInput> items;
             items.push_back({"dynamic:registry/groups", secretOf(secrets[0])});
             items.push_back({"vt:release-signing", secretOf(secrets[1])});
             const auto payload = RecoveryProcessInventoryPayload::make(std::move(items));
             const SecretBytes document = payload.canonicalData();
             return RecoveryProcessInventoryPayload::decodeCanonical(document.exposedView()) == payload;
         }},
        {"a restore with a device key",
         {deviceKey(), randomSecret(12), randomSecret(300)},
         [](const std::vector<Secret>& secrets) {
             std::vector<RecoveryVaultRestoredRecord> records;
             records.push_back({"dynamic:registry/groups", "rec_0123456789abcdef0123456789abcdef", RecoveryClassification::rewrapOnRestore,
                                secretOf(secrets[1])});
             records.push_back({"vt:release-signing", "rec_fedcba9876543210fedcba9876543210", RecoveryClassification::rewrapOnRestore,
                                secretOf(secrets[2])});
             const auto payload = RecoveryProcessRestorePayload::make(std::move(records), secretOf(secrets[0]));
             const SecretBytes document = payload.canonicalData();
             return RecoveryProcessRestorePayload::decodeCanonical(document.exposedView()) == payload;
         }},
    };
}

TEST(RecoveryProcessPayloads, LeaveNoCopyOfASecretInFreedMemory) {
    if (!VANTLE_FREED_MEMORY_WATCH) GTEST_SKIP() << "AddressSanitizer owns the allocator; the plain test build runs this";
    for (const PayloadCase& row : payloadCases()) {
        SCOPED_TRACE(row.situation);
        std::vector<std::string> forms;
        for (const Secret& secret : row.secrets) {
            for (std::string& form : secret.forms()) forms.push_back(std::move(form));
        }
        bool same = false;
        {
            const WatchedScope scope(forms);
            same = row.roundTrip(row.secrets);
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(textsSeen(), std::vector<std::size_t>{});
    }
}

}  // namespace
}  // namespace vantle

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
