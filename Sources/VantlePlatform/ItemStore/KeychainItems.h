#pragma once

// The user's generic-password items: what the Keychain keeps on macOS, kept here in private
// files. One 0700 folder per service, one 0600 file per account, both named by the SHA-256 (hex)
// of their text so that no service or account can steer a path. Each file is AES-256-GCM sealed
// under a per-user 32-byte key file; the service and the file's own name are the additional data,
// so a file copied to another account or service fails authentication. Account, generic
// attribute and data travel inside the sealed part.
//
// The store lives in the user's protected state folder (ProtectedState.h), which only processes
// holding the protected group can reach: the installed app, tool and broker, never the person's
// other programs. A process without the group gets the notInstalled refusal from every
// operation; the store is never kept anywhere else. Every operation raises the group for its
// own thread alone (ProtectedGroup::Scope) and reaches every folder, item, lock and temporary
// file by descriptor from the state root, never following a symbolic link; folders must be the
// user's, of the protected group, mode 0700. Writers sweep the sealed temporary files that a
// writer killed mid-write left in a service folder, under that folder's lock.

#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class KeychainItemsErrorCase {
    duplicateItem,  // add of an item that exists (-25299)
    itemNotFound,   // update of an item that does not exist (-25300)
    damagedItem,    // a file that does not authenticate or does not decode (-26275)
    invalidInput,   // a service, account, generic attribute or value over its limit (-50)
    unavailable,    // the key file is missing while items remain, damaged or not private, or the
                    // store's folders cannot be used (-25291)
    io,             // the file system failed (-36)
    notInstalled,   // this process does not hold the protected group or the protected state
                    // root is missing or unsound (-34018, a missing entitlement on macOS)
    foreignFolder,  // the user's folder in the root, or a service folder in it, is not one the
                    // store made: wrong owner, group or mode, or a link (-25243)
    diskFull,       // a write found no space or no quota left under the state root (-34)
};

// A failure of the item store. status() is the Keychain result code that the same failure has
// on the macOS Keychain, so callers that report codes keep their meaning.
class KeychainItemsError : public CaseError<KeychainItemsErrorCase> {
public:
    explicit KeychainItemsError(Case c);
    int status() const noexcept;
};

struct KeychainItemAttributes {
    std::string service;
    std::string account;
    std::optional<Bytes> generic;
};

// The items of one service. A damaged item cannot say which account it holds, so it is named by
// its file (the SHA-256 hex of the account); reading it by account reports damagedItem.
struct KeychainItemListing {
    std::vector<KeychainItemAttributes> items;  // sorted by account bytes
    std::vector<std::string> damaged;           // sorted file names
};

class KeychainItems {
public:
    static constexpr int statusSuccess = 0;
    static constexpr int statusDuplicateItem = -25299;
    static constexpr int statusItemNotFound = -25300;
    static constexpr int statusDecode = -26275;
    static constexpr int statusParameter = -50;
    static constexpr int statusNotAvailable = -25291;
    static constexpr int statusIO = -36;
    static constexpr int statusMissingEntitlement = -34018;
    static constexpr int statusNoAccessForItem = -25243;
    static constexpr int statusDiskFull = -34;

    static constexpr std::size_t maximumNameBytes = 65536;     // service and account
    static constexpr std::size_t maximumGenericBytes = 65536;  // the generic attribute
    static constexpr std::size_t maximumDataBytes = 8 * 1024 * 1024;

    // The user's store, Locations::protectedStateFolder(getuid()). Nothing is checked or made
    // until the first operation.
    KeychainItems();

    KeychainItems(const KeychainItems&) = delete;
    KeychainItems& operator=(const KeychainItems&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }

    // Adds a new item; never overwrites. duplicateItem when the account already has one.
    void add(std::string_view service, std::string_view account, ByteView data, const std::optional<Bytes>& generic = std::nullopt);
    // Replaces the data of an existing item, and its generic attribute when one is given
    // (nothing keeps the stored one). itemNotFound when there is none.
    void update(std::string_view service, std::string_view account, ByteView data, const std::optional<Bytes>& generic = std::nullopt);
    // Removes the item; false when there was none.
    bool remove(std::string_view service, std::string_view account);

    bool exists(std::string_view service, std::string_view account) const;
    std::optional<SecretBytes> data(std::string_view service, std::string_view account) const;
    std::optional<KeychainItemAttributes> attributes(std::string_view service, std::string_view account) const;
    // Every item of the service. A damaged item is listed among `damaged` and does not fail the
    // listing; a failure of the key or of the file system does.
    KeychainItemListing allAttributes(std::string_view service) const;

    // Where the item of an account lives (it may not exist).
    std::filesystem::path itemPath(std::string_view service, std::string_view account) const;
    std::filesystem::path keyPath() const;

    // The sentence of a Keychain result code this store produces, or nothing for other codes.
    static std::optional<std::string> statusMessage(int status);

    // One operation's hold on the store (defined with the store's code).
    struct Access;

private:
    const AesGcmKey& key(const Access& access, bool create) const;
    void checkInput(std::string_view service, std::string_view account, ByteView data, const std::optional<Bytes>& generic) const;

    std::filesystem::path root_;
    mutable std::mutex keyLock_;
    mutable std::optional<AesGcmKey> key_;
};

}  // namespace vantle
