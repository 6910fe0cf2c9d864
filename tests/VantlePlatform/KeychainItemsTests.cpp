#include "VantlePlatform/ItemStore/KeychainItems.h"

#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "support/FileContents.h"
#include "support/ProtectedStateFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <optional>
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
    void SetUp() override { items_ = std::make_unique<KeychainItems>(); }

    // Uses lstat, so a link would report itself and not its target. The mask 07777 keeps the
    // setuid, setgid and sticky bits, so comparing with 0600 also proves those are clear.
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    // Runs the body and gives back the kind of the KeychainItemsError it throws. An exception of
    // another type is not caught here and fails the test through the framework.
    static KeychainItemsError::Case failureOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const KeychainItemsError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no KeychainItemsError";
        // The function must return something; the failure is already recorded, and no caller in
        // these tests expects io, so the comparison fails as well.
        return KeychainItemsError::Case::io;
    }

    testing::ProtectedStateStandIn state_;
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
    // The same account under another service is a different item, and reading an absent one gives
    // an empty result where update throws.
    EXPECT_FALSE(items_->data("brassfield.other", "alice"));

    const fs::path file = items_->itemPath("brassfield.test", "alice");
    // Both names on disk are 64 characters long, so neither the account nor the service is used as
    // a plain path component.
    EXPECT_EQ(file.filename().string().size(), 64u);
    EXPECT_EQ(file.parent_path().filename().string().size(), 64u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    // The store is the user's folder in the protected state root, and nothing else.
    EXPECT_EQ(items_->root(), state_.root() / std::to_string(::getuid()));
    EXPECT_EQ(modeOf(items_->root()), 0700u);
    EXPECT_EQ(modeOf(items_->keyPath()), 0600u);
    // The key is exactly 32 bytes; the tests below show that a shorter file makes the store
    // unavailable.
    EXPECT_EQ(fs::file_size(items_->keyPath()), 32u);

    // Neither the value nor the account shows in the file.
    const std::string raw = testing::readText(file);
    // Searches the raw bytes of the file, past the store's own reading, for the plain text that
    // went in.
    EXPECT_EQ(raw.find("first value"), std::string::npos);
    EXPECT_EQ(raw.find("alice"), std::string::npos);
}

// A second add never overwrites; changing a value has to go through update.
TEST_F(KeychainItemsTest, AddOfAnExistingItemIsRefusedAndLeavesItUntouched) {
    items_->add("brassfield.test", "alice", bytesOf("kept"));
    KeychainItemsError::Case failure = failureOf([&] { items_->add("brassfield.test", "alice", bytesOf("other")); });
    EXPECT_EQ(failure, KeychainItemsError::Case::duplicateItem);
    // The status follows from the kind alone, so an error built from just the kind carries the
    // same code as the thrown one.
    EXPECT_EQ(KeychainItemsError(failure).status(), KeychainItems::statusDuplicateItem);
    EXPECT_TRUE(items_->data("brassfield.test", "alice")->equals(bytesOf("kept")));
}

TEST_F(KeychainItemsTest, UpdateOfAnAbsentItemIsRefused) {
    // No service folder at all, then a folder that holds another account.
    EXPECT_EQ(failureOf([&] { items_->update("brassfield.test", "alice", bytesOf("v")); }), KeychainItemsError::Case::itemNotFound);
    items_->add("brassfield.test", "bob", bytesOf("v"));
    // Now the service folder exists and bob's file is in it, so the refusal must come from looking
    // for alice's own file.
    EXPECT_EQ(failureOf([&] { items_->update("brassfield.test", "alice", bytesOf("v")); }), KeychainItemsError::Case::itemNotFound);
    EXPECT_FALSE(items_->exists("brassfield.test", "alice"));
}

// Leaving out the generic argument means keep, not clear: g1 survives the first update, and g2
// replaces it when it is passed in the second.
TEST_F(KeychainItemsTest, UpdateReplacesDataAndKeepsOrReplacesTheGenericAttribute) {
    items_->add("brassfield.test", "alice", bytesOf("one"), bytesOf("g1"));
    items_->update("brassfield.test", "alice", bytesOf("two"));
    EXPECT_TRUE(items_->data("brassfield.test", "alice")->equals(bytesOf("two")));
    EXPECT_EQ(items_->attributes("brassfield.test", "alice")->generic, bytesOf("g1"));
    items_->update("brassfield.test", "alice", bytesOf("three"), bytesOf("g2"));
    EXPECT_EQ(items_->attributes("brassfield.test", "alice")->generic, bytesOf("g2"));
    // Checked after two updates, since a rewritten file could come back with a wider mode than the
    // one add gave it.
    EXPECT_EQ(modeOf(items_->itemPath("brassfield.test", "alice")), 0600u);
}

