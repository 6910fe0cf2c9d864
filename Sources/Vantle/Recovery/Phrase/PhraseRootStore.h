#pragma once

// The one place this computer keeps its Recovery Phrase roots: 32 bytes per phrase domain (the
// person's own, or one project's), at most one root a domain, created once and never deleted. A
// root is replaced only by replace(), which takes it only while the use record lists it as one
// nothing was made with (PhraseRootUseRecord.h). Each root is an item of one service in the user's protected item store, or
// a custody record behind the broker for the privately signed build; its root key id travels
// beside it as metadata, so the roots can be listed without reading a root's bytes.

#include "Vantle/Keychain/KeychainStore.h"
#include "Vantle/Recovery/Phrase/PhraseRootUseRecord.h"
#include "VantleCustodyClient/CustodyBrokerValueStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vantle {

class KeychainItems;

// One value-free line of the inventory: the domain and the root key id.
struct PhraseRootStatus {
    static constexpr std::string_view schema = "vantle.phrase-root-status.v1";

    std::string schemaVersion{schema};
    std::string domainKind;
    std::string domainIdentifier;
    std::string rootKeyId;

    static PhraseRootStatus of(const PhraseRootDomain& domain, std::string rootKeyId);
    static constexpr auto fields() {
        using DocumentFields::field;
        using S = PhraseRootStatus;
        return std::make_tuple(field("schemaVersion", &S::schemaVersion), field("domainKind", &S::domainKind),
                               field("domainIdentifier", &S::domainIdentifier), field("rootKeyId", &S::rootKeyId));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    friend bool operator==(const PhraseRootStatus&, const PhraseRootStatus&) = default;
};

// The receipt of a root just stored (`--phrase-create`, `--phrase-receive`): "created" or
// "received", and the root's value-free status.
struct PhraseCreationReceipt {
    std::string schemaVersion = "vantle.phrase-creation-receipt.v1";
    std::string status;
    PhraseRootStatus root;

