/*
 * Keeps a random 32-byte key as one keychain item: load() reads it, freshKey() makes one, and
 * loadOrCreate() joins the two and settles a race through the store's duplicate error.
 */
#include "Vantle/Recovery/RecoveryIsolationKeychain.h"

#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantleRecoveryChannel/RecoveryIsolationLeaseError.h"

#include <algorithm>

namespace vantle::RecoveryIsolationKeychain {

std::optional<SecretBytes> load() noexcept {
    try {
        std::optional<SecretBytes> key = KeychainItems().data(service, account);
        if (!key || key->size() != 32) return std::nullopt;
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

SecretBytes freshKey() {
    SecretBytes fresh;
    try {
        fresh = SecureRandom::secretBytes(32);
    } catch (const std::exception&) {
        throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::unavailable);
    }
    const ByteView view = fresh.exposedView();
    // all_of is also true for an empty range, so an empty result is refused along with an all-zero
    // one.
    if (std::all_of(view.begin(), view.end(), [](std::uint8_t b) { return b == 0; }))
        throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::unavailable);
    return fresh;
}

SecretBytes loadOrCreate() {
    if (std::optional<SecretBytes> key = load()) return std::move(*key);
    SecretBytes fresh = freshKey();
    const ByteView view = fresh.exposedView();
    try {
        KeychainItems().add(service, account, view);
        return fresh;
    } catch (const KeychainItemsError& error) {
        // A duplicate means that an item is there although the first load() gave nothing. It is
        // not overwritten: the second load() returns its key if it now reads as 32 bytes, and
        // otherwise the call ends in unavailable.
        if (error.kind() != KeychainItemsError::Case::duplicateItem)
            throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::unavailable);
    }
    if (std::optional<SecretBytes> key = load()) return std::move(*key);
    throw RecoveryIsolationLeaseError(RecoveryIsolationLeaseError::Case::unavailable);
}

}  // namespace vantle::RecoveryIsolationKeychain