// Removing an absent item answers false and does not throw, both before the service was ever used
// and after the item has gone.
TEST_F(KeychainItemsTest, RemoveAnswersWhetherAnItemWasThere) {
    EXPECT_FALSE(items_->remove("brassfield.test", "alice"));
    items_->add("brassfield.test", "alice", bytesOf("v"));
    EXPECT_TRUE(items_->remove("brassfield.test", "alice"));
    EXPECT_FALSE(items_->remove("brassfield.test", "alice"));
    EXPECT_FALSE(items_->exists("brassfield.test", "alice"));
}

TEST_F(KeychainItemsTest, AllAttributesListsTheServiceOnlySortedByAccount) {
    EXPECT_TRUE(items_->allAttributes("brassfield.test").items.empty());
    // Added out of order on purpose: carol, alice, bob must come back as alice, bob, carol, and
    // dave must not appear because his item is under another service.
    for (const char* account : {"carol", "alice", "bob"}) items_->add("brassfield.test", account, bytesOf("v"));
    items_->add("brassfield.other", "dave", bytesOf("v"));
    std::vector<std::string> accounts;
    for (const auto& item : items_->allAttributes("brassfield.test").items) accounts.push_back(item.account);
    EXPECT_EQ(accounts, (std::vector<std::string>{"alice", "bob", "carol"}));
}