    static constexpr auto fields() {
        using DocumentFields::field;
        using R = PhraseCreationReceipt;
        return std::make_tuple(field("schemaVersion", &R::schemaVersion), field("status", &R::status),
                               field("root", &R::root, DocumentFields::OneWayDocument<PhraseRootStatus>{}));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

enum class PhraseRootStoreErrorCase { keychain, invalidRoot, alreadyExists, notFound, unavailable, inUse };

class PhraseRootStoreError : public CaseDetailError<PhraseRootStoreErrorCase, std::int32_t> {
public:
    // The item store's sentence for the status, else "Phrase-root Keychain error <status>".
    static PhraseRootStoreError keychain(std::int32_t status);
    static PhraseRootStoreError invalidRoot();
    static PhraseRootStoreError alreadyExists();
    static PhraseRootStoreError notFound();
    static PhraseRootStoreError unavailable();
    // The held root was used (or changed) since it was judged replaceable: it stays.
    static PhraseRootStoreError inUse();
    std::int32_t status() const noexcept { return detail(); }
    bool operator==(const PhraseRootStoreError& other) const noexcept { return CaseError::equals(other); }

private:
    PhraseRootStoreError(Case c, std::int32_t status, const std::string& sentence);
};

// The direct item-store calls of the store, behind an interface so that a test can stand in for
// the item store with items it could never write (a wrong id, a missing attribute).
class PhraseRootKeychainAccessing {
public:
    struct MetadataRow {
        std::string account;
        std::string rootKeyId;
    };
    struct Listing {
        std::int32_t status = 0;
        std::optional<std::vector<MetadataRow>> rows;
    };
    struct Read {
        std::int32_t status = 0;
        std::optional<SecretBytes> data;
        std::optional<std::string> rootKeyId;
    };

    virtual ~PhraseRootKeychainAccessing() = default;
    // Adds a new item; never overwrites. Gives the item store's status.
    virtual std::int32_t add(const std::string& service, const std::string& account, ByteView data, const std::string& rootKeyId) = 0;
    // Every item of the service, with the account and the generic attribute as UTF-8 text; items
    // without either (or damaged ones, which name no account) are left out.
    virtual Listing listMetadata(const std::string& service) = 0;
    virtual Read read(const std::string& service, const std::string& account) = 0;
    // Replaces the data and the generic attribute of an existing item. Gives the item store's
    // status; a stand-in that cannot replace gives "not available".
    virtual std::int32_t replace(const std::string& service, const std::string& account, ByteView data, const std::string& rootKeyId);
};

// The user's protected item store (KeychainItems).
class SystemPhraseRootKeychain final : public PhraseRootKeychainAccessing {
public:
    explicit SystemPhraseRootKeychain(std::shared_ptr<KeychainItems> items = nullptr);
    std::int32_t add(const std::string& service, const std::string& account, ByteView data, const std::string& rootKeyId) override;
    Listing listMetadata(const std::string& service) override;
    Read read(const std::string& service, const std::string& account) override;
    std::int32_t replace(const std::string& service, const std::string& account, ByteView data, const std::string& rootKeyId) override;

private:
    KeychainItems& items();
    std::shared_ptr<KeychainItems> items_;
};

// What the protected-files operation holds the store by.
class PhraseRootLoading {
public:
    virtual ~PhraseRootLoading() = default;
    virtual SecretBytes load(const PhraseRootDomain& domain) = 0;
    // The root for a use that leaves something made with it (an archive sealed with it): the use
    // is recorded first. A stand-in records nothing.
    virtual SecretBytes loadForUse(const PhraseRootDomain& domain) { return load(domain); }
    // Whether nothing was made with the root of that id since it was stored here; false when
    // unknown. A stand-in knows nothing.
    virtual bool isUnused(const std::string& rootKeyId) {
        (void)rootKeyId;
        return false;
    }
};

// What the recovery views hold the store by.
class PhraseRootInventoryReading {
public:
    virtual ~PhraseRootInventoryReading() = default;
    virtual std::vector<PhraseRootStatus> statuses() = 0;
};

class PhraseRootStore final : public PhraseRootLoading, public PhraseRootInventoryReading {
public:
    static constexpr std::string_view service = "brassfield.vantle.phrase-roots.v1";
    static constexpr std::size_t rootBytes = 32;

    // Without a backend, the build's posture decides (the broker for the privately signed build);
    // without a keychain, the user's item store; without a custody client, the app's default one.
    explicit PhraseRootStore(std::optional<KeychainBackend> backend = std::nullopt,
                             std::shared_ptr<PhraseRootKeychainAccessing> keychain = nullptr,
                             std::shared_ptr<CustodyBrokerRequesting> custodyClient = nullptr,
                             PhraseRootUseRecord uses = PhraseRootUseRecord());

    // Stores a new root; alreadyExists when the domain has one (which stays), invalidRoot for a
    // root that is not 32 bytes (nothing written).
    PhraseRootStatus create(ByteView root, const PhraseRootDomain& domain);
    // The domain's 32 bytes, the caller's to wipe (SecretBytes does). notFound when there is none.
    SecretBytes load(const PhraseRootDomain& domain) override;
    // Records the use before it happens (the record's error when it cannot be), then reads the
    // root once more: one replaced meanwhile is not used (inUse).
    SecretBytes loadForUse(const PhraseRootDomain& domain) override;
    bool isUnused(const std::string& rootKeyId) override;
    // Replaces the domain's root, whose id must still be `heldRootKeyId` and listed as unused:
    // the listing is taken first, so a use that starts later finds the root changed and stops.
    // inUse when it is not listed (nothing changes), notFound without a root, invalidRoot for a
    // root that is not 32 bytes. The new root is not listed: it was recorded because it opens
    // something.
    PhraseRootStatus replace(ByteView root, const PhraseRootDomain& domain, const std::string& heldRootKeyId);
    // Every stored root by its stored id, personal first, then the projects by identifier.
    std::vector<PhraseRootStatus> statuses() override;

    KeychainBackend backend() const noexcept { return backend_; }

private:
    KeychainBackend backend_;
    std::shared_ptr<PhraseRootKeychainAccessing> keychain_;
    CustodyBrokerValueStore custody_;
    PhraseRootUseRecord uses_;
};

}  // namespace vantle
