#include "VantlePlatform/KeychainItems.h"

#include "VantlePlatform/PrivateFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vantle {
namespace {

namespace fs = std::filesystem;

class KeychainItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantle-keychain-items-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        items_ = std::make_unique<KeychainItems>(folder_ / "Keychain");
    }
    void TearDown() override { fs::remove_all(folder_); }

    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    static KeychainItemsError::Case failureOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const KeychainItemsError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no KeychainItemsError";
        return KeychainItemsError::Case::io;
    }

    fs::path folder_;
    std::unique_ptr<KeychainItems> items_;
};

TEST_F(KeychainItemsTest, AddThenMatchGivesDataAndAttributesInPrivateFiles) {
    items_->add("brassfield.test", "alice", bytesOf("first value"), bytesOf("generic"));

    auto data = items_->data("brassfield.test", "alice");
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->equals(bytesOf("first value")));
    auto attributes = items_->attributes("brassfield.test", "alice");
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->account, "alice");
    EXPECT_EQ(attributes->service, "brassfield.test");
    EXPECT_EQ(attributes->generic, bytesOf("generic"));
    EXPECT_TRUE(items_->exists("brassfield.test", "alice"));
    EXPECT_FALSE(items_->exists("brassfield.test", "bob"));
    EXPECT_FALSE(items_->data("brassfield.other", "alice"));

    const fs::path file = items_->itemPath("brassfield.test", "alice");
    EXPECT_EQ(file.filename().string().size(), 64u);
    EXPECT_EQ(file.parent_path().filename().string().size(), 64u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(items_->root()), 0700u);
    EXPECT_EQ(modeOf(items_->keyPath()), 0600u);
    EXPECT_EQ(fs::file_size(items_->keyPath()), 32u);

    // Neither the value nor the account shows in the file.
    std::ifstream in(file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(raw.find("first value"), std::string::npos);
    EXPECT_EQ(raw.find("alice"), std::string::npos);
}

TEST_F(KeychainItemsTest, AddOfAnExistingItemIsRefusedAndLeavesItUntouched) {
    items_->add("brassfield.test", "alice", bytesOf("kept"));
    KeychainItemsError::Case failure = failureOf([&] { items_->add("brassfield.test", "alice", bytesOf("other")); });
    EXPECT_EQ(failure, KeychainItemsError::Case::duplicateItem);
    EXPECT_EQ(KeychainItemsError(failure).status(), KeychainItems::statusDuplicateItem);
    EXPECT_TRUE(items_->data("brassfield.test", "alice")->equals(bytesOf("kept")));
}

TEST_F(KeychainItemsTest, UpdateOfAnAbsentItemIsRefused) {
    // No service folder at all, then a folder that holds another account.
    EXPECT_EQ(failureOf([&] { items_->update("brassfield.test", "alice", bytesOf("v")); }), KeychainItemsError::Case::itemNotFound);
    items_->add("brassfield.test", "bob", bytesOf("v"));
    EXPECT_EQ(failureOf([&] { items_->update("brassfield.test", "alice", bytesOf("v")); }), KeychainItemsError::Case::itemNotFound);
    EXPECT_FALSE(items_->exists("brassfield.test", "alice"));
}

TEST_F(KeychainItemsTest, UpdateReplacesDataAndKeepsOrReplacesTheGenericAttribute) {
    items_->add("brassfield.test", "alice", bytesOf("one"), bytesOf("g1"));
    items_->update("brassfield.test", "alice", bytesOf("two"));
    EXPECT_TRUE(items_->data("brassfield.test", "alice")->equals(bytesOf("two")));
    EXPECT_EQ(items_->attributes("brassfield.test", "alice")->generic, bytesOf("g1"));
    items_->update("brassfield.test", "alice", bytesOf("three"), bytesOf("g2"));
    EXPECT_EQ(items_->attributes("brassfield.test", "alice")->generic, bytesOf("g2"));
    EXPECT_EQ(modeOf(items_->itemPath("brassfield.test", "alice")), 0600u);
}

TEST_F(KeychainItemsTest, RemoveAnswersWhetherAnItemWasThere) {
    EXPECT_FALSE(items_->remove("brassfield.test", "alice"));
    items_->add("brassfield.test", "alice", bytesOf("v"));
    EXPECT_TRUE(items_->remove("brassfield.test", "alice"));
    EXPECT_FALSE(items_->remove("brassfield.test", "alice"));
    EXPECT_FALSE(items_->exists("brassfield.test", "alice"));
}

TEST_F(KeychainItemsTest, AllAttributesListsTheServiceOnlySortedByAccount) {
    EXPECT_TRUE(items_->allAttributes("brassfield.test").empty());
    for (const char* account : {"carol", "alice", "bob"}) items_->add("brassfield.test", account, bytesOf("v"));
    items_->add("brassfield.other", "dave", bytesOf("v"));
    std::vector<std::string> accounts;
    for (const auto& item : items_->allAttributes("brassfield.test")) accounts.push_back(item.account);
    EXPECT_EQ(accounts, (std::vector<std::string>{"alice", "bob", "carol"}));
}

