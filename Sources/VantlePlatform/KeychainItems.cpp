/*
 * Keeps secrets as one AES-GCM file per item under the user's protected folder, each at root /
 * digest of service / digest of account, so no name appears in a path. Writers check sizes,
 * confirm the root, take the service folder's lock and only then seal and write; readers confirm
 * the root and folder but take no lock. All items share one key file, made before the first item
 * is sealed and then kept in memory behind a mutex. Failures of the lower layers are turned into
 * KeychainItemsError, whose case gives both a numeric status and a sentence.
 */
#include "VantlePlatform/KeychainItems.h"

#include "VantlePlatform/AesGcm.h"
#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/FileLock.h"
#include "VantlePlatform/PrivateFiles.h"
#include "VantlePlatform/ProtectedState.h"
#include "VantlePlatform/SecureRandom.h"
#include "VantlePlatform/Sha256.h"
#include "VantlePlatform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vantle {

namespace {

constexpr std::string_view fileMagic = "VKI1";
constexpr std::string_view additionalDataLabel = "vantle.keychain-item.v1";
constexpr std::string_view keyFileName = "item.key";
constexpr std::string_view lockFileName = ".lock";
// An item file is the magic, the nonce, the tag, then the ciphertext. The 4 here and in the
// offsets of sealItem and openItem is the length of fileMagic, so a longer magic needs all of them
// changed.
constexpr std::size_t headerBytes = 4 + AesGcm::nonceByteCount + AesGcm::tagByteCount;
// The terms follow the sealed layout: account length, account, generic flag, generic length,
// generic, data. A field added to sealItem must be added here too, or the largest items could be
// written but not read back.
constexpr std::size_t maximumPlaintextBytes =
    4 + KeychainItems::maximumNameBytes + 1 + 4 + KeychainItems::maximumGenericBytes + KeychainItems::maximumDataBytes;
constexpr std::size_t maximumFileBytes = headerBytes + maximumPlaintextBytes;

std::string digestName(std::string_view text) { return hexLower(Sha256::hash(viewOf(text))); }

// Accepts exactly what digestName produces: 32 hash bytes as 64 lower-case hex digits. This is how
// scans tell items and service folders from the key file and the lock file; "item.key", for one,
// fails on length.
bool isDigestName(const std::string& name) {
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Ties a sealed file to its place: label, zero byte, service, zero byte, file name. Service "mail"
// gives 23 + 1 + 4 + 1 + 64 = 93 bytes. A file copied to another service folder or renamed no
// longer authenticates. The name's fixed 64 characters keep the split unambiguous even if the
// service holds zero bytes. None of this is stored in the file, so changing the label or the order
// makes existing items unopenable.
Bytes additionalData(std::string_view service, std::string_view fileName) {
    Bytes out(additionalDataLabel.size() + 1 + service.size() + 1 + fileName.size(), 0);
    std::uint8_t* cursor = out.data();
    std::memcpy(cursor, additionalDataLabel.data(), additionalDataLabel.size());
    // The extra 1 steps over a byte left zero by the fill above; that byte is the separator.
    cursor += additionalDataLabel.size() + 1;
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!service.empty()) std::memcpy(cursor, service.data(), service.size());
    cursor += service.size() + 1;
    std::memcpy(cursor, fileName.data(), fileName.size());
    return out;
}

// Big-endian, so 300 is stored as 00 00 01 2C. Only the low 32 bits are kept, so a size must be
// below 2^32 to read back unchanged.
void putLength(std::uint8_t* out, std::size_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::size_t getLength(const std::uint8_t* in) {
    // Each byte is widened before the shift; as a plain int, a first byte of 128 or more would be
    // shifted into the sign bit.
    return (std::size_t(in[0]) << 24) | (std::size_t(in[1]) << 16) | (std::size_t(in[2]) << 8) | std::size_t(in[3]);
}

// Serialises writers of one service folder across threads and processes: an open-file-description
// lock is owned by the open file, so two threads of one process exclude each other as well.
FileLock serviceWriteLock(const std::filesystem::path& folder) {
    try {
        // The lock file lies inside the service folder, so the folder must exist before this call.
        // Writers of different services do not wait for each other. The caller must hold the
        // result in a named variable for as long as it writes.
        return FileLock::acquire(folder / lockFileName, FileLock::Kind::openFileDescription);
    } catch (const FileLockError&) {
        throw KeychainItemsError(KeychainItemsError::Case::io);
    }
}

// Runs a file-system step and reports its failures in the store's own terms.
template <class Body>
auto translatingFailures(Body&& body) -> decltype(body()) {
    try {
        // Exception types not listed below, such as std::bad_alloc, pass through unchanged.
        return body();
    } catch (const KeychainItemsError&) {
        // An error already in the store's terms keeps its case, so a duplicateItem or damagedItem
        // thrown inside the body reaches the caller as it is.
        throw;
    } catch (const ProtectedStateError&) {
        throw KeychainItemsError(KeychainItemsError::Case::notInstalled);
    } catch (const PrivateFileError&) {
        throw KeychainItemsError(KeychainItemsError::Case::unavailable);
    } catch (const SystemError&) {
        throw KeychainItemsError(KeychainItemsError::Case::io);
    } catch (const std::filesystem::filesystem_error&) {
        throw KeychainItemsError(KeychainItemsError::Case::io);
    }
}

}  // namespace

namespace {
int statusFor(KeychainItemsError::Case c) noexcept {
    using Case = KeychainItemsError::Case;
    switch (c) {
    case Case::duplicateItem: return KeychainItems::statusDuplicateItem;
    case Case::itemNotFound: return KeychainItems::statusItemNotFound;
    case Case::damagedItem: return KeychainItems::statusDecode;
    case Case::invalidInput: return KeychainItems::statusParameter;
    case Case::unavailable: return KeychainItems::statusNotAvailable;
    case Case::io: return KeychainItems::statusIO;
    case Case::notInstalled: return KeychainItems::statusMissingEntitlement;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return KeychainItems::statusIO;
}
}  // namespace

// The message is dereferenced without a test, so every status that statusFor can return must have
// a sentence in statusMessage; a new case needs an entry in both.
KeychainItemsError::KeychainItemsError(Case c) : Error(*KeychainItems::statusMessage(statusFor(c))), kind_(c) {}

int KeychainItemsError::status() const noexcept { return statusFor(kind_); }

std::optional<std::string> KeychainItems::statusMessage(int status) {
    switch (status) {
    case statusDuplicateItem: return "The Keychain item already exists";
    case statusItemNotFound: return "The Keychain item could not be found";
    case statusDecode: return "The Keychain item is damaged or failed authentication";
    case statusParameter: return "A Keychain item name or value is too large";
    case statusNotAvailable: return "The Keychain is not available";
    case statusIO: return "The Keychain files could not be read or written";
    case statusMissingEntitlement: return std::string(ProtectedState::notInstalledSentence);
    default: return std::nullopt;
    }
}

// One decrypted item. The account is read from the sealed content because the file name gives only
// its digest, which is what lets a listing show accounts.
struct KeychainItems::Opened {
    std::string account;
    std::optional<Bytes> generic;
    SecretBytes data;
};

// Only works out the path; nothing is opened or checked until an operation calls requireFolder.
KeychainItems::KeychainItems() : root_(Locations::protectedStateFolder(::getuid())) {}

// Confirms once per object that the folder ProtectedState gives is the one computed at
// construction. Only success is remembered, so after a failure the next operation checks again.
// The mutex is held throughout, so concurrent first callers wait for one check.
void KeychainItems::requireFolder() const {
    std::lock_guard guard(folderLock_);
    if (folderChecked_) return;
    if (ProtectedState::userFolder() != root_) throw KeychainItemsError(KeychainItemsError::Case::unavailable);
    folderChecked_ = true;
}

// Judges by name alone and opens nothing, so a damaged item still counts and still keeps key()
// from making a new key. An empty service folder does not count.
bool KeychainItems::holdsAnyItem() const {
    for (const auto& service : std::filesystem::directory_iterator(root_)) {
        // symlink_status does not follow links, so a link to a directory is skipped rather than
        // searched.
        if (!isDigestName(service.path().filename().string()) || !std::filesystem::is_directory(service.symlink_status())) continue;
        for (const auto& item : std::filesystem::directory_iterator(service.path())) {
            if (isDigestName(item.path().filename().string())) return true;
        }
    }
    return false;
}

std::filesystem::path KeychainItems::serviceFolder(std::string_view service) const { return root_ / digestName(service); }

std::filesystem::path KeychainItems::itemPath(std::string_view service, std::string_view account) const {
    return serviceFolder(service) / digestName(account);
}

std::filesystem::path KeychainItems::keyPath() const { return root_ / keyFileName; }

// Loads the key on first use and returns the kept copy afterwards. With create false a missing key
// is reported as unavailable, so reading never makes one. The mutex covers the whole load, so
// threads of one process cannot each make a key through the same object.
const AesGcmKey& KeychainItems::key(bool create) const {
    std::lock_guard guard(keyLock_);
    if (key_) return *key_;
    translatingFailures([&] {
        // A key file that another user owns or that others may read is not this store's key.
        auto stored = PrivateFiles::readOwnPrivateIfExists(keyPath(), AesGcm::keyByteCount + 1);
        if (!stored && create) {
            // A new key only for an empty store: items sealed under a lost key stay as they are,
            // to be reported, and are never orphaned by a key that cannot open them. The key is
            // made once; a second process that races here loses the rename and reads the
            // winner's key instead of sealing items under a key nobody keeps.
            if (!holdsAnyItem()) {
                Bytes fresh = SecureRandom::bytes(AesGcm::keyByteCount);
                try {
                    PrivateFiles::writeNew(keyPath(), fresh);
                } catch (const SystemError& error) {
                    wipeBytes(fresh);
                    // EEXIST means another process made the key first. That is not a failure: the
                    // read below picks up the key that won.
                    if (error.errorNumber() != EEXIST) throw;
                }
                wipeBytes(fresh);
            }
            // Every writer makes the key before its first item, so items seen here with no key
            // after this read mean the key is gone.
            stored = PrivateFiles::readOwnPrivateIfExists(keyPath(), AesGcm::keyByteCount + 1);
        }
        // The reads allow one byte more than a key needs, so a file that is one byte too long
        // fails this exact comparison instead of passing as a key cut to size.
        if (!stored || stored->size() != AesGcm::keyByteCount) {
            if (stored) wipeBytes(*stored);
            throw KeychainItemsError(KeychainItemsError::Case::unavailable);
        }
        // Filled only after the size check, so a failed load leaves key_ empty and the next call
        // tries again.
        key_.emplace(SecretBytes::adopt(*stored));
    });
    return *key_;
}

// Sizes exactly at a maximum are accepted. add and update call this before touching any folder, so
// refused input leaves nothing behind.
void KeychainItems::checkInput(std::string_view service, std::string_view account, ByteView data, const std::optional<Bytes>& generic) const {
    if (service.size() > maximumNameBytes || account.size() > maximumNameBytes || data.size() > maximumDataBytes ||
        (generic && generic->size() > maximumGenericBytes)) {
        throw KeychainItemsError(KeychainItemsError::Case::invalidInput);
    }
}

// Builds the complete file in memory. Account "bob", no generic and 5 data bytes make a plaintext
// of 4 + 3 + 1 + 4 + 0 + 5 = 17 bytes. Data needs no length of its own because it is whatever
// remains at the end.
Bytes KeychainItems::sealItem(std::string_view service, std::string_view account, const std::optional<Bytes>& generic, ByteView data) const {
    const std::size_t genericSize = generic ? generic->size() : 0;
    SecretBytes plaintext(4 + account.size() + 1 + 4 + genericSize + data.size());
    std::uint8_t* cursor = plaintext.data();
    putLength(cursor, account.size());
    cursor += 4;
    std::memcpy(cursor, account.data(), account.size());
    cursor += account.size();
    *cursor++ = generic ? 1 : 0;
    putLength(cursor, genericSize);
    cursor += 4;
    if (genericSize > 0) std::memcpy(cursor, generic->data(), genericSize);
    cursor += genericSize;
    if (!data.empty()) std::memcpy(cursor, data.data(), data.size());

    Bytes file(headerBytes + plaintext.size());
    std::memcpy(file.data(), fileMagic.data(), fileMagic.size());
    const Bytes aad = additionalData(service, digestName(account));
    // The ciphertext goes straight to its place after the header; the nonce and tag are known only
    // once sealing is done, so they are copied in afterwards. key(true) makes this the one path
    // that may create the key.
    const AesGcm::NonceAndTag sealed = AesGcm::sealInto(file.data() + headerBytes, plaintext.exposedView(), key(true), aad);
    std::memcpy(file.data() + 4, sealed.nonce.data(), sealed.nonce.size());
    std::memcpy(file.data() + 4 + AesGcm::nonceByteCount, sealed.tag.data(), sealed.tag.size());
    return file;
}

// Returns nothing only when the file does not exist; any content that cannot be accepted throws
// damagedItem. It takes the path rather than the account, so allAttributes can open items it knows
// only by digest.
std::optional<KeychainItems::Opened> KeychainItems::openItem(std::string_view service, const std::filesystem::path& file) const {
    std::optional<Bytes> sealed;
    try {
        sealed = PrivateFiles::readIfExists(file, maximumFileBytes);
    } catch (const PrivateFileError&) {
        // A link, a folder or an oversized file where an item belongs is not an item of ours.
        throw KeychainItemsError(KeychainItemsError::Case::damagedItem);
    } catch (const SystemError&) {
        throw KeychainItemsError(KeychainItemsError::Case::io);
    }
    if (!sealed) return std::nullopt;
    // The smallest valid plaintext is 9 bytes: two lengths and the flag, with account, generic and
    // data empty. The size is tested first, so the magic comparison cannot read past a short file
    // and the subtraction of headerBytes below cannot wrap.
    if (sealed->size() < headerBytes + 4 + 1 + 4 || !std::equal(fileMagic.begin(), fileMagic.end(), sealed->begin())) {
        throw KeychainItemsError(KeychainItemsError::Case::damagedItem);
    }
    const std::string fileName = file.filename().string();
    const ByteView nonce(sealed->data() + 4, AesGcm::nonceByteCount);
    const ByteView tag(sealed->data() + 4 + AesGcm::nonceByteCount, AesGcm::tagByteCount);
    const ByteView ciphertext(sealed->data() + headerBytes, sealed->size() - headerBytes);
    SecretBytes plaintext(ciphertext.size());
    // A missing key throws unavailable from key(false) before anything is decrypted, so a lost key
    // is not reported as a damaged item.
    if (!AesGcm::openInto(plaintext.data(), ciphertext, tag, key(false), nonce, additionalData(service, fileName))) {
        throw KeychainItemsError(KeychainItemsError::Case::damagedItem);
    }

    const std::uint8_t* cursor = plaintext.data();
    std::size_t left = plaintext.size();
    // Compares the count with what is left before moving, so a length field larger than the rest
    // is refused rather than read past: with 10 bytes left, take(11) throws.
    auto take = [&](std::size_t count) {
        if (count > left) throw KeychainItemsError(KeychainItemsError::Case::damagedItem);
        const std::uint8_t* at = cursor;
        cursor += count;
        left -= count;
        return at;
    };
    Opened opened;
    const std::size_t accountSize = getLength(take(4));
    const std::uint8_t* accountBytes = take(accountSize);
    opened.account.assign(reinterpret_cast<const char*>(accountBytes), accountSize);
    const std::uint8_t hasGeneric = *take(1);
    const std::size_t genericSize = getLength(take(4));
    const std::uint8_t* genericBytes = take(genericSize);
    // Accepts only the two forms sealItem writes: flag 0 with no generic bytes, or flag 1 with any
    // length.
    if (hasGeneric > 1 || (hasGeneric == 0 && genericSize != 0)) throw KeychainItemsError(KeychainItemsError::Case::damagedItem);
    if (hasGeneric == 1) opened.generic = Bytes(genericBytes, genericBytes + genericSize);
    opened.data = SecretBytes(cursor, left);
    // The sealed account must be the one the file is named after.
    if (digestName(opened.account) != fileName) throw KeychainItemsError(KeychainItemsError::Case::damagedItem);
    return opened;
}

// Duplicates are found by the write itself failing with EEXIST, not by looking first. Everything
// is sealed before the write, so a key failure leaves no item file.
void KeychainItems::add(std::string_view service, std::string_view account, ByteView data, const std::optional<Bytes>& generic) {
    checkInput(service, account, data, generic);
    translatingFailures([&] {
        requireFolder();
        const auto folder = serviceFolder(service);
        PrivateFiles::ensureDirectory(folder);
        const FileLock lock = serviceWriteLock(folder);
        const Bytes sealed = sealItem(service, account, generic, data);
        try {
            PrivateFiles::writeNew(folder / digestName(account), sealed);
        } catch (const SystemError& error) {
            if (error.errorNumber() == EEXIST) throw KeychainItemsError(KeychainItemsError::Case::duplicateItem);
            throw;
        }
    });
}

// Replaces the data of an item that must already exist. It has to open the old item first, so a
// damaged one cannot be updated, though remove still works on it.
void KeychainItems::update(std::string_view service, std::string_view account, ByteView data, const std::optional<Bytes>& generic) {
    checkInput(service, account, data, generic);
    translatingFailures([&] {
        requireFolder();
        const auto folder = serviceFolder(service);
        std::error_code error;
        // Tested before ensureDirectory, which would otherwise make a folder for a service that
        // has no items. A link counts as existing here and goes on to the directory check.
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
            throw KeychainItemsError(KeychainItemsError::Case::itemNotFound);
        }
        PrivateFiles::ensureDirectory(folder);
        const FileLock lock = serviceWriteLock(folder);
        const auto file = folder / digestName(account);
        // Read under the lock, so no other writer can change the generic between this read and the
        // write that carries it over.
        auto existing = openItem(service, file);
        if (!existing) throw KeychainItemsError(KeychainItemsError::Case::itemNotFound);
        // No generic means keep the stored one; to empty it, a caller passes an empty Bytes, which
        // is stored as present with length 0.
        const Bytes sealed = sealItem(service, account, generic ? generic : existing->generic, data);
        PrivateFiles::writeAtomically(file, sealed);
    });
}

// Never opens the item, so a damaged one, or one whose key is gone, can still be removed. The
// service folder and its lock file stay: if the lock file were deleted, a waiting writer and a new
// one could hold locks on two different files.
bool KeychainItems::remove(std::string_view service, std::string_view account) {
    return translatingFailures([&] {
        requireFolder();
        const auto folder = serviceFolder(service);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return false;
        PrivateFiles::requirePrivateDirectory(folder);
        const FileLock lock = serviceWriteLock(folder);
        return PrivateFiles::remove(folder / digestName(account));
    });
}

// Opens and authenticates the item, so a damaged one throws instead of answering true or false.
bool KeychainItems::exists(std::string_view service, std::string_view account) const {
    return attributes(service, account).has_value();
}

std::optional<SecretBytes> KeychainItems::data(std::string_view service, std::string_view account) const {
    // add refuses names this long, so the answer is "not there" rather than an error.
    if (service.size() > maximumNameBytes || account.size() > maximumNameBytes) return std::nullopt;
    auto opened = translatingFailures([&] {
        requireFolder();
        const auto folder = serviceFolder(service);
        std::error_code error;
        // The type is spelled out so that both returns of the lambda agree with openItem's result;
        // std::nullopt would not compile here.
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return std::optional<Opened>();
        PrivateFiles::requirePrivateDirectory(folder);
        return openItem(service, folder / digestName(account));
    });
    if (!opened) return std::nullopt;
    return std::move(opened->data);
}

// Decrypts the whole item, data included, because the attributes lie under the same seal; the data
// is dropped with `opened`.
std::optional<KeychainItemAttributes> KeychainItems::attributes(std::string_view service, std::string_view account) const {
    if (service.size() > maximumNameBytes || account.size() > maximumNameBytes) return std::nullopt;
    auto opened = translatingFailures([&] {
        requireFolder();
        const auto folder = serviceFolder(service);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return std::optional<Opened>();
        PrivateFiles::requirePrivateDirectory(folder);
        return openItem(service, folder / digestName(account));
    });
    if (!opened) return std::nullopt;
    return KeychainItemAttributes{std::string(service), std::move(opened->account), std::move(opened->generic)};
}

// Takes no lock, so the listing is not a snapshot: writers may add or remove items while it runs.
KeychainItemListing KeychainItems::allAttributes(std::string_view service) const {
    if (service.size() > maximumNameBytes) return {};
    return translatingFailures([&] {
        requireFolder();
        KeychainItemListing listing;
        const auto folder = serviceFolder(service);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return listing;
        PrivateFiles::requirePrivateDirectory(folder);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (isDigestName(name)) names.push_back(std::move(name));
        }
        // Directory order is unspecified; sorting by digest gives the damaged names a stable
        // order. The readable items are sorted again by account below.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::optional<Opened> opened;
            try {
                opened = openItem(service, folder / name);
            } catch (const KeychainItemsError& failure) {
                // One damaged item is that item's news, not every other item's.
                if (failure.kind() != KeychainItemsError::Case::damagedItem) throw;
                // Only the digest can be reported, because the account is inside the content that
                // failed to open.
                listing.damaged.push_back(name);
                continue;
            }
            // An item removed between the scan and the read is simply gone.
            if (!opened) continue;
            listing.items.push_back({std::string(service), std::move(opened->account), std::move(opened->generic)});
        }
        std::sort(listing.items.begin(), listing.items.end(), [](const auto& a, const auto& b) { return a.account < b.account; });
        return listing;
    });
}

}  // namespace vantle
