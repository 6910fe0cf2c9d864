/*
 * Keeps a 32-byte root for each phrase domain in the platform's key store, through a backend fixed
 * at construction: keychain items reached directly, or a custody broker. Either way the root's key
 * id is stored beside it, which lets `statuses` list roots without reading them. Failures of the
 * backend come out as `PhraseRootStoreError`. A use record runs alongside: `create` lists a new
 * root as unused, `loadForUse` takes it off before handing it out, and `replace` goes ahead only
 * while the old root is still listed. The order of those steps keeps a root in use from being
 * replaced.
 */
#include "Vantle/Recovery/Phrase/PhraseRootStore.h"

#include "Vantle/Keychain/AppKeychain.h"
#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/Text/PlatformWords.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <set>

namespace vantle {

namespace {

// The direct keychain interface reports results as numbers and not exceptions; this is the one
// that means success.
constexpr std::int32_t statusSuccess = 0;

// The text reaches receipts and is also the first sort key in `sortStatuses`, where "personal"
// comes before "project".
std::string domainKindText(const PhraseRootDomain& domain) {
    return domain.kind() == PhraseRootDomain::Kind::project ? "project" : "personal";
}

KeychainBackend postureBackend() { return KeychainStore::backendFor(DeviceIdentityStorage::current(Locations::mainBundlePath())); }

// A custody client made only when a broker operation first needs one, so the direct path never
// builds one.
class LazyCustodyClient final : public CustodyBrokerRequesting {
public:
    CustodyResponse perform(const CustodyRequest& request) override {
        // The first request creates the client and later ones reuse it.
        if (!client_) client_ = AppKeychain::custodyClient();
        return client_->perform(request);
    }

private:
    std::shared_ptr<CustodyBrokerRequesting> client_;
};

// Gives a listing the same order whatever order the backend returns: project `beta`, a personal
// root and project `alpha` come out as personal, `alpha`, `beta`.
void sortStatuses(std::vector<PhraseRootStatus>& statuses) {
    std::stable_sort(statuses.begin(), statuses.end(), [](const PhraseRootStatus& a, const PhraseRootStatus& b) {
        if (a.domainKind != b.domainKind) return a.domainKind < b.domainKind;
        return a.domainIdentifier < b.domainIdentifier;
    });
}

}  // namespace

PhraseRootStatus PhraseRootStatus::of(const PhraseRootDomain& domain, std::string rootKeyId) {
    PhraseRootStatus status;
    status.domainKind = domainKindText(domain);
    status.domainIdentifier = domain.identifier();
    status.rootKeyId = std::move(rootKeyId);
    return status;
}

PhraseRootStoreError::PhraseRootStoreError(Case c, std::int32_t status, const std::string& sentence)
    : CaseDetailError(c, sentence, status) {}

PhraseRootStoreError PhraseRootStoreError::keychain(std::int32_t status) {
    std::optional<std::string> message = KeychainError::storeMessage(status);
    // Falls back to the bare number when the key store has no message, so status 7 would read
    // "Phrase-root key store error 7".
    return PhraseRootStoreError(Case::keychain, status, message ? *message : "Phrase-root key store error " + std::to_string(status));
}
PhraseRootStoreError PhraseRootStoreError::invalidRoot() {
    return PhraseRootStoreError(Case::invalidRoot, 0, "A phrase root must contain exactly 32 bytes");
}
PhraseRootStoreError PhraseRootStoreError::alreadyExists() {
    return PhraseRootStoreError(Case::alreadyExists, 0,
                                "That Recovery Phrase already has a root on " + std::string(PlatformWords::thisComputer) +
                                    "; it was not overwritten");
}
PhraseRootStoreError PhraseRootStoreError::notFound() {
    return PhraseRootStoreError(Case::notFound, 0,
                                "No root exists for that Recovery Phrase on " + std::string(PlatformWords::thisComputer));
}
// Also thrown when the stored root turns out to be a different one than the caller judged or first
// read, not only when the use record blocks a replacement.
PhraseRootStoreError PhraseRootStoreError::inUse() {
    return PhraseRootStoreError(Case::inUse, 0,
                                "The Recovery Phrase on " + std::string(PlatformWords::thisComputer) +
                                    " protects something here now, so it was not replaced");
}
PhraseRootStoreError PhraseRootStoreError::unavailable() {
    return PhraseRootStoreError(Case::unavailable, 0, "The phrase-root key store boundary is unavailable");
}

// The default for keychains that do not override it. It reports a failure, so
// `PhraseRootStore::replace` throws and does not take an unsupported operation for a finished one.
std::int32_t PhraseRootKeychainAccessing::replace(const std::string&, const std::string&, ByteView, const std::string&) {
    return KeychainItems::statusNotAvailable;
}

SystemPhraseRootKeychain::SystemPhraseRootKeychain(std::shared_ptr<KeychainItems> items) : items_(std::move(items)) {}

// A null `items_` is valid after construction; the default is made on first use.
KeychainItems& SystemPhraseRootKeychain::items() {
    if (!items_) items_ = std::make_shared<KeychainItems>();
    return *items_;
}

std::int32_t SystemPhraseRootKeychain::add(const std::string& service, const std::string& account, ByteView data,
                                           const std::string& rootKeyId) {
    try {
        // The key id goes into the item's generic attribute, where `listMetadata` can read it
        // without touching the secret.
        items().add(service, account, data, Bytes(rootKeyId.begin(), rootKeyId.end()));
        return statusSuccess;
    } catch (const KeychainItemsError& error) {
        return error.status();
    }
}

std::int32_t SystemPhraseRootKeychain::replace(const std::string& service, const std::string& account, ByteView data,
                                               const std::string& rootKeyId) {
    try {
        // Data and key id change in the same call because `load` refuses a root whose stored id
        // does not match it.
        items().update(service, account, data, Bytes(rootKeyId.begin(), rootKeyId.end()));
        return statusSuccess;
    } catch (const KeychainItemsError& error) {
        return error.status();
    }
}

PhraseRootKeychainAccessing::Listing SystemPhraseRootKeychain::listMetadata(const std::string& service) {
    Listing listing;
    // Filled with an empty list at the start, because `statuses` treats a success without rows as
    // an error.
    listing.rows.emplace();
    try {
        const KeychainItemListing all = items().allAttributes(service);
        for (const KeychainItemAttributes& item : all.items) {
            if (!item.generic) continue;
            const std::string text(item.generic->begin(), item.generic->end());
            if (!Unicode::isValidUTF8(text)) continue;
            listing.rows->push_back({item.account, text});
        }
        // "Not found" means that the service has neither intact nor damaged items. The test looks
        // at the items and not at the rows, so items passed over above for lacking a readable id
        // still count as present.
        listing.status = all.items.empty() && all.damaged.empty() ? KeychainItems::statusItemNotFound : statusSuccess;
    } catch (const KeychainItemsError& error) {
        listing.status = error.status();
    }
    return listing;
}

PhraseRootKeychainAccessing::Read SystemPhraseRootKeychain::read(const std::string& service, const std::string& account) {
    Read result;
    try {
        std::optional<KeychainItemAttributes> attributes = items().attributes(service, account);
        if (!attributes) {
            result.status = KeychainItems::statusItemNotFound;
            return result;
        }
        // The secret is read in a second step after the attributes. An item that disappears in
        // between is reported as not found, the same as one that was never there.
        result.data = items().data(service, account);
        if (!result.data) {
            result.status = KeychainItems::statusItemNotFound;
            return result;
        }
        // A missing or unreadable id does not change the status; `rootKeyId` just stays empty, and
        // `load` then rejects the root as invalid.
        if (attributes->generic) {
            std::string text(attributes->generic->begin(), attributes->generic->end());
            if (Unicode::isValidUTF8(text)) result.rootKeyId = std::move(text);
        }
        result.status = statusSuccess;
    } catch (const KeychainItemsError& error) {
        result.status = error.status();
        // A failed read carries no secret bytes along with its error status.
        result.data.reset();
    }
    return result;
}

// Each null or empty argument is replaced by the default for this computer, so `PhraseRootStore()`
// works without further setup.
PhraseRootStore::PhraseRootStore(std::optional<KeychainBackend> backend, std::shared_ptr<PhraseRootKeychainAccessing> keychain,
                                 std::shared_ptr<CustodyBrokerRequesting> custodyClient, PhraseRootUseRecord uses)
    : backend_(backend ? *backend : postureBackend()),
      keychain_(keychain ? std::move(keychain) : std::make_shared<SystemPhraseRootKeychain>()),
      custody_(custodyClient ? std::move(custodyClient) : std::make_shared<LazyCustodyClient>()), uses_(std::move(uses)) {}

// Only adds, never overwrites. The direct path learns of an existing root from the duplicate
// status, the broker path from a `false` result; both become `alreadyExists`.
PhraseRootStatus PhraseRootStore::create(ByteView root, const PhraseRootDomain& domain) {
    if (root.size() != rootBytes) throw PhraseRootStoreError::invalidRoot();
    const std::string rootKeyId = PhraseFolderCrypto::rootKeyId(root);
    const std::string account = domain.storageAccount();
    if (backend_ == KeychainBackend::dataProtection) {
        const std::int32_t status = keychain_->add(std::string(service), account, root, rootKeyId);
        if (status == KeychainItems::statusDuplicateItem) throw PhraseRootStoreError::alreadyExists();
        if (status != statusSuccess) throw PhraseRootStoreError::keychain(status);
    } else {
        bool created = false;
        try {
            created = custody_.create(root, std::string(service), account, Bytes(rootKeyId.begin(), rootKeyId.end()));
        } catch (...) {
            throw PhraseRootStoreError::unavailable();
        }
        if (!created) throw PhraseRootStoreError::alreadyExists();
    }
    // A root that cannot be listed counts as used: it can never be replaced, which is safe.
    try {
        // Comes after the root is stored. Listed earlier, a second `create` of the same root would
        // put its id back on the unused list although it may have been used, and only then fail as
        // a duplicate.
        uses_.addUnused(rootKeyId);
    } catch (...) {
    }
    return PhraseRootStatus::of(domain, rootKeyId);
}

// Returns the root only after its use is recorded and a second read shows that it is still the
// stored one. If a replacement lands between the first read and the record, the second read finds
// another key id and this throws `inUse`; if the record comes first, `replace` finds the root no
// longer unused and stops.
SecretBytes PhraseRootStore::loadForUse(const PhraseRootDomain& domain) {
    SecretBytes root = load(domain);
    const std::string rootKeyId = PhraseFolderCrypto::rootKeyId(root.exposedView());
    // An exception here is deliberately not caught: a use that could not be recorded must not
    // yield a root.
    uses_.markUsed(rootKeyId);
    SecretBytes again = load(domain);
    if (PhraseFolderCrypto::rootKeyId(again.exposedView()) != rootKeyId) throw PhraseRootStoreError::inUse();
    return again;
}

// A use record that cannot be read gives the cautious answer, "used", which blocks a replacement.
bool PhraseRootStore::isUnused(const std::string& rootKeyId) {
    try {
        return uses_.isUnused(rootKeyId);
    } catch (...) {
        return false;
    }
}

// `heldRootKeyId` names the root the caller found replaceable. A different root in the store by
// now was never judged, so nothing is written.
PhraseRootStatus PhraseRootStore::replace(ByteView root, const PhraseRootDomain& domain, const std::string& heldRootKeyId) {
    if (root.size() != rootBytes) throw PhraseRootStoreError::invalidRoot();
    {
        SecretBytes held = load(domain);
        if (PhraseFolderCrypto::rootKeyId(held.exposedView()) != heldRootKeyId) throw PhraseRootStoreError::inUse();
    }
    // Taken off the list before the root changes: from here a use of the old root either was
    // recorded already (and the listing is gone, so this stops) or finds the new root.
    if (!isUnused(heldRootKeyId)) throw PhraseRootStoreError::inUse();
    // The old root counts as used from here on, even if the write below fails and it stays in
    // place.
    uses_.markUsed(heldRootKeyId);
    const std::string rootKeyId = PhraseFolderCrypto::rootKeyId(root);
    const std::string account = domain.storageAccount();
    if (backend_ == KeychainBackend::dataProtection) {
        const std::int32_t status = keychain_->replace(std::string(service), account, root, rootKeyId);
        // Replacing needs an existing root. Where `create` fails on a duplicate, this fails on a
        // missing item and does not add one.
        if (status == KeychainItems::statusItemNotFound) throw PhraseRootStoreError::notFound();
        if (status != statusSuccess) throw PhraseRootStoreError::keychain(status);
    } else {
        bool replaced = false;
        try {
            replaced = custody_.replace(root, std::string(service), account, Bytes(rootKeyId.begin(), rootKeyId.end()));
        } catch (...) {
            throw PhraseRootStoreError::unavailable();
        }
        if (!replaced) throw PhraseRootStoreError::notFound();
    }
    // The new root is not put on the unused list here, unlike in `create`, so this call does not
    // make it replaceable in its turn.
    return PhraseRootStatus::of(domain, rootKeyId);
}

SecretBytes PhraseRootStore::load(const PhraseRootDomain& domain) {
    const std::string account = domain.storageAccount();
    if (backend_ == KeychainBackend::dataProtection) {
        PhraseRootKeychainAccessing::Read read = keychain_->read(std::string(service), account);
        if (read.status == KeychainItems::statusItemNotFound) throw PhraseRootStoreError::notFound();
        if (read.status != statusSuccess) throw PhraseRootStoreError::keychain(read.status);
        // The stored id must be present, well formed and equal to the id computed from the bytes,
        // so a root paired with another root's id is refused. The presence tests come first
        // because the later ones dereference both values.
        if (!read.data || read.data->size() != rootBytes || !read.rootKeyId || !RecoveryVaultProfile::validateDigest(*read.rootKeyId) ||
            PhraseFolderCrypto::rootKeyId(read.data->exposedView()) != *read.rootKeyId)
            throw PhraseRootStoreError::invalidRoot();
        return std::move(*read.data);
    }
    std::optional<SecretBytes> value;
    try {
        value = custody_.read(std::string(service), account);
    } catch (const PhraseRootStoreError&) {
        throw;
    } catch (...) {
        throw PhraseRootStoreError::unavailable();
    }
    if (!value) throw PhraseRootStoreError::notFound();
    if (value->size() != rootBytes) throw PhraseRootStoreError::invalidRoot();
    return std::move(*value);
}

std::vector<PhraseRootStatus> PhraseRootStore::statuses() {
    std::vector<PhraseRootStatus> statuses;
    if (backend_ == KeychainBackend::dataProtection) {
        PhraseRootKeychainAccessing::Listing listing = keychain_->listMetadata(std::string(service));
        // A key store with no roots is a normal state and gives an empty list.
        if (listing.status == KeychainItems::statusItemNotFound) return statuses;
        if (listing.status != statusSuccess) throw PhraseRootStoreError::keychain(listing.status);
        // Covers other implementations of the keychain interface that report success but leave the
        // rows unset.
        if (!listing.rows) throw PhraseRootStoreError::keychain(statusSuccess);
        // An account must occur once. A repeated account or a malformed key id fails the whole
        // listing, so callers never get a partial one that looks complete.
        std::set<std::string> accounts;
        for (const auto& row : *listing.rows)
            if (!accounts.insert(row.account).second) throw PhraseRootStoreError::invalidRoot();
        for (const auto& row : *listing.rows)
            if (!RecoveryVaultProfile::validateDigest(row.rootKeyId)) throw PhraseRootStoreError::invalidRoot();
        for (const auto& row : *listing.rows)
            statuses.push_back(PhraseRootStatus::of(PhraseRootDomain::decode(row.account), row.rootKeyId));
    } else {
        std::vector<CustodyRecordDescriptor> records;
        try {
            records = custody_.list(std::string(service));
        } catch (...) {
            throw PhraseRootStoreError::unavailable();
        }
        std::set<std::string> accounts;
        for (const auto& record : records)
            if (!accounts.insert(record.record().account()).second) throw PhraseRootStoreError::invalidRoot();
        for (const auto& record : records) {
            // The metadata is the key id that `create` passed as bytes. A record without it fails
            // the listing, because the status could not name its root.
            if (!record.metadata()) throw PhraseRootStoreError::invalidRoot();
            const std::string text(record.metadata()->begin(), record.metadata()->end());
            if (!Unicode::isValidUTF8(text) || !RecoveryVaultProfile::validateDigest(text)) throw PhraseRootStoreError::invalidRoot();
            statuses.push_back(PhraseRootStatus::of(PhraseRootDomain::decode(record.record().account()), text));
        }
    }
    sortStatuses(statuses);
    return statuses;
}

}  // namespace vantle