// An item's sealed content is bound to its service and account, so intact bytes in the wrong place
// fail just as altered bytes do. The probes vary between data, exists and attributes to show that
// each of these authenticates the file.
TEST_F(KeychainItemsTest, ATamperedOrMovedFileFailsAuthentication) {
    items_->add("brassfield.test", "alice", bytesOf("value"));
    // Bob holds the same value as alice, so copying her file over his changes nothing but whose
    // item it claims to be.
    items_->add("brassfield.test", "bob", bytesOf("value"));
    const fs::path alice = items_->itemPath("brassfield.test", "alice");
    const fs::path bob = items_->itemPath("brassfield.test", "bob");

    struct Case {
        const char* name;
        std::function<void()> damage;
        std::function<void()> probe;
    };
    // Taken before any damage: it is the base the cases alter and what the loop puts back after
    // each of them.
    const std::string original = testing::readText(alice);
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
             // Index 16 falls in the tag, ahead of the ciphertext, so this case covers damage
             // outside the encrypted bytes themselves.
             bytes[4 + 12] ^= 0x80;
             write(alice, bytes);
         },
         [&] { (void)items_->exists("brassfield.test", "alice"); }},
        {"truncated", [&] { write(alice, original.substr(0, 20)); }, [&] { (void)items_->attributes("brassfield.test", "alice"); }},
        {"copied over another account", [&] { write(bob, original); }, [&] { (void)items_->data("brassfield.test", "bob"); }},
        {"moved to another service",
         [&] {
             // Adding zed makes the other service's folder, so that alice's file can be put there
             // under the name the store would look for.
             items_->add("brassfield.other", "zed", bytesOf("v"));
             write(items_->itemPath("brassfield.other", "alice"), original);
         },
         [&] { (void)items_->data("brassfield.other", "alice"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_EQ(failureOf(c.probe), KeychainItemsError::Case::damagedItem);
        // Restores alice's file alone. The files planted for bob and for the other service stay
        // wrong, which does no harm because no later case reads them.
        write(alice, original);
    }
    // Updating a damaged item is refused too: its generic attribute cannot be carried over.
    write(alice, original.substr(0, 40));
    EXPECT_EQ(failureOf([&] { items_->update("brassfield.test", "alice", bytesOf("x")); }), KeychainItemsError::Case::damagedItem);
}

// One unreadable item must not hide the rest: the listing returns what it can open and reports the
// damaged file separately, without throwing.
TEST_F(KeychainItemsTest, ADamagedItemIsListedAsDamagedAndTheOthersStillList) {
    for (const char* account : {"alice", "bob", "carol"}) items_->add("brassfield.test", account, bytesOf("v"), bytesOf("g"));
    const fs::path bob = items_->itemPath("brassfield.test", "bob");
    fs::resize_file(bob, 30);

    const KeychainItemListing listing = items_->allAttributes("brassfield.test");
    std::vector<std::string> accounts;
    for (const auto& item : listing.items) accounts.push_back(item.account);
    EXPECT_EQ(accounts, (std::vector<std::string>{"alice", "carol"}));
    // Reported by file name and not by account, because the account is sealed inside the part that
    // no longer opens.
    EXPECT_EQ(listing.damaged, std::vector<std::string>{bob.filename().string()});
    // The damaged item reports itself when it is read, and cannot be added over.
    EXPECT_EQ(failureOf([&] { (void)items_->data("brassfield.test", "bob"); }), KeychainItemsError::Case::damagedItem);
    // Add goes by the file being there, not by whether it opens, so a damaged item is not silently
    // replaced.
    EXPECT_EQ(failureOf([&] { items_->add("brassfield.test", "bob", bytesOf("w")); }), KeychainItemsError::Case::duplicateItem);

    // A key that cannot be used still fails the whole listing: that is no single item's fault.
    PrivateFiles::writeAtomically(items_->keyPath(), bytesOf("short"));
    // A new object has to read the key file itself, while items_ has already worked with the good
    // key.
    KeychainItems reopened;
    EXPECT_EQ(failureOf([&] { (void)reopened.allAttributes("brassfield.test"); }), KeychainItemsError::Case::unavailable);
}

// Each case spoils the key file, expects reads and adds alike to be refused, then puts the same
// key back. An unusable key must not be replaced by a new one, since the items sealed with the old
// key would be lost.
TEST_F(KeychainItemsTest, AKeyFileThatIsDamagedOrNotPrivateMakesTheStoreUnavailable) {
    items_->add("brassfield.test", "alice", bytesOf("value"));
    const std::string key = testing::readText(items_->keyPath());

    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    // Not const, because a case that needs root is appended below when the test runs as root.
    std::vector<Case> cases = {
        {"too short", [&] { PrivateFiles::writeAtomically(items_->keyPath(), bytesOf("short")); }},
        {"readable by the group", [&] { fs::permissions(items_->keyPath(), fs::perms(0640), fs::perm_options::replace); }},
        {"readable by others", [&] { fs::permissions(items_->keyPath(), fs::perms(0604), fs::perm_options::replace); }},
        {"a symbolic link to a copy",
         [&] {
             // The copy holds the right key, so the link is the reason for the refusal and not the
             // content behind it.
             PrivateFiles::writeAtomically(state_.root() / "copy.key", viewOf(key));
             fs::remove(items_->keyPath());
             fs::create_symlink(state_.root() / "copy.key", items_->keyPath());
         }},
    };
    // Only root can give a file away.
    if (::geteuid() == 0)
        cases.push_back({"owned by another user", [&] { ASSERT_EQ(::chown(items_->keyPath().c_str(), 65534, 65534), 0); }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        KeychainItems reopened;
        EXPECT_EQ(failureOf([&] { (void)reopened.data("brassfield.test", "alice"); }), KeychainItemsError::Case::unavailable);
        EXPECT_EQ(failureOf([&] { reopened.add("brassfield.test", "bob", bytesOf("value")); }), KeychainItemsError::Case::unavailable);
        // Removing first clears away the link, mode or owner the case left, so the key is written
        // as a new file and not through what stands there.
        fs::remove(items_->keyPath());
        PrivateFiles::writeNew(items_->keyPath(), viewOf(key));
    }
    KeychainItems restored;
    // The first value still opens under the restored key, which shows that the refused calls
    // changed neither the item nor the key.
    EXPECT_TRUE(restored.data("brassfield.test", "alice")->equals(bytesOf("value")));
}

// A new key made while items remain could not open them, so the store reports itself unavailable
// until the old key is back or the items are gone.
TEST_F(KeychainItemsTest, AMissingKeyWithItemsLeftIsAnErrorNeverANewKey) {
    items_->add("brassfield.test", "alice", bytesOf("value"));
    fs::remove(items_->keyPath());
    KeychainItems reopened;
    EXPECT_EQ(failureOf([&] { reopened.add("brassfield.test", "bob", bytesOf("value")); }), KeychainItemsError::Case::unavailable);
    // The other service has no folder yet, so the search for leftover items must cover the whole
    // store and not just the service being written.
    EXPECT_EQ(failureOf([&] { reopened.add("brassfield.other", "carol", bytesOf("value")); }), KeychainItemsError::Case::unavailable);
    EXPECT_EQ(failureOf([&] { (void)reopened.data("brassfield.test", "alice"); }), KeychainItemsError::Case::unavailable);
    // The refused adds leave nothing behind: no key file, and no item sealed under a key that was
    // then dropped.
    EXPECT_FALSE(fs::exists(items_->keyPath()));
    EXPECT_FALSE(fs::exists(items_->itemPath("brassfield.test", "bob")));

    // Once the last item is gone, a new key may be made again.
    fs::remove(items_->itemPath("brassfield.test", "alice"));
    // The same object recovers without being reopened. The emptied service folder may still stand;
    // what blocks a new key is an item, not a folder.
    reopened.add("brassfield.test", "bob", bytesOf("fresh"));
    EXPECT_TRUE(reopened.data("brassfield.test", "bob")->equals(bytesOf("fresh")));
}

// Nothing has been added beforehand, so the threads also race over the store's very first write.
TEST_F(KeychainItemsTest, ConcurrentAddsOfOneAccountLeaveExactlyOneWinner) {
    std::atomic<int> added{0};
    std::atomic<int> duplicates{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // Each thread has its own object, so what keeps the adds apart must work between
            // separate instances and cannot be a lock held inside one of them.
            KeychainItems own;
            try {
                own.add("brassfield.test", "alice", bytesOf("value " + std::to_string(i)));
                ++added;
            } catch (const KeychainItemsError& error) {
                // Other kinds are not counted, so an unexpected refusal shows up below: the eight
                // threads must give 1 added and 7 duplicates.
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
    // One byte over the limit, the smallest size that must be refused.
    const Bytes big(KeychainItems::maximumDataBytes + 1, 'x');
    EXPECT_EQ(failureOf([&] { items_->add("brassfield.test", "alice", big); }), KeychainItemsError::Case::invalidInput);
    EXPECT_FALSE(items_->exists("brassfield.test", "alice"));
}

// A group of the group database that this process does not hold as its effective group.
std::optional<std::string> groupNotHeld() {
    // Tries the ids in turn, skipping the effective group. A groupName that throws moves on to the
    // next id; if none is left the result is empty and the caller drops its case.
    for (gid_t gid : {gid_t(65534), gid_t(1), gid_t(2), gid_t(3), gid_t(0)}) {
        if (gid == ::getegid()) continue;
        try {
            return testing::ProtectedStateStandIn::groupName(gid);
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Every operation of the store fails with this refusal, its status and its sentence.
void expectEveryOperationRefused(KeychainItems& items, KeychainItemsError::Case expected, std::string_view sentence) {
    const std::vector<std::function<void()>> operations = {
        [&] { items.add("brassfield.test", "alice", bytesOf("value")); },
        [&] { items.update("brassfield.test", "alice", bytesOf("value")); },
        [&] { (void)items.remove("brassfield.test", "alice"); },
        [&] { (void)items.exists("brassfield.test", "alice"); },
        [&] { (void)items.data("brassfield.test", "alice"); },
        [&] { (void)items.attributes("brassfield.test", "alice"); },
        [&] { (void)items.allAttributes("brassfield.test"); },
    };
    for (const auto& operation : operations) {
        // The try sits inside the loop, so one operation that fails to refuse is recorded and the
        // remaining ones are still checked.
        try {
            operation();
            ADD_FAILURE() << "no refusal";
        } catch (const KeychainItemsError& error) {
            EXPECT_EQ(error.kind(), expected);
            EXPECT_EQ(error.status(), KeychainItemsError(expected).status());
            EXPECT_EQ(std::string(error.what()), std::string(sentence));
        }
    }
}

// Without its group or a sound root the store has no fallback place: reads are refused as well as
// writes, all with the same kind and sentence.
TEST(KeychainItemsRefusal, WithoutTheGroupOrASoundStateRootEveryOperationRefusesAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(testing::ProtectedStateStandIn&)> arrange;
    };
    std::vector<Case> cases = {
        {"the group does not exist", [](auto&) { TestHooks::setGroupOverride("vt-no-such-group"); }},
        {"the state root is missing", [](auto& state) { TestHooks::setStateRootOverride(state.root() / "missing"); }},
        {"the state root is open to others",
         [](auto& state) { fs::permissions(state.root(), fs::perms(0701), fs::perm_options::replace); }},
        {"the state root is a symbolic link",
         [](auto& state) {
             // The link stands beside the root and not in it, so the check that the root is empty
             // still holds; the loop removes it afterwards.
             fs::create_symlink(state.root(), state.root().string() + "-link");
             TestHooks::setStateRootOverride(fs::path(state.root().string() + "-link"));
         }},
        {"the build setting's root, not the test's", [](auto&) { TestHooks::setStateRootOverride(std::nullopt); }},
    };
    if (auto other = groupNotHeld()) {
        // Captured by value, because the variable ends with this if statement while the case runs
        // later.
        cases.push_back({"the group is not held", [other](auto&) { TestHooks::setGroupOverride(*other); }});
    }
    if (::geteuid() == 0) {
        // Changes the group and keeps root as owner, while the next case changes the owner and
        // keeps the group, so each check is proven on its own.
        cases.push_back({"the state root is of another group", [](auto& state) { ASSERT_EQ(::chown(state.root().c_str(), 0, 65534), 0); }});
        cases.push_back({"the state root belongs to another user",
                         [](auto& state) { ASSERT_EQ(::chown(state.root().c_str(), 65534, ::getegid()), 0); }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ProtectedStateStandIn state;
        // Kept before arrange runs, since a case may point the override elsewhere and the real
        // folder is still the one to inspect.
        const fs::path root = state.root();
        c.arrange(state);
        KeychainItems items;
        expectEveryOperationRefused(items, KeychainItemsError::Case::notInstalled, ProtectedState::notInstalledSentence);
        std::error_code ignored;
        // With an error code, is_empty answers false on failure, so a root that cannot be read
        // fails the check and does not pass by accident.
        EXPECT_TRUE(fs::is_empty(root, ignored)) << "nothing is kept anywhere";
        fs::remove(root.string() + "-link", ignored);
    }
}

// What stands at <root>/<uid> or at a service folder's place but was not made by the store (a
// folder of the user's own group or wider mode, a link, a file) is refused with its sentence,
// never adopted or changed, and nothing is sealed into it.
TEST(KeychainItemsRefusal, AFolderTheStoreDidNotMakeIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* name;
        bool serviceFolder;  // the user's folder is sound, a service folder is planted
        // Receives the path to occupy and a folder outside the store, which the link cases use as
        // their target.
        std::function<void(const fs::path& place, const fs::path& elsewhere)> plant;
    };
    std::vector<Case> cases = {
        {"a folder open to the group", false,
         [](const fs::path& place, const fs::path&) {
             // The mode is set in a second step because the one given at creation is subject to
             // the umask; 0750 must be exact for the case to mean anything.
             fs::create_directory(place);
             fs::permissions(place, fs::perms(0750));
         }},
        {"a folder open to others", false,
         [](const fs::path& place, const fs::path&) {
             fs::create_directory(place);
             fs::permissions(place, fs::perms(0705));
         }},
        {"a link to a folder elsewhere", false,
         [](const fs::path& place, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, place); }},
        {"a file", false, [](const fs::path& place, const fs::path&) { std::ofstream(place) << "x"; }},
        {"a service folder open to others", true,
         [](const fs::path& place, const fs::path&) {
             fs::create_directory(place);
             fs::permissions(place, fs::perms(0755));
         }},
        {"a service folder as a link", true,
         [](const fs::path& place, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, place); }},
    };
    if (::geteuid() == 0) {
        // Only root can give a folder another group or owner.
        cases.push_back({"a folder of the user's own group", false, [](const fs::path& place, const fs::path&) {
                             // Mode and owner are what the store itself would use, so the group is
                             // the one thing that marks this folder as foreign.
                             fs::create_directory(place);
                             fs::permissions(place, fs::perms(0700));
                             ASSERT_EQ(::chown(place.c_str(), ::getuid(), 65534), 0);
                         }});
        cases.push_back({"a folder of another user", false, [](const fs::path& place, const fs::path&) {
                             fs::create_directory(place);
                             fs::permissions(place, fs::perms(0700));
                             ASSERT_EQ(::chown(place.c_str(), 65534, ::getegid()), 0);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ProtectedStateStandIn state;
        const fs::path elsewhere = state.root().string() + "-elsewhere";
        // Made for every case, though just the link cases point at it; it must still be empty at
        // the end, or the store wrote through a link.
        fs::create_directory(elsewhere);
        fs::path place = state.userFolder();
        if (c.serviceFolder) {
            // An add to another service makes a sound user folder, leaving the tested service's
            // folder absent so that the case can plant its own there.
            KeychainItems first;
            first.add("brassfield.other", "alice", bytesOf("value"));
            place = first.itemPath("brassfield.test", "alice").parent_path();
        }
        c.plant(place, elsewhere);
        struct stat before {};
        // Uses lstat so that, for a planted link, the record is of the link and not of the folder
        // it leads to.
        ASSERT_EQ(::lstat(place.c_str(), &before), 0);
        KeychainItems items;
        expectEveryOperationRefused(items, KeychainItemsError::Case::foreignFolder, ProtectedState::foreignFolderSentence);
        struct stat after {};
        ASSERT_EQ(::lstat(place.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_TRUE(fs::is_empty(elsewhere));
        // Links and plain files are left out here, as symlink_status does not follow a link; a
        // link's target is covered by the check on the folder elsewhere.
        if (fs::is_directory(fs::symlink_status(place))) {
            EXPECT_TRUE(fs::is_empty(place));
        }
        std::error_code ignored;
        fs::remove_all(elsewhere, ignored);
    }
}

// A writer killed between sealing its temporary file and moving it into place leaves it behind;
// the next write, and the next read when no writer holds the folder, sweep it. Names the store
// did not make stay.
TEST_F(KeychainItemsTest, SealedTemporariesOfAKilledWriterAreSweptByTheNextAccess) {
    items_->add("brassfield.test", "alice", bytesOf("value"));
    const fs::path folder = items_->itemPath("brassfield.test", "alice").parent_path();
    // Bob is never added, so the stale file belongs to an item that does not exist, and the sweep
    // cannot depend on finding its finished file.
    const std::string item = items_->itemPath("brassfield.test", "bob").filename().string();
    // The shape is a dot, the item's file name, 16 hex digits and .tmp. The foreign file shares
    // just the ending, which must not be enough to get it deleted.
    const fs::path stale = folder / ("." + item + ".0123456789abcdef.tmp");
    const fs::path foreign = folder / "notes.tmp";
    for (const auto& access : std::vector<std::pair<const char*, std::function<void()>>>{
             {"a read", [&] { (void)items_->data("brassfield.test", "alice"); }},
             {"a listing", [&] { (void)items_->allAttributes("brassfield.test"); }},
             {"a write", [&] { items_->update("brassfield.test", "alice", bytesOf("again")); }},
         }) {
        SCOPED_TRACE(access.first);
        // Planted again for each access, so that each one has to do its own sweep. The unnamed
        // stream closes at the end of the statement, before the access runs.
        std::ofstream(stale) << "sealed but never confirmed";
        std::ofstream(foreign) << "not the store's";
        access.second();
        EXPECT_FALSE(fs::exists(stale));
        EXPECT_TRUE(fs::exists(foreign));
    }
}

// Ties three things together for each kind: its numeric status, the sentence the error carries,
// and the sentence looked up from that status. A new kind needs a row here as well.
TEST(KeychainItemsStatus, EveryCaseHasItsCodeAndSentence) {
    const std::vector<std::pair<KeychainItemsError::Case, int>> table = {
        {KeychainItemsError::Case::duplicateItem, -25299}, {KeychainItemsError::Case::itemNotFound, -25300},
        {KeychainItemsError::Case::damagedItem, -26275},   {KeychainItemsError::Case::invalidInput, -50},
        {KeychainItemsError::Case::unavailable, -25291},   {KeychainItemsError::Case::io, -36},
        {KeychainItemsError::Case::notInstalled, -34018},  {KeychainItemsError::Case::foreignFolder, -25243},
        {KeychainItemsError::Case::diskFull, -34},
    };
    for (const auto& [c, status] : table) {
        KeychainItemsError error(c);
        EXPECT_EQ(error.status(), status);
        // The error's text and the lookup by status must agree, so a caller holding just the
        // number gets the same sentence.
        EXPECT_EQ(std::string(error.what()), *KeychainItems::statusMessage(status));
    }
    // A status the store does not use gives an empty result, not a general sentence.
    EXPECT_FALSE(KeychainItems::statusMessage(-1));
    EXPECT_EQ(*KeychainItems::statusMessage(-34018),
              "Vantle keeps secrets only when it is installed with its protected group; install it with `sudo make install`.");
}

}  // namespace
}  // namespace vantle
