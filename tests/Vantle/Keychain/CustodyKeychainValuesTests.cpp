// The login-Keychain backend of KeychainStore, carried through the custody value store into the
// broker's engine and record store, in process.

#include "Vantle/Keychain/CustodyKeychainValues.h"
#include "support/InProcessBroker.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace vantle {
namespace {

namespace fs = std::filesystem;

// A value read back, as text for the comparison.
std::optional<std::string> textOf(const std::optional<SecretBytes>& value) {
    // An absent value stays distinct from an empty one, so an expectation can tell a removed
    // account from one that holds nothing.
    if (!value) return std::nullopt;
    // The length is passed along, so bytes after a NUL still count in the comparison.
    return std::string(reinterpret_cast<const char*>(value->data()), value->size());
}

using testing::InProcessBroker;

// Each test gets its own items, broker and store, since GoogleTest builds a new fixture for every
// test.
class CustodyKeychainValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto items = std::make_shared<KeychainItems>();
        auto values = std::make_shared<CustodyKeychainValues>(std::make_shared<InProcessBroker>(items));
        store_ = std::make_unique<KeychainStore>("brassfield.vantle.test", KeychainBackend::loginKeychain, values, nullptr);
        // The test keeps the very object the store writes through, so accounts() lists what store_
        // has put there.
        values_ = values;
    }
    testing::ProtectedStateStandIn state_;
    std::shared_ptr<CustodyKeychainValues> values_;
    std::unique_ptr<KeychainStore> store_;
};

TEST_F(CustodyKeychainValuesTest, EveryOperationReachesTheBrokerRecords) {
    EXPECT_EQ(textOf(store_->value("alpha")), std::nullopt);
    store_->create("first", "alpha");
    EXPECT_EQ(textOf(store_->value("alpha")), "first");
    // create refuses an account that exists, and replace below refuses one that does not; set
    // needs no earlier value.
    EXPECT_THROW(store_->create("again", "alpha"), KeychainError);
    store_->replace("second", "alpha");
    EXPECT_EQ(textOf(store_->value("alpha")), "second");
    EXPECT_THROW(store_->replace("x", "beta"), KeychainError);
    store_->set("third", "beta");
    auto accounts = values_->accounts("brassfield.vantle.test");
    // Sorted first, so the test does not depend on the order in which accounts come back.
    std::sort(accounts.begin(), accounts.end());
    EXPECT_EQ(accounts, (std::vector<std::string>{"alpha", "beta"}));
    store_->remove("alpha");
    EXPECT_EQ(textOf(store_->value("alpha")), std::nullopt);
    // Removing alpha must leave its neighbour under the same service alone.
    EXPECT_EQ(textOf(store_->value("beta")), "third");
}

}  // namespace
}  // namespace vantle
