#pragma once

// The stored items a move from an earlier build carries along, as one canonical list of
// (service, account, value): which items those are (a fixed table of services and accounts),
// reading the device-only key file, and the wire between a staged copy and its parent: a plain
// length-prefixed encoding, sealed (ChaCha20-Poly1305) under a one-time 32-byte key the
// receiving side chose, and a keyed proof (HMAC-SHA256 under the same key) over the items. The
// receiving side installs the items into the protected store only when the proof matches, and
// proves them again as read back. Every function throws PrivateKeychainMigrationError.

#include "Vantle/CodeIdentity/PrivateKeychainMigrationSource.h"
#include "Vantle/KeychainMigration/PrivateKeychainMigrationError.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class KeychainCustodyValues;

struct PrivateKeychainMigrationItem {
    std::string service;
    std::string account;
    SecretBytes value;

    PrivateKeychainMigrationItem clone() const { return {service, account, value.clone()}; }
    friend bool operator==(const PrivateKeychainMigrationItem& a, const PrivateKeychainMigrationItem& b) noexcept {
        return a.service == b.service && a.account == b.account && a.value.equals(b.value);
    }
};
using PrivateKeychainMigrationItems = std::vector<PrivateKeychainMigrationItem>;

namespace PrivateKeychainMigrationInventory {

inline constexpr std::size_t largestItemCount = 4096;
inline constexpr std::size_t largestNameBytes = 4096;
inline constexpr std::size_t largestValueBytes = std::size_t{4} << 20;
inline constexpr std::size_t largestPlainWire = std::size_t{32} << 20;
inline constexpr std::size_t largestSealedWire = largestPlainWire + 128;
inline constexpr std::size_t challengeBytes = 32;

// The items in canonical order (service, then account, as unsigned byte strings), checked
// against the limits (invalidItem) and for a repeated (service, account) (duplicateItem).
PrivateKeychainMigrationItems canonicalize(PrivateKeychainMigrationItems items);

// One row of the table: the items of a service (only these accounts, or every one) and where
// they go. Rows, in order: the drafts (every account), the operator credentials (the catalog's
// accounts), the human-access policy ("policy-v1"), the register's fingerprint salt, the device
// key of the earlier product name and the current one (both to
// "brassfield.vantle.local-device-identity"/"v1").
struct Selector {
    std::string sourceService;
    std::optional<std::set<std::string>> allowedAccounts;
    std::string destinationService;
    std::optional<std::string> fixedDestinationAccount;
    std::string destinationAccountOf(const std::string& account) const;
};
const std::vector<Selector>& selectors();

inline constexpr std::string_view deviceIdentityService = "brassfield.vantle.local-device-identity";

// Whether some row of the table moves items to this service and account.
bool isControlledDestination(std::string_view service, std::string_view account);

// The device-only key file: nothing when it does not exist; else exactly 32 bytes of a regular
// 0600 file with one link, owned by this user, in a folder of this user's with no group or other
// bits, read by descriptor (invalidItem otherwise).
std::optional<SecretBytes> readTenantDeviceFile(const std::filesystem::path& file);
// The inventory of the device-file source: the key as ("brassfield.vantle.local-device-identity",
// "v1"), or no item.
PrivateKeychainMigrationItems readTenantDeviceItems(const std::filesystem::path& file);

// "VTM1", the count, and each item's service, account and value, each with a 4-byte big-endian
// length. Encoding canonicalizes and refuses an item outside the table (invalidItem); decoding
// refuses a wire that is not exactly that of a canonical list (protocolFailure for its framing
// and order, invalidItem for a field out of bounds or an item outside the table).
Bytes encodeWire(const PrivateKeychainMigrationItems& items);
PrivateKeychainMigrationItems decodeWire(ByteView wire);

// The sealed wire: nonce, ciphertext and tag under the 32-byte challenge (invalidChallenge for
// another length). Opening fails with protocolFailure for a changed, truncated or re-keyed box.
Bytes sealWire(const PrivateKeychainMigrationItems& items, const SecretBytes& key);
PrivateKeychainMigrationItems openWire(ByteView sealed, const SecretBytes& key);

// The proof of the canonical items under the challenge, as 64 lower-case hexadecimal digits.
std::string authentication(const PrivateKeychainMigrationItems& items, const SecretBytes& key);

// Installs the items into the store when their proof equals `expectedProof` exactly; writes
// nothing otherwise (migrationMismatch). An item already there with the same value is accepted;
// one with another value is migrationMismatch. Every item is read back and proved again. A store
// failure is keychainWriteFailed (-25291). Nothing is ever replaced or removed, so a run cut
// short can be run again.
void installTransferred(const PrivateKeychainMigrationItems& items, std::string_view expectedProof, const SecretBytes& key,
                        KeychainCustodyValues& store);

}  // namespace PrivateKeychainMigrationInventory

}  // namespace vantle
