#pragma once

// `Vantle --private-classic-keychain-migration <transaction>`: the one-time move of the items an
// earlier build kept in the person's home (its item store, <data folder>/Keychain, before the
// protected store existed) into the protected store, through the custody broker. The person
// proves who they are with their account password (PAM, through the app's password dialog)
// before anything is read; the items are read, proved, installed with the migration's own proof
// and read back, and each old copy is removed only once its item reads back equal from the new
// store. A run stopped at any point leaves every item in the old place, the new place or both;
// the next run finishes the move, and a run after a finished one finds nothing to move.
//
// Exit statuses: 0 moved (or nothing to move), 1 cancelled or failed after the dialog, 64 an
// invalid request, 78 refused before the dialog.

#include "Vantle/KeychainMigration/PrivateKeychainMigrationInventory.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class KeychainCustodyValues;

namespace PrivateClassicKeychainMigration {

inline constexpr std::string_view flag = "--private-classic-keychain-migration";
inline constexpr std::string_view schema = "vantle.private-classic-keychain-migration.v1";

// One item of the earlier store, found but not yet read: its service folder and file (the SHA-256
// hex of its account) and the row of the table that found it.
struct LocatedItem {
    std::string sourceService;
    std::string fileName;
    std::size_t selector = 0;
};

// <data folder>/Keychain of this user.
std::filesystem::path earlierStore();

// The items of the table's rows in the earlier store at `store`, without reading them: nothing
// when there is no store. Folders and files are opened without following a link.
std::vector<LocatedItem> locate(const std::filesystem::path& store);

// Reads and opens the located items with the store's key ("item.key", 32 bytes), each checked
// against its file's name and its row; canonical. invalidItem for anything that does not open or
// does not belong, keychainReadFailed for a store that cannot be read.
PrivateKeychainMigrationItems read(const std::filesystem::path& store, const std::vector<LocatedItem>& located);

// The move: reads the items (exactly one of them the device key, else invalidItem), proves and
// installs them under a fresh one-time key, then removes each old copy whose item reads back equal
// from `custody`. Returns the number of items installed.
std::size_t migrate(const std::filesystem::path& store, const std::vector<LocatedItem>& located, KeychainCustodyValues& custody);

// The lane, given the arguments after the program path (the flag first).
int lane(const std::vector<std::string>& arguments);

}  // namespace PrivateClassicKeychainMigration

}  // namespace vantle
