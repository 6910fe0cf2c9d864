// The protected state on a full disk: a small tmpfs mounted as the state root and filled up. Both
// kinds of protected write (the item store and a protected folder's files) tell the person the
// disk is full, in one sentence, and keep what was stored before.

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "support/ProtectedStateFixture.h"
#include "support/SmallDisk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace vantle {
namespace {

using testing::SmallDisk;

TEST(FullDisk, AProtectedWriteOnAFullDiskSaysSoAndKeepsWhatWasStored) {
    if (::geteuid() != 0 || ::getegid() != 0) GTEST_SKIP() << "needs root to mount a small disk as the state root";
    // The order of these two objects matters: the disk is mounted over the root that state
    // provides, and as the later local it is destroyed first, while that root still exists.
    testing::ProtectedStateStandIn state;
    SmallDisk disk(state.root());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";

    // Everything below is stored after the mount and before the fill, so these values lie on the
    // small disk and give the failing writes something to damage.
    KeychainItems items;
    items.add("brassfield.full", "kept", bytesOf("stored before"));
    const ProtectedFolder folder = ProtectedFolder::open("Answered/v1");
    folder.writeAtomically("record", bytesOf("stored before"));
    disk.fill();

    // At 64 KiB the value dwarfs the 13 bytes stored before, so a replacement cannot fit into the
    // room of the old value.
    const std::string large(64 * 1024, 'v');
    struct Row {
        const char* name;
        std::function<void()> write;
    };
    // The first three rows write through the item store and the last through the protected folder.
    // New entries, replacements and a new service are separate rows because each changes the
    // stored state differently.
    const Row rows[] = {
        {"a new item", [&] { items.add("brassfield.full", "new", bytesOf(large)); }},
        {"an item's new value", [&] { items.update("brassfield.full", "kept", bytesOf(large)); }},
        {"a new service", [&] { items.add("brassfield.other", "new", bytesOf(large)); }},
        {"a protected file replaced", [&] { folder.writeAtomically("record", bytesOf(large)); }},
    };
    for (const Row& row : rows) {
        // Each kind of write has its own error type, so both are caught and held to the same
        // sentence. Handlers are tried in order, which is why the general one comes last.
        try {
            row.write();
            ADD_FAILURE() << row.name << ": written on a full disk";
        } catch (const KeychainItemsError& error) {
            EXPECT_EQ(error.kind(), KeychainItemsError::Case::diskFull) << row.name;
            EXPECT_EQ(error.status(), KeychainItems::statusDiskFull) << row.name;
            EXPECT_EQ(std::string(error.what()), ProtectedState::diskFullSentence) << row.name;
        } catch (const ProtectedFolderError& error) {
            EXPECT_EQ(error.kind(), ProtectedFolderError::Case::full) << row.name;
            // Asks the code's own test for a full disk and does not compare with one fixed error
            // number.
            EXPECT_TRUE(ProtectedState::isDiskFull(error.errorNumber())) << row.name;
            EXPECT_EQ(std::string(error.what()), ProtectedState::diskFullSentence) << row.name;
        } catch (const std::exception& error) {
            ADD_FAILURE() << row.name << ": " << error.what();
        }
    }

    // Read after all four failed writes: neither the refused update nor the refused replacement
    // may have touched the earlier value.
    const auto kept = items.data("brassfield.full", "kept");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->equals(bytesOf("stored before")));
    EXPECT_EQ(folder.readOwnPrivateIfExists("record", 1024), bytesOf("stored before"));
    // The status code alone must lead to the same sentence that the exceptions carried.
    EXPECT_EQ(KeychainItems::statusMessage(KeychainItems::statusDiskFull), std::string(ProtectedState::diskFullSentence));
}

}  // namespace
}  // namespace vantle
