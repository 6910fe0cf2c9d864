#include "Vantle/Keychain/KeychainStore.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// A value read back, as text for the comparison.
std::optional<std::string> storedTextOf(const std::optional<SecretBytes>& value) {
    // Absence stays nullopt instead of turning into "", so a comparison can tell a missing item
    // from one that holds no bytes.
    if (!value) return std::nullopt;
    // The explicit length keeps zero bytes inside the value and needs no terminator after it.
    return std::string(reinterpret_cast<const char*>(value->data()), value->size());
}

// Returns a copy of the KeychainError the body threw; nullopt means the body ran to its end. Any
// other exception type passes through and fails the running test.
std::optional<KeychainError> failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const KeychainError& error) {
        return error;
    }
    return std::nullopt;
}

// Custody in memory, standing where the broker's value store goes.
class MemoryCustody : public KeychainCustodyValues {
public:
    // Keyed by service, then account, so two services can use the same account name without
    // touching each other's value.
    std::map<std::pair<std::string, std::string>, Bytes> records;
    // While set, every read returns these bytes, even for an account with no record. Writes,
    // removals and listings still work on the map.
    std::optional<Bytes> readOverride;
    // Counts calls to remove, including those that find nothing to erase.
    int deletes = 0;

    std::optional<SecretBytes> read(std::string_view service, std::string_view account) override {
        if (readOverride) return SecretBytes(ByteView(*readOverride));
        auto found = records.find({std::string(service), std::string(account)});
        if (found == records.end()) return std::nullopt;
        return SecretBytes(ByteView(found->second));
    }
    void upsert(ByteView value, std::string_view service, std::string_view account) override {
        records[{std::string(service), std::string(account)}] = Bytes(value.begin(), value.end());
    }
    bool create(ByteView value, std::string_view service, std::string_view account) override {
        // emplace leaves an existing record untouched and reports false in second, which gives
        // create its refusal to overwrite.
        return records.emplace(std::make_pair(std::string(service), std::string(account)), Bytes(value.begin(), value.end())).second;
    }
    bool replace(ByteView value, std::string_view service, std::string_view account) override {
        auto found = records.find({std::string(service), std::string(account)});
        // Unlike upsert, an absent account is reported and never inserted.
        if (found == records.end()) return false;
        found->second.assign(value.begin(), value.end());
        return true;
    }
    bool remove(std::string_view service, std::string_view account) override {
        ++deletes;
        return records.erase({std::string(service), std::string(account)}) > 0;
    }
    bool exists(std::string_view service, std::string_view account) override {
        return records.contains({std::string(service), std::string(account)});
    }
    std::vector<std::string> accounts(std::string_view service) override {
        std::vector<std::string> names;
        for (const auto& [key, value] : records)
            if (key.first == service) names.push_back(key.second);
        return names;
    }
};

class KeychainStoreTest : public ::testing::TestWithParam<KeychainBackend> {
protected:
    void SetUp() override {
        items_ = std::make_shared<KeychainItems>();
        custody_ = std::make_shared<MemoryCustody>();
        store_ = std::make_unique<KeychainStore>("brassfield.vantle.test", GetParam(), custody_, items_);
    }

    // Puts raw bytes under an account, past the store's text interface.
    void storeRaw(const std::string& account, const Bytes& bytes) {
        if (GetParam() == KeychainBackend::loginKeychain) {
            custody_->records[{"brassfield.vantle.test", account}] = bytes;
        } else {
            items_->add("brassfield.vantle.test", account, bytes);
        }
    }

    // Declared first, so it is constructed before SetUp makes the item store and destroyed after
    // the other members.
    testing::ProtectedStateStandIn state_;
    std::shared_ptr<KeychainItems> items_;
    std::shared_ptr<MemoryCustody> custody_;
    std::unique_ptr<KeychainStore> store_;
};

TEST_P(KeychainStoreTest, ValuesRoundTripThroughEveryOperation) {
    EXPECT_EQ(storedTextOf(store_->value("alice")), std::nullopt);
    EXPECT_TRUE(store_->accounts().empty());
    store_->create("one", "alice");
    EXPECT_EQ(storedTextOf(store_->value("alice")), "one");
    store_->replace("two", "alice");
    EXPECT_EQ(storedTextOf(store_->value("alice")), "two");
    // set covers both cases here: it overwrites alice's "two", and on the next line creates bob,
    // who has no value yet.
    store_->set("three", "alice");
    store_->set("first", "bob");
    EXPECT_EQ(storedTextOf(store_->value("alice")), "three");
    EXPECT_EQ(storedTextOf(store_->value("bob")), "first");
    EXPECT_EQ(store_->accounts(), (std::set<std::string>{"alice", "bob"}));
    store_->remove("alice");
    EXPECT_EQ(storedTextOf(store_->value("alice")), std::nullopt);
    EXPECT_NO_THROW(store_->remove("alice"));  // absent is not an error
}

TEST_P(KeychainStoreTest, CreateAndReplaceReportExistingAndMissingItems) {
    store_->create("kept", "alice");
    auto exists = failureOf([&] { store_->create("other", "alice"); });
    ASSERT_TRUE(exists);
    EXPECT_EQ(exists->kind(), KeychainError::Case::alreadyExists);
    EXPECT_STREQ(exists->what(), "The credential already exists");
    // The refused create must also leave the old value as it was.
    EXPECT_EQ(storedTextOf(store_->value("alice")), "kept");
    auto missing = failureOf([&] { store_->replace("v", "bob"); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), KeychainError::Case::missing);
    EXPECT_STREQ(missing->what(), "The credential no longer exists");
    // A refused replace must not create the item as a side effect.
    EXPECT_EQ(storedTextOf(store_->value("bob")), std::nullopt);
}

