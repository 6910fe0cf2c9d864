#pragma once

// `Vantle --private-classic-keychain-migration <transaction>`: the one-time move of the items an
// earlier build kept in the person's home (its item store, <data folder>/Keychain, before the
// protected store existed) into the protected store, through the custody broker. Any program of
// the person's can write that store, its key included, so only the drafts and the operator
// credentials a command may read move; the device identity, the human-access policy, the
// register's fingerprint salt and the credentials bound to a destination or an internal operation
// stay where they are, never read. The person's password dialog lists what moves, by service and
// account, and what stays; they prove who they are with their account password (PAM) before
// anything is written or removed; the items are read, proved, installed with the migration's own
// proof and read back, and each old copy is removed only once its item reads back equal from the
// new store.
// A run stopped at any point leaves every item in the old place, the new place or both; the next
// run finishes the move, and a run after a finished one finds nothing to move. Where the home held
// a device key and the protected state none, the lane makes this computer a fresh identity and
// says that it must be paired again.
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
    std::string account;  // when the row names its accounts; empty for a row of every account
};

// An item by its names (service and account), never its value.
struct ItemName {
    std::string service;
    std::string account;
    friend bool operator==(const ItemName&, const ItemName&) = default;
};

// <data folder>/Keychain of this user.
std::filesystem::path earlierStore();

// The items of the table's rows in the earlier store at `store` that move, without reading them:
// nothing when there is no store. Folders and files are opened without following a link.
std::vector<LocatedItem> locate(const std::filesystem::path& store);
// The items of the table's rows there that stay (the device identity, the human-access policy, the
// fingerprint salt, the credentials bound to a destination or an internal operation), unread.
std::vector<LocatedItem> locateLeftBehind(const std::filesystem::path& store);
// The names the located items will have in the protected store, in canonical order: read as read()
// reads them, each value dropped at once. Errors as read().
std::vector<ItemName> namesOf(const std::filesystem::path& store, const std::vector<LocatedItem>& located);

// What the password dialog says before the password: the heading and explanation, the warning
// that these items are not the person's where no earlier version ran, the items that move by
// name, and those found that stay, each name quoted (QuotedName); with `newDeviceIdentity`, that
// this computer gets a new device identity and must be paired again.
std::string dialogText(const std::vector<ItemName>& moving, const std::vector<LocatedItem>& leftBehind, bool newDeviceIdentity);
inline constexpr std::string_view notYoursWarning =
    "If no earlier version of Vantle ran on this account, these items are not yours: cancel.";
inline constexpr std::string_view passwordLabel = "Login password";
// The notice after a failure once the dialog was shown (the person's own cancel aside).
inline constexpr std::string_view stoppedHeading = "Migration stopped";
inline constexpr std::string_view stoppedText = "Existing custody was kept. You can close this window safely.";
inline constexpr std::string_view pairAgainSentence =
    "This computer's device identity is not moved from the home folder: Vantle makes a new one, and this computer must be paired again.";

// Reads and opens the located items with the store's key ("item.key", 32 bytes), each checked
// against its file's name and its row; canonical. invalidItem for anything that does not open or
// does not belong, keychainReadFailed for a store that cannot be read.
PrivateKeychainMigrationItems read(const std::filesystem::path& store, const std::vector<LocatedItem>& located);

// The move: reads the items, proves and installs them under a fresh one-time key, then removes each old copy whose item reads back equal
// from `custody`. Returns the number of items installed.
std::size_t migrate(const std::filesystem::path& store, const std::vector<LocatedItem>& located, KeychainCustodyValues& custody);

// The lane, given the arguments after the program path (the flag first).
int lane(const std::vector<std::string>& arguments);

}  // namespace PrivateClassicKeychainMigration

}  // namespace vantle