TEST_F(KeychainItemsTest, ATamperedOrMovedFileFailsAuthentication) {
    items_->add("brassfield.test", "alice", bytesOf("value"));
    items_->add("brassfield.test", "bob", bytesOf("value"));
    const fs::path alice = items_->itemPath("brassfield.test", "alice");
    const fs::path bob = items_->itemPath("brassfield.test", "bob");

    struct Case {
        const char* name;
        std::function<void()> damage;
        std::function<void()> probe;
    };
    std::ifstream in(alice, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [](const fs::path& path, const std::string& bytes) { PrivateFiles::writeAtomically(path, viewOf(bytes)); };
    const std::vector<Case> cases = {
        {"flipped ciphertext byte",
         [&] {
             std::string bytes = original;
             bytes[bytes.size() - 1] ^= 0x01;
             write(alice, bytes);
         },
         [&] { (void)items_->data("brassfield.test", "alice"); }},
        {"flipped tag byte",
         [&] {
             std::string bytes = original;
             bytes[4 + 12] ^= 0x80;
             write(alice, bytes);
         },
         [&] { (void)items_->exists("brassfield.test", "alice"); }},
        {"truncated", [&] { write(alice, original.substr(0, 20)); }, [&] { (void)items_->attributes("brassfield.test", "alice"); }},
        {"copied over another account", [&] { write(bob, original); }, [&] { (void)items_->data("brassfield.test", "bob"); }},
        {"listed with a damaged neighbour", [&] { write(bob, original); }, [&] { (void)items_->allAttributes("brassfield.test"); }},
        {"moved to another service",
         [&] {
             items_->add("brassfield.other", "zed", bytesOf("v"));
             write(items_->itemPath("brassfield.other", "alice"), original);
         },
         [&] { (void)items_->data("brassfield.other", "alice"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_EQ(failureOf(c.probe), KeychainItemsError::Case::damagedItem);
        write(alice, original);
    }
    // Updating a damaged item is refused too: its generic attribute cannot be carried over.
    write(alice, original.substr(0, 40));
    EXPECT_EQ(failureOf([&] { items_->update("brassfield.test", "alice", bytesOf("x")); }), KeychainItemsError::Case::damagedItem);
}

TEST_F(KeychainItemsTest, ADamagedKeyFileMakesTheStoreUnavailable) {
    items_->add("brassfield.test", "alice", bytesOf("value"));
    PrivateFiles::writeAtomically(items_->keyPath(), bytesOf("short"));
    KeychainItems reopened(items_->root());
    EXPECT_EQ(failureOf([&] { (void)reopened.data("brassfield.test", "alice"); }), KeychainItemsError::Case::unavailable);
}

TEST_F(KeychainItemsTest, AnotherKeyCannotOpenTheItems) {
    items_->add("brassfield.test", "alice", bytesOf("value"));
    fs::remove(items_->keyPath());
    KeychainItems reopened(items_->root());
    reopened.add("brassfield.test", "bob", bytesOf("value"));  // makes a new key
    EXPECT_EQ(failureOf([&] { (void)reopened.data("brassfield.test", "alice"); }), KeychainItemsError::Case::damagedItem);
}

TEST_F(KeychainItemsTest, ConcurrentAddsOfOneAccountLeaveExactlyOneWinner) {
    std::atomic<int> added{0};
    std::atomic<int> duplicates{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            KeychainItems own(items_->root());
            try {
                own.add("brassfield.test", "alice", bytesOf("value " + std::to_string(i)));
                ++added;
            } catch (const KeychainItemsError& error) {
                if (error.kind() == KeychainItemsError::Case::duplicateItem) ++duplicates;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(duplicates.load(), 7);
    EXPECT_TRUE(items_->exists("brassfield.test", "alice"));
}

TEST_F(KeychainItemsTest, OversizedInputIsRefusedAndNothingIsWritten) {
    const Bytes big(KeychainItems::maximumDataBytes + 1, 'x');
    EXPECT_EQ(failureOf([&] { items_->add("brassfield.test", "alice", big); }), KeychainItemsError::Case::invalidInput);
    EXPECT_FALSE(items_->exists("brassfield.test", "alice"));
}

TEST(KeychainItemsStatus, EveryCaseHasItsCodeAndSentence) {
    const std::vector<std::pair<KeychainItemsError::Case, int>> table = {
        {KeychainItemsError::Case::duplicateItem, -25299}, {KeychainItemsError::Case::itemNotFound, -25300},
        {KeychainItemsError::Case::damagedItem, -26275},   {KeychainItemsError::Case::invalidInput, -50},
        {KeychainItemsError::Case::unavailable, -25291},   {KeychainItemsError::Case::io, -36},
    };
    for (const auto& [c, status] : table) {
        KeychainItemsError error(c);
        EXPECT_EQ(error.status(), status);
        EXPECT_EQ(std::string(error.what()), *KeychainItems::statusMessage(status));
    }
    EXPECT_FALSE(KeychainItems::statusMessage(-1));
}

}  // namespace
}  // namespace vantle