TEST_P(KeychainStoreTest, AValueThatIsNotTextIsAnErrorNotAnAbsentItem) {
    // 'o' and 'k' are valid text, but 0xff can occur nowhere in UTF-8, so decoding has to fail at
    // the third byte.
    storeRaw("alice", Bytes{'o', 'k', 0xff, 0xfe});
    auto failure = failureOf([&] { (void)store_->value("alice"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), KeychainError::Case::invalidEncoding);
    EXPECT_STREQ(failure->what(), "The stored credential is not valid UTF-8 text");
    // A caller that creates only what is absent cannot overwrite it unnoticed.
    EXPECT_EQ(failureOf([&] { store_->create("new", "alice"); })->kind(), KeychainError::Case::alreadyExists);
}

TEST_P(KeychainStoreTest, PreflightLeavesNoItemBehind) {
    store_->preflight();
    EXPECT_TRUE(store_->accounts().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainStoreTest, ::testing::Values(KeychainBackend::dataProtection, KeychainBackend::loginKeychain),
                         [](const auto& info) {
                             // GoogleTest appends this to each test's name, so the results must be
                             // unique and hold only letters, digits or underscores.
                             return info.param == KeychainBackend::dataProtection ? "dataProtection" : "loginKeychain";
                         });

TEST(KeychainStore, APreflightWhoseReadBackDiffersFailsAndStillDeletesItsProbe) {
    auto custody = std::make_shared<MemoryCustody>();
    // Only reads are falsified: the probe is still written to the map, and the comparison after it
    // is what fails.
    custody->readOverride = bytesOf("unavailable");
    KeychainStore store("brassfield.vantle.test", KeychainBackend::loginKeychain, custody);
    auto failure = failureOf([&] { store.preflight(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), KeychainError::Case::status);
    EXPECT_EQ(failure->code(), -25291);
    EXPECT_EQ(std::string(failure->what()), *KeychainItems::statusMessage(-25291));
    // An empty map alone would also fit a probe that was never written. The count shows that one
    // delete was issued, even though the check had already failed.
    EXPECT_EQ(custody->deletes, 1);
    EXPECT_TRUE(custody->records.empty());
}

TEST(KeychainStore, FailuresOfTheItemStoreArriveAsStatusCodes) {
    {
        testing::ProtectedStateStandIn state;
        KeychainStore store("brassfield.vantle.test", KeychainBackend::dataProtection);
        store.set("value", "alice");
        store.set("value", "bob");
        // A separate instance that locates the file the store has just written; the two share
        // their state only through the disk.
        KeychainItems items;
        // The shortened file still exists, so the read has to report damage and not an absent
        // item.
        fs::resize_file(items.itemPath("brassfield.vantle.test", "alice"), 10);
        auto damaged = failureOf([&] { (void)store.value("alice"); });
        ASSERT_TRUE(damaged);
        EXPECT_EQ(damaged->kind(), KeychainError::Case::status);
        EXPECT_EQ(damaged->code(), -26275);
        // The damaged item does not hide the others.
        EXPECT_EQ(store.accounts(), std::set<std::string>{"bob"});
    }

    // Without the protected group the default store refuses with the sentence that says how to
    // install, and keeps nothing.
    {
        testing::ProtectedStateStandIn state;
        // Has to be in place before the store is first used below.
        TestHooks::setGroupOverride("vt-no-such-group");
        KeychainStore store("brassfield.vantle.test", KeychainBackend::dataProtection);
        auto refused = failureOf([&] { store.set("value", "alice"); });
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code(), -34018);
        EXPECT_EQ(std::string(refused->what()), std::string(ProtectedState::notInstalledSentence));
        EXPECT_EQ(failureOf([&] { store.preflight(); })->code(), -34018);
        // Checked after both refused calls, so it covers set and preflight alike: the root folder
        // exists, with nothing in it.
        EXPECT_TRUE(fs::is_empty(state.root()));
    }

    // The login-Keychain backend without a custody client cannot reach any record.
    KeychainStore unwired("brassfield.vantle.test", KeychainBackend::loginKeychain);
    EXPECT_EQ(failureOf([&] { (void)unwired.value("alice"); })->code(), -25291);
    // A code with no sentence of its own falls back to a generic text that carries the number.
    EXPECT_STREQ(KeychainError::status(-1).what(), "Key store error -1");
}

// Two of the three postures map to dataProtection, including the one where neither form of signing
// was found.
TEST(KeychainStore, OnlyThePrivatelySignedPostureUsesCustody) {
    EXPECT_EQ(KeychainStore::backendFor(DeviceIdentityStoragePosture::privatelySigned), KeychainBackend::loginKeychain);
    EXPECT_EQ(KeychainStore::backendFor(DeviceIdentityStoragePosture::provisioned), KeychainBackend::dataProtection);
    EXPECT_EQ(KeychainStore::backendFor(DeviceIdentityStoragePosture::neither), KeychainBackend::dataProtection);
    // The test executable is not the bundle's signed main executable.
    EXPECT_EQ(DeviceIdentityStorage::current(VANTLE_BUNDLE_DIR), DeviceIdentityStoragePosture::neither);
    // A path that does not exist gives a posture as well, not an exception.
    EXPECT_EQ(DeviceIdentityStorage::current("/nonexistent/Vantle.app"), DeviceIdentityStoragePosture::neither);
}

}  // namespace
}  // namespace vantle
