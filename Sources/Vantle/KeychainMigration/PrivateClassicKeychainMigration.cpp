#include "Vantle/KeychainMigration/PrivateClassicKeychainMigration.h"

#include "Vantle/CodeIdentity/PrivateCodeSigningPolicy.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "Vantle/Keychain/CustodyKeychainValues.h"
#include "Vantle/Keychain/DeviceIdentityStore.h"
#include "Vantle/Keychain/OlderVersionTrace.h"
#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleCustodyClient/CustodyGeneration.h"
#include "VantleCustodyClient/FrozenCustodyBrokerClient.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/BundleResources.h"
#include "VantlePlatform/Files/HomeFolder.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Text/QuotedName.h"
#include "VantlePlatform/TestHooks/PamError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vantle::PrivateClassicKeychainMigration {

namespace {

using Case = PrivateKeychainMigrationError::Case;
namespace Inventory = PrivateKeychainMigrationInventory;

// What the lane prints when the items are in the custody store.
struct Receipt {
    std::string schemaVersion;
    std::string status;
    std::string transactionId;
    std::int64_t itemCount = 0;

    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("schemaVersion", &Receipt::schemaVersion), field("status", &Receipt::status),
                               field("transactionId", &Receipt::transactionId), field("itemCount", &Receipt::itemCount));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
};

[[noreturn]] void refuse(Case c) { throw PrivateKeychainMigrationError(c); }

// The earlier store's files: "VKI1", the 12-byte nonce, the 16-byte tag and the AES-256-GCM
// ciphertext of (account length, account, generic flag, generic length, generic, value), sealed
// with "vantle.keychain-item.v1", the service and the file's name as additional data.
constexpr std::string_view fileMagic = "VKI1";
constexpr std::string_view additionalDataLabel = "vantle.keychain-item.v1";
constexpr std::string_view keyFileName = "item.key";
constexpr std::size_t headerBytes = 4 + AesGcm::nonceByteCount + AesGcm::tagByteCount;
constexpr std::size_t largestItemFile = headerBytes + 4 + 65536 + 1 + 4 + 65536 + Inventory::largestValueBytes;

constexpr const char* invalidRequestSentence = "The private custody migration request is invalid";
constexpr const char* prepareSentence = "Vantle could not safely prepare the custody migration";
constexpr const char* canceledSentence = "Private custody migration was canceled; existing custody was kept";
constexpr const char* incompleteSentence = "Private custody migration did not complete; existing custody was kept";
constexpr std::string_view heading = "Move Vantle custody";
// The explanation's second sentence says when the old copies go (decision STO-14).
constexpr std::string_view explanation =
    "Enter this once to move existing Vantle custody into its stable update store. Existing key store items stay in place as rollback "
    "copies until each one reads back from it.";
constexpr int largestPasswordAttempts = 3;

std::string digestName(std::string_view text) { return Hex::encode(Sha256::hash(viewOf(text))); }

// decision STO-13
// What a home store holds, any program of the person's could have written, key file and all. Of
// the table's rows only what such a program could as well have given the app by the person's own
// hand moves: the drafts and the operator credentials that a command may read. The device
// identity (the key that signs this computer's ceremonies), the human-access policy, the
// register's fingerprint salt and the credentials bound to a destination or to one internal
// operation stay where they are.
bool movesFromHome(const Inventory::Selector& row, std::string_view account) {
    if (row.destinationService == "brassfield.quillmark.drafts") return true;
    if (row.destinationService != OperatorCredentialCatalog::service) return false;
    for (const auto& credential : OperatorCredentialCatalog::all()) {
        if (credential.account != account) continue;
        const auto kind = credential.deliveryClass.kind;
        return kind != OperatorCredentialDeliveryClass::Case::destinationBound &&
               kind != OperatorCredentialDeliveryClass::Case::internalOperation;
    }
    return false;
}

bool isDigestName(std::string_view name) { return Hex::isLowerDigest(name); }

