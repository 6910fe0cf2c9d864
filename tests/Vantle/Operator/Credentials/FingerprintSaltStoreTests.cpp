// The fingerprint salt's keeper over a real KeychainStore whose custody records are kept in
// memory: made once and only ever added, never replaced; a race lost to another process is
// reported once and then the winner's salt is used; a damaged item is refused, not overwritten.

#include "Vantle/Operator/Credentials/FingerprintSaltStore.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantle {
namespace {

// Custody records in a map keyed by the account alone, since one service is in use here. The
// members that would overwrite or drop a record throw instead of acting.
class SaltRecords final : public KeychainCustodyValues {
public:
    std::optional<SecretBytes> read(std::string_view, std::string_view account) override {
        // Both failures are looked at before the map, so a set one wins even when a record exists.
        if (readStatus) throw KeychainError::status(*readStatus);
        if (readFailure) throw std::runtime_error(*readFailure);
        auto found = records.find(std::string(account));
        if (found == records.end()) return std::nullopt;
        return SecretBytes(reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size());
    }
    void upsert(ByteView, std::string_view, std::string_view) override { throw std::logic_error("the salt is never upserted"); }
    bool create(ByteView value, std::string_view, std::string_view account) override {
        ++creates;
        // Another process adds its salt between this one's read and its add.
        if (rival) records.emplace(std::string(account), *rival);
        // emplace leaves an existing record alone and gives false, which is how the caller learns
        // that the account was already taken.
        return records.emplace(std::string(account), std::string(reinterpret_cast<const char*>(value.data()), value.size())).second;
    }
    bool replace(ByteView, std::string_view, std::string_view) override { throw std::logic_error("the salt is never replaced"); }
    bool remove(std::string_view, std::string_view) override { throw std::logic_error("the salt is never removed"); }
    bool exists(std::string_view, std::string_view account) override { return records.contains(std::string(account)); }
    std::vector<std::string> accounts(std::string_view) override { return {}; }

    std::map<std::string, std::string> records;
    std::optional<std::string> rival;
    std::optional<std::string> readFailure;
    std::optional<std::int32_t> readStatus;
    int creates = 0;
};

struct Fixture {
    // Has to stay before the store: members are initialised in this order, and the store's
    // keychain is built over these records. The tests use the same object to plant values and read
    // counts.
    std::shared_ptr<SaltRecords> records = std::make_shared<SaltRecords>();
    FingerprintSaltStore store{
        std::make_shared<KeychainStore>(std::string(FingerprintSaltStore::service), KeychainBackend::loginKeychain, records)};
};

// Gives the error's sentence, or a marker no error uses when a salt came back. An exception of
// another type passes through and fails the test.
std::string failureOf(FingerprintSaltStore& store) {
    try {
        (void)store.fingerprintSalt();
    } catch (const FingerprintSaltError& error) {
        return error.what();
    }
    return "<salt>";
}

TEST(FingerprintSaltStore, TheFirstUseMakesThirtyTwoBytesThatEveryLaterUseReturnsUnwritten) {
    Fixture fixture;
    const SecretBytes first = fixture.store.fingerprintSalt();
    EXPECT_EQ(first.size(), 32u);
    // The reference stays valid over the later call, as a map does not move its elements.
    const std::string& stored = fixture.records->records.at("fingerprint-salt");
    // Two hex digits for each of the 32 bytes.
    EXPECT_EQ(stored.size(), 64u);
    EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos) << "kept as lower-case hex";
    EXPECT_TRUE(fixture.store.fingerprintSalt().equals(first));
    EXPECT_EQ(fixture.records->creates, 1) << "a salt that exists is never written again";
}

TEST(FingerprintSaltStore, ARaceLostToAnotherProcessIsReportedOnceAndItsSaltStands) {
    Fixture fixture;
    const std::string rival(64, 'a');
    fixture.records->rival = rival;
    // The read finds nothing, so the store tries to add its own salt; the rival's goes in first
    // and the add gives false.
    EXPECT_EQ(failureOf(fixture.store), "The register fingerprint salt did not persist");
    EXPECT_EQ(fixture.records->records.at("fingerprint-salt"), rival) << "the winner's salt is never overwritten";
    fixture.records->rival.reset();
    const SecretBytes salt = fixture.store.fingerprintSalt();
    // The rival's 64 letters decode to 32 bytes, and its first pair, "aa", is 0xAA.
    EXPECT_EQ(salt.exposedView()[0], 0xAA);
}

TEST(FingerprintSaltStore, AnUnreadableOrDamagedSaltIsRefusedAndLeftAsItIs) {
    Fixture damaged;
    damaged.records->records["fingerprint-salt"] = "not hex";
    EXPECT_EQ(failureOf(damaged.store), "The register fingerprint salt could not be read: it is damaged");
    EXPECT_EQ(damaged.records->records.at("fingerprint-salt"), "not hex");
    // No add was tried: a damaged record must not be taken for a missing one, which would lead to
    // making a new salt.
    EXPECT_EQ(damaged.records->creates, 0);

    Fixture unreadable;
    // Thrown as a plain runtime_error, whose own text has to follow the store's sentence.
    unreadable.records->readFailure = "The custody broker refused";
    EXPECT_EQ(failureOf(unreadable.store), "The register fingerprint salt could not be read: The custody broker refused");
    EXPECT_EQ(unreadable.records->creates, 0);

    Fixture unknownStatus;
    unknownStatus.records->readStatus = -12345;
    EXPECT_EQ(failureOf(unknownStatus.store), "The register fingerprint salt could not be read: status -12345")
        << "a result code the store has no sentence for is named by its number";
    EXPECT_EQ(unknownStatus.records->creates, 0);
}

}  // namespace
}  // namespace vantle
