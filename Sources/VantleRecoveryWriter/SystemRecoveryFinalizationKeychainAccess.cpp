/*
 * Finds the stored items that carry a transaction's tag and deletes them one at a time. The search
 * lists the two restore services, keeps the items whose generic attribute equals the tag and packs
 * each one's service, account and tag into a byte reference. Deletion unpacks such a reference and
 * compares the stored tag again before it removes anything. Store failures leave here as journal
 * errors.
 */
#include "VantleRecoveryWriter/SystemRecoveryFinalizationKeychainAccess.h"

#include "VantleRecoveryWriter/RecoveryKeychainTransacting.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vantle {
namespace {

constexpr std::string_view referenceLabel = "vt-recovery-item-reference.v1";
// Both the search and the decoder insist on this length, so a tag the search accepts also passes
// the decoder's length check.
constexpr std::size_t tagBytes = 32;

constexpr std::array<std::string_view, 2> restoreServices = {RecoveryKeychainTransacting::operatorCredentialService,
                                                             RecoveryKeychainTransacting::deviceIdentityService};

}  // namespace

SystemRecoveryFinalizationKeychainAccess::SystemRecoveryFinalizationKeychainAccess(std::shared_ptr<KeychainItems> items)
    : items_(std::move(items)) {}

// Creates the default store on first use when the constructor was given none; later calls return
// the same one.
KeychainItems& SystemRecoveryFinalizationKeychainAccess::items() {
    if (!items_) items_ = std::make_shared<KeychainItems>();
    return *items_;
}

// label, 0, service, 0, account, 0, tag: services and accounts of the store hold no NUL.
Bytes SystemRecoveryFinalizationKeychainAccess::encodeReference(const Reference& reference) {
    // With a 10-byte service and a 4-byte account the zeros fall at 29, 40 and 45, and the tag
    // fills bytes 46 to 77, 78 bytes in all.
    Bytes out = bytesOf(referenceLabel);
    out.push_back(0);
    out.insert(out.end(), reference.service.begin(), reference.service.end());
    out.push_back(0);
    out.insert(out.end(), reference.account.begin(), reference.account.end());
    out.push_back(0);
    out.insert(out.end(), reference.tag.begin(), reference.tag.end());
    return out;
}

std::optional<SystemRecoveryFinalizationKeychainAccess::Reference>
SystemRecoveryFinalizationKeychainAccess::decodeReference(ByteView bytes) {
    std::array<std::size_t, 3> zeros{};
    std::size_t found = 0;
    // Stops at the third zero, because the tag is raw bytes and may hold zeros of its own that are
    // not separators.
    for (std::size_t i = 0; i < bytes.size() && found < zeros.size(); ++i) {
        if (bytes[i] == 0) zeros[found++] = i;
    }
    if (found != zeros.size()) return std::nullopt;
    if (stringOf(bytes.subspan(0, zeros[0])) != referenceLabel) return std::nullopt;
    Reference reference;
    reference.service = stringOf(bytes.subspan(zeros[0] + 1, zeros[1] - zeros[0] - 1));
    reference.account = stringOf(bytes.subspan(zeros[1] + 1, zeros[2] - zeros[1] - 1));
    const ByteView tag = bytes.subspan(zeros[2] + 1);
    reference.tag.assign(tag.begin(), tag.end());
    // The tag is whatever follows the third zero, so this length check also refuses a cut-off
    // reference or one with extra bytes at the end.
    if (reference.service.empty() || reference.account.empty() || reference.tag.size() != tagBytes) return std::nullopt;
    // Keeps a reference from leading to the deletion of an item in any other service.
    if (std::find(restoreServices.begin(), restoreServices.end(), reference.service) == restoreServices.end()) return std::nullopt;
    return reference;
}

std::vector<RecoveryFinalizationKeychainItem> SystemRecoveryFinalizationKeychainAccess::recoveryItems(ByteView transactionTag) {
    using JournalCase = RecoveryFinalizationJournalError::Case;
    if (transactionTag.size() != tagBytes) throw RecoveryFinalizationJournalError(JournalCase::inconsistentKeychain);
    const Bytes tag(transactionTag.begin(), transactionTag.end());
    std::vector<RecoveryFinalizationKeychainItem> found;
    // A transaction writes only these two services, so the search looks nowhere else.
    for (const std::string_view service : restoreServices) {
        KeychainItemListing listing;
        try {
            listing = items().allAttributes(service);
        } catch (const KeychainItemsError&) {
            throw RecoveryFinalizationJournalError(JournalCase::unavailable);
        }
        for (const KeychainItemAttributes& item : listing.items) {
            if (!item.generic || *item.generic != tag) continue;
            // Fails the whole search instead of skipping the item: decodeReference refuses an
            // empty service or account, so its reference could never be used for deletion.
            if (item.service.empty() || item.account.empty()) throw RecoveryFinalizationJournalError(JournalCase::inconsistentKeychain);
            RecoveryFinalizationKeychainItem entry;
            entry.target = RecoveryFinalizationTarget{item.service, item.account};
            entry.persistentReference = encodeReference(Reference{item.service, item.account, tag});
            found.push_back(std::move(entry));
        }
    }
    return found;
}

void SystemRecoveryFinalizationKeychainAccess::deleteRecoveryItem(ByteView persistentReference) {
    using JournalCase = RecoveryFinalizationJournalError::Case;
    const std::optional<Reference> reference = decodeReference(persistentReference);
    if (!reference) throw RecoveryFinalizationJournalError(JournalCase::rollbackFailed);
    try {
        const std::optional<KeychainItemAttributes> stored = items().attributes(reference->service, reference->account);
        // Returning quietly lets a rollback be repeated after some of its items are already gone.
        if (!stored || !stored->generic || *stored->generic != reference->tag) return;
        items().remove(reference->service, reference->account);
    } catch (const KeychainItemsError&) {
        throw RecoveryFinalizationJournalError(JournalCase::rollbackFailed);
    }
}

}  // namespace vantle