bool isTransactionId(std::string_view id) {
    return id.size() == 36 && id.starts_with("upd_") &&
           std::all_of(id.begin() + 4, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The service folder of the earlier store; removal takes only the item files it holds.
std::optional<HomeFolder> serviceFolder(const HomeFolder& store, std::string_view service) {
    auto folder = store.childIfExists(digestName(service));
    if (folder) folder->setOwnNames([](std::string_view name) { return isDigestName(name); });
    return folder;
}

Bytes additionalData(std::string_view service, std::string_view fileName) {
    Bytes out(additionalDataLabel.begin(), additionalDataLabel.end());
    out.push_back(0);
    out.insert(out.end(), service.begin(), service.end());
    out.push_back(0);
    out.insert(out.end(), fileName.begin(), fileName.end());
    return out;
}

std::size_t lengthAt(const std::uint8_t* at) {
    return (std::size_t(at[0]) << 24) | (std::size_t(at[1]) << 16) | (std::size_t(at[2]) << 8) | std::size_t(at[3]);
}

// The account and value of one item file; invalidItem for anything that does not open.
std::pair<std::string, SecretBytes> openItem(ByteView sealed, const AesGcmKey& key, std::string_view service, std::string_view fileName) {
    if (sealed.size() < headerBytes + 9 || !std::equal(fileMagic.begin(), fileMagic.end(), sealed.begin())) refuse(Case::invalidItem);
    SecretBytes plain(sealed.size() - headerBytes);
    if (!AesGcm::openInto(plain.data(), sealed.subspan(headerBytes), sealed.subspan(4 + AesGcm::nonceByteCount, AesGcm::tagByteCount), key,
                          sealed.subspan(4, AesGcm::nonceByteCount), additionalData(service, fileName)))
        refuse(Case::invalidItem);
    std::size_t at = 0;
    auto take = [&](std::size_t count) {
        if (count > plain.size() - at) refuse(Case::invalidItem);
        const std::uint8_t* start = plain.data() + at;
        at += count;
        return start;
    };
    const std::size_t accountSize = lengthAt(take(4));
    const std::uint8_t* account = take(accountSize);
    const std::uint8_t hasGeneric = *take(1);
    const std::size_t genericSize = lengthAt(take(4));
    (void)take(genericSize);
    if (hasGeneric > 1 || (hasGeneric == 0 && genericSize != 0)) refuse(Case::invalidItem);
    std::string accountText(reinterpret_cast<const char*>(account), accountSize);
    if (digestName(accountText) != fileName) refuse(Case::invalidItem);
    return {std::move(accountText), SecretBytes(ByteView(plain.data() + at, plain.size() - at))};
}

AesGcmKey storeKey(const HomeFolder& store) {
    std::optional<Bytes> bytes;
    try {
        bytes = store.readOwnPrivateIfExists(keyFileName, 64);
    } catch (const std::exception&) {
        refuse(Case::keychainReadFailed);
    }
    if (!bytes || bytes->size() != AesGcmKey::byteCount) refuse(Case::invalidItem);
    return AesGcmKey(SecretBytes::adopt(*bytes));
}

}  // namespace

std::filesystem::path earlierStore() { return UserFolders::vantleSupport() / "Keychain"; }

namespace {

// The items of the table's rows in the store, without reading them; `moving` picks those that move
// (true) or those that stay (false).
std::vector<LocatedItem> locateRows(const std::filesystem::path& storePath, bool moving) {
    std::vector<LocatedItem> located;
    try {
        const auto store = HomeFolder::openIfExists(storePath);
        if (!store) return located;
        const auto& rows = Inventory::selectors();
        for (std::size_t row = 0; row < rows.size(); ++row) {
            const auto folder = serviceFolder(*store, rows[row].sourceService);
            if (!folder) continue;
            std::vector<std::pair<std::string, std::string>> found;  // file name, account when the row names it
            if (rows[row].allowedAccounts) {
                for (const auto& account : *rows[row].allowedAccounts)
                    if (movesFromHome(rows[row], account) == moving && folder->has(digestName(account)))
                        found.emplace_back(digestName(account), account);
            } else if (movesFromHome(rows[row], {}) == moving) {
                for (const auto& name : folder->names())
                    if (isDigestName(name)) found.emplace_back(name, std::string());
            }
            std::sort(found.begin(), found.end());
            for (auto& [name, account] : found) {
                if (located.size() >= Inventory::largestItemCount) refuse(Case::invalidItem);
                located.push_back({rows[row].sourceService, std::move(name), row, std::move(account)});
            }
        }
    } catch (const PrivateKeychainMigrationError&) {
        throw;
    } catch (const std::exception&) {
        refuse(Case::keychainReadFailed);
    }
    return located;
}

}  // namespace

std::vector<LocatedItem> locate(const std::filesystem::path& storePath) { return locateRows(storePath, true); }

std::vector<LocatedItem> locateLeftBehind(const std::filesystem::path& storePath) { return locateRows(storePath, false); }

PrivateKeychainMigrationItems read(const std::filesystem::path& storePath, const std::vector<LocatedItem>& located) {
    if (located.empty() || located.size() > Inventory::largestItemCount) refuse(Case::invalidItem);
    PrivateKeychainMigrationItems items;
    try {
        const auto store = HomeFolder::openIfExists(storePath);
        if (!store) refuse(Case::keychainReadFailed);
        const AesGcmKey key = storeKey(*store);
        const auto& rows = Inventory::selectors();
        for (const auto& item : located) {
            if (item.selector >= rows.size() || rows[item.selector].sourceService != item.sourceService) refuse(Case::invalidItem);
            const auto& row = rows[item.selector];
            const auto folder = serviceFolder(*store, row.sourceService);
            if (!folder) refuse(Case::invalidItem);
            const auto sealed = folder->readIfExists(item.fileName, largestItemFile);
            if (!sealed) refuse(Case::invalidItem);
            auto [account, value] = openItem(*sealed, key, row.sourceService, item.fileName);
            if (row.allowedAccounts && !row.allowedAccounts->contains(account)) refuse(Case::invalidItem);
            if (!movesFromHome(row, account)) refuse(Case::invalidItem);
            items.push_back({row.destinationService, row.destinationAccountOf(account), std::move(value)});
        }
    } catch (const PrivateKeychainMigrationError&) {
        throw;
    } catch (const std::exception&) {
        refuse(Case::keychainReadFailed);
    }
    return Inventory::canonicalize(std::move(items));
}

std::vector<ItemName> namesOf(const std::filesystem::path& storePath, const std::vector<LocatedItem>& located) {
    std::vector<ItemName> names;
    for (const auto& item : read(storePath, located)) names.push_back({item.service, item.account});
    return names;
}

// decision STO-14: the names come from inside the home store, which any program of the person's
// could have written, so each is shown as one quoted name and the warning stands above them.
std::string dialogText(const std::vector<ItemName>& moving, const std::vector<LocatedItem>& leftBehind, bool newDeviceIdentity) {
    const auto line = [](std::string_view service, std::string_view account) {
        return "\n    " + QuotedName::quoted(service) + ", " + QuotedName::quoted(account);
    };
    std::string text(heading);
    text += "\n\n";
    text += explanation;
    text += "\n\n";
    text += notYoursWarning;
    text += "\n\nIt moves these items (service, account):";
    for (const auto& name : moving) text += line(name.service, name.account);
    if (!leftBehind.empty()) {
        text += "\n\nThese stay in the home folder and are not moved, since any program of yours could have written them:";
        for (const auto& item : leftBehind) text += line(item.sourceService, item.account);
    }
    if (newDeviceIdentity) text += "\n\n" + std::string(pairAgainSentence);
    return text;
}

std::size_t migrate(const std::filesystem::path& storePath, const std::vector<LocatedItem>& located, KeychainCustodyValues& custody) {
    const PrivateKeychainMigrationItems items = read(storePath, located);
    const SecretBytes key = SecureRandom::secretBytes(Inventory::challengeBytes);
    Inventory::installTransferred(items, Inventory::authentication(items, key), key, custody);
    // Only now, each old copy whose item reads back equal from the protected store goes: a run
    // stopped in between leaves it, and the next run finds the move to finish.
    try {
        const auto store = HomeFolder::openIfExists(storePath);
        if (!store) refuse(Case::keychainReadFailed);
        const auto& rows = Inventory::selectors();
        for (const auto& item : located) {
            const auto& row = rows[item.selector];
            const auto folder = serviceFolder(*store, row.sourceService);
            if (!folder) continue;
            const auto sealed = folder->readIfExists(item.fileName, largestItemFile);
            if (!sealed) continue;
            auto [account, value] = openItem(*sealed, storeKey(*store), row.sourceService, item.fileName);
            const auto moved = custody.read(row.destinationService, row.destinationAccountOf(account));
            if (!moved || !moved->equals(value)) refuse(Case::migrationMismatch);
            (void)folder->remove(item.fileName);
        }
    } catch (const PrivateKeychainMigrationError&) {
        throw;
    } catch (const std::exception&) {
        throw PrivateKeychainMigrationError(Case::keychainWriteFailed, -25291);
    }
    return items.size();
}

namespace {

// Every failure once the dialog was shown, but the person's own cancel: the notice that nothing
// was lost, then the lane's sentence.
int stopped() {
    LaneDeviceOwner::showNotice(std::string(stoppedHeading), std::string(stoppedText), "Close");
    return OperatorLaneOutput::fail(incompleteSentence, 1);
}

}  // namespace

int lane(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || arguments[0] != flag || !isTransactionId(arguments[1]))
        return OperatorLaneOutput::fail(invalidRequestSentence, 64);
    const std::string& transaction = arguments[1];
    std::shared_ptr<CustodyKeychainValues> custody;
    std::vector<LocatedItem> located, leftBehind;
    bool newDeviceIdentity = false;
    std::string reason;
    const std::filesystem::path store = earlierStore();
    try {
        // The installed app only, whose code passes its own policy.
        const std::filesystem::path installed = Locations::installedApp();
        if (std::filesystem::canonical(installed) != std::filesystem::canonical(Locations::mainBundlePath()))
            return OperatorLaneOutput::fail(prepareSentence, 78);
        const std::string resourceName =
            std::string(PrivateCodeSigningPolicy::resourceName) + "." + std::string(PrivateCodeSigningPolicy::resourceExtension);
        const auto bytes = BundleResources::read(resourceName);
        if (!bytes) return OperatorLaneOutput::fail(prepareSentence, 78);
        const auto policy = PrivateCodeSigningPolicy::decode(*bytes);
        PrivateCodeVerifier::verifyInstallableApp(installed.string(), policy, PrivateCodeVerifier::Clock::now());
        PrivateCodeVerifier::verifyRunningProcess(ProcessIdentity::currentProcess(),
                                                  BundleLayout::pathIn(installed.string(), BundleLayout::appExecutable), "main", policy,
                                                  PrivateCodeVerifier::Clock::now());
        custody = std::make_shared<CustodyKeychainValues>(
            std::make_shared<FrozenCustodyBrokerClient>(installed, CustodyGeneration::defaultPath(UserFolders::home())));
        // The broker answers before anything is asked of the person.
        (void)custody->exists(OperatorCredentialCatalog::service, "__migration_preflight__");
        // What the protected state showed before this version ran is on record before anything of
        // the move can reach it (decision STO-12).
        if (OlderVersionTrace::recordAtFirstStart() || !OlderVersionTrace::recorded()) return OperatorLaneOutput::fail(prepareSentence, 78);
        located = locate(store);
        leftBehind = locateLeftBehind(store);
        // decision STO-13: a device key in the home is never this computer's; where it is the only
        // one, this computer gets a fresh identity and must be paired again.
        const bool homeDeviceKey = std::any_of(leftBehind.begin(), leftBehind.end(), [](const LocatedItem& item) {
            return Inventory::selectors()[item.selector].destinationService == Inventory::deviceIdentityService;
        });
        newDeviceIdentity = homeDeviceKey && !DeviceIdentityStore(Locations::mainBundlePath()).exists();
        if (!located.empty()) {
            if (LaneDeviceOwner::unavailableReason()) return OperatorLaneOutput::fail(prepareSentence, 78);
            reason = dialogText(namesOf(store, located), leftBehind, newDeviceIdentity);
        }
    } catch (const std::exception&) {
        return OperatorLaneOutput::fail(prepareSentence, 78);
    }

    std::size_t moved = 0;
    if (!located.empty()) {
        // The person's account password, through PAM, before anything is written or removed; the
        // dialog lists what moves and what stays.
        const auto authenticator = LaneDeviceOwner::authenticator(std::string(passwordLabel));
        for (int attempt = 1;; ++attempt) {
            try {
                authenticator->evaluateDeviceOwner(reason);
                break;
            } catch (const PamError& refusal) {
                if (refusal.kind() == PamError::Case::userCancel) return OperatorLaneOutput::fail(canceledSentence, 1);
                if (attempt >= largestPasswordAttempts) return stopped();
            } catch (const std::exception&) {
                return stopped();
            }
        }
        try {
            moved = migrate(store, located, *custody);
        } catch (const std::exception&) {
            return stopped();
        }
    }
    if (newDeviceIdentity) {
        try {
            (void)DeviceIdentityStore(Locations::mainBundlePath()).loadOrCreate();
        } catch (const std::exception&) {
            // Made on the first use that needs it instead.
        }
        std::fputs((std::string(pairAgainSentence) + "\n").c_str(), stderr);
    }
    const Receipt receipt{std::string(schema), "migrated", transaction, static_cast<std::int64_t>(moved)};
    std::string document;
    try {
        document = BridgeJSON::encodeString(receipt.toJSON());
    } catch (const std::exception&) {
        return located.empty() ? OperatorLaneOutput::fail(incompleteSentence, 1) : stopped();
    }
    (void)OperatorLaneOutput::emitLine(document);
    return 0;
}

}  // namespace vantle::PrivateClassicKeychainMigration
