#include "VantlePlatform/ItemStore/KeychainItems.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vantle {

namespace {

using ItemCase = KeychainItemsError::Case;

constexpr std::string_view fileMagic = "VKI1";
constexpr std::string_view additionalDataLabel = "vantle.keychain-item.v1";
constexpr std::string_view keyFileName = "item.key";
constexpr std::string_view lockFileName = ".lock";
constexpr std::string_view temporarySuffix = ".tmp";
constexpr std::size_t temporaryRandomBytes = 8;
constexpr std::size_t headerBytes = 4 + AesGcm::nonceByteCount + AesGcm::tagByteCount;
constexpr std::size_t maximumPlaintextBytes =
    4 + KeychainItems::maximumNameBytes + 1 + 4 + KeychainItems::maximumGenericBytes + KeychainItems::maximumDataBytes;
constexpr std::size_t maximumItemFileBytes = headerBytes + maximumPlaintextBytes;

[[noreturn]] void fail(ItemCase c) { throw KeychainItemsError(c); }
// A failed file-system call, by its errno: a full disk or quota is told apart, since the person
// can free space; anything else is the store's io failure.
[[noreturn]] void failIO(int errorNumber) { fail(ProtectedState::isDiskFull(errorNumber) ? ItemCase::diskFull : ItemCase::io); }

std::string digestName(std::string_view text) { return Hex::encode(Sha256::hash(viewOf(text))); }

bool isDigestName(std::string_view name) { return Hex::isLowerDigest(name); }

// ".<item name>.<16 hex>.tmp": the sealed temporary of one write, and only that.
bool isTemporaryName(std::string_view name) {
    if (name.size() != 1 + 64 + 1 + 2 * temporaryRandomBytes + temporarySuffix.size() || name.front() != '.') return false;
    if (!name.ends_with(temporarySuffix) || name[65] != '.') return false;
    return isDigestName(name.substr(1, 64)) && Hex::isLowerText(name.substr(66, 2 * temporaryRandomBytes));
}

std::string temporaryNameFor(std::string_view name) {
    return "." + std::string(name) + "." + Hex::encode(SecureRandom::bytes(temporaryRandomBytes)) + std::string(temporarySuffix);
}

Bytes additionalData(std::string_view service, std::string_view fileName) {
    Bytes out(additionalDataLabel.size() + 1 + service.size() + 1 + fileName.size(), 0);
    std::uint8_t* cursor = out.data();
    std::memcpy(cursor, additionalDataLabel.data(), additionalDataLabel.size());
    cursor += additionalDataLabel.size() + 1;
    if (!service.empty()) std::memcpy(cursor, service.data(), service.size());
    cursor += service.size() + 1;
    std::memcpy(cursor, fileName.data(), fileName.size());
    return out;
}

void putLength(std::uint8_t* out, std::size_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::size_t getLength(const std::uint8_t* in) {
    return (std::size_t(in[0]) << 24) | (std::size_t(in[1]) << 16) | (std::size_t(in[2]) << 8) | std::size_t(in[3]);
}

// The names in a store folder, read from the folder's own descriptor: nothing else reads its
// entries, so the listing needs no second descriptor of its own.
std::vector<std::string> namesIn(int folder) {
    auto names = FolderEntries::namesFromStart(folder);
    if (!names) fail(ItemCase::io);
    return std::move(*names);
}

// A folder of the store below `parent`, without following a link: the user's, of the protected
// group, mode 0700, or refused. Nothing when absent.
std::optional<FileDescriptor> openStoreFolder(int parent, const std::string& name, gid_t group) {
    FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP || errno == ENOTDIR) fail(ItemCase::foreignFolder);
        fail(ItemCase::io);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) fail(ItemCase::io);
    if (!S_ISDIR(info.st_mode) || info.st_uid != realUserId() || info.st_gid != group ||
        (info.st_mode & 07777) != PrivateFiles::directoryMode)
        fail(ItemCase::foreignFolder);
    return folder;
}

FileDescriptor makeStoreFolder(int parent, const std::string& name, gid_t group) {
    const bool made = ::mkdirat(parent, name.c_str(), PrivateFiles::directoryMode) == 0;
    if (!made && errno != EEXIST) failIO(errno);
    if (made) {
        // Only a folder made here may have its mode set: the umask may have narrowed it.
        FileDescriptor fresh(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fresh.isOpen()) (void)::fchmod(fresh.get(), PrivateFiles::directoryMode);
    }
    auto folder = openStoreFolder(parent, name, group);
    if (!folder) fail(ItemCase::io);
    return std::move(*folder);
}

// A file of the store, read whole: a regular file of this user no larger than the limit. A link
// or anything else in its place is `notAFile`. Nothing when absent.
std::optional<Bytes> readStoreFile(int folder, const std::string& name, std::size_t maximumBytes, bool requirePrivate, ItemCase notAFile) {
    // O_NONBLOCK so that a FIFO in the file's place cannot hold the reader.
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.isOpen()) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO) fail(notAFile);
        fail(ItemCase::io);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail(ItemCase::io);
    if (!S_ISREG(info.st_mode) || info.st_uid != realUserId() || static_cast<std::uint64_t>(info.st_size) > maximumBytes) fail(notAFile);
    if (requirePrivate && (info.st_mode & 0077) != 0) fail(notAFile);
    Bytes bytes(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            wipeBytes(bytes);
            fail(notAFile);  // grew past its size while read
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            wipeBytes(bytes);
            fail(ItemCase::io);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

// Writes `bytes` to a new sealed temporary in `folder` and moves it to `name`: never over an
// existing file when `replace` is false (EEXIST then reaches the caller as a SystemError).
void writeStoreFile(int folder, const std::string& name, ByteView bytes, bool replace) {
    const std::string temporary = temporaryNameFor(name);
    FileDescriptor file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PrivateFiles::fileMode));
    if (!file.isOpen()) failIO(errno);
    // Removes the temporary, keeping the errno of the call that failed.
    auto discard = [&] {
        const int failure = errno;
        (void)::unlinkat(folder, temporary.c_str(), 0);
        errno = failure;
    };
    if (::fchmod(file.get(), PrivateFiles::fileMode) != 0) {
        discard();
        failIO(errno);
    }
    if (const int failure = Descriptors::writeAll(file.get(), bytes.data(), bytes.size()); failure != 0) {
        errno = failure;
        discard();
        failIO(failure);
    }
    if (::fsync(file.get()) != 0 || file.close() != 0) {
        discard();
        failIO(errno);
    }
    VANTLE_CRASH_POINT("keychain-item-sealed-before-rename");
    const int result = replace ? ::renameat(folder, temporary.c_str(), folder, name.c_str())
                               : ::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
    if (result != 0) {
        const int failure = errno;
        discard();
        throw SystemError(failure, "rename", name);
    }
    (void)::fsync(folder);
}

// Serialises writers of one service folder across threads and processes: an open-file-description
// lock is owned by the open file, so two threads of one process exclude each other as well.
class ServiceLock {
public:
    // Waits for the lock; the lock file is made when missing.
    static ServiceLock acquire(int folder) {
        ServiceLock lock(openLockFile(folder, true));
        if (!lock.file_.isOpen() || !lock.take(F_OFD_SETLKW)) fail(ItemCase::io);
        return lock;
    }
    // The lock if nobody holds it now; nothing when it is held or there is no lock file yet
    // (then no writer ever ran there).
    static std::optional<ServiceLock> tryAcquire(int folder) {
        ServiceLock lock(openLockFile(folder, false));
        if (!lock.file_.isOpen() || !lock.take(F_OFD_SETLK)) return std::nullopt;
        return lock;
    }

private:
    explicit ServiceLock(FileDescriptor file) : file_(std::move(file)) {}
    static FileDescriptor openLockFile(int folder, bool create) {
        const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
        FileDescriptor file(::openat(folder, std::string(lockFileName).c_str(), flags, PrivateFiles::fileMode));
        if (!file.isOpen()) return file;
        struct stat info {};
        if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != realUserId()) return FileDescriptor();
        return file;
    }
    bool take(int command) {
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        for (;;) {
            if (::fcntl(file_.get(), command, &region) == 0) return true;
            if (errno != EINTR) return false;
        }
    }
    FileDescriptor file_;
};

// A writer killed between its temporary and its rename leaves a sealed value nobody confirmed.
// Only under the service lock, when no writer is mid-write, are such files certainly stale.
void sweepTemporaries(int folder) {
    for (const std::string& name : namesIn(folder)) {
        if (isTemporaryName(name)) (void)::unlinkat(folder, name.c_str(), 0);
    }
}

// Runs a file-system step and reports its failures in the store's own terms.
template <class Body>
auto translatingFailures(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const KeychainItemsError&) {
        throw;
    } catch (const ProtectedStateError& error) {
        throw KeychainItemsError(error.kind() == ProtectedStateError::Case::foreignFolder ? ItemCase::foreignFolder
                                                                                          : ItemCase::notInstalled);
    } catch (const PrivateFileError&) {
        throw KeychainItemsError(ItemCase::unavailable);
    } catch (const SystemError& error) {
        throw KeychainItemsError(ProtectedState::isDiskFull(error.errorNumber()) ? ItemCase::diskFull : ItemCase::io);
    } catch (const std::filesystem::filesystem_error&) {
        throw KeychainItemsError(ItemCase::io);
    }
}

int statusFor(ItemCase c) noexcept {
    switch (c) {
    case ItemCase::duplicateItem: return KeychainItems::statusDuplicateItem;
    case ItemCase::itemNotFound: return KeychainItems::statusItemNotFound;
    case ItemCase::damagedItem: return KeychainItems::statusDecode;
    case ItemCase::invalidInput: return KeychainItems::statusParameter;
    case ItemCase::unavailable: return KeychainItems::statusNotAvailable;
    case ItemCase::io: return KeychainItems::statusIO;
    case ItemCase::notInstalled: return KeychainItems::statusMissingEntitlement;
    case ItemCase::foreignFolder: return KeychainItems::statusNoAccessForItem;
    case ItemCase::diskFull: return KeychainItems::statusDiskFull;
    }
    return KeychainItems::statusIO;
}

}  // namespace

KeychainItemsError::KeychainItemsError(ItemCase c) : CaseError(c, *KeychainItems::statusMessage(statusFor(c))) {}

int KeychainItemsError::status() const noexcept { return statusFor(kind()); }

std::optional<std::string> KeychainItems::statusMessage(int status) {
    switch (status) {
    case statusDuplicateItem: return "The key store item already exists";
    case statusItemNotFound: return "The key store item could not be found";
    case statusDecode: return "The key store item is damaged or failed authentication";
    case statusParameter: return "A key store item name or value is too large";
    case statusNotAvailable: return "The key store is not available";
    case statusIO: return "The key store's files could not be read or written";
    case statusMissingEntitlement: return std::string(ProtectedState::notInstalledSentence);
    case statusNoAccessForItem: return std::string(ProtectedState::foreignFolderSentence);
    case statusDiskFull: return std::string(ProtectedState::diskFullSentence);
    default: return std::nullopt;
    }
}

// One operation's hold on the store: the group raised for this thread (first, so that it is put
// down last), the user's folder open and checked, and the protected group's id.
struct KeychainItems::Access {
    ProtectedGroup::Scope holding;
    FileDescriptor user;
    gid_t group = 0;

    Access() {
        translatingFailures([&] {
            user = ProtectedState::openUserFolder();
            const auto id = ProtectedGroup::id();
            if (!id) fail(ItemCase::notInstalled);
            group = *id;
        });
    }

    std::optional<FileDescriptor> service(std::string_view name) const { return openStoreFolder(user.get(), digestName(name), group); }
    FileDescriptor makeService(std::string_view name) const { return makeStoreFolder(user.get(), digestName(name), group); }

    bool holdsAnyItem() const {
        for (const std::string& name : namesIn(user.get())) {
            if (!isDigestName(name)) continue;
            std::optional<FileDescriptor> folder;
            try {
                folder = openStoreFolder(user.get(), name, group);
            } catch (const KeychainItemsError&) {
                continue;  // not a service folder of ours
            }
            if (!folder) continue;
            for (const std::string& item : namesIn(folder->get()))
                if (isDigestName(item)) return true;
        }
        return false;
    }
};

namespace {

// A reader sweeps too, when no writer holds the folder: the next access of any kind after a
// killed write leaves no sealed temporary behind.
void sweepIfIdle(int folder) {
    if (auto lock = ServiceLock::tryAcquire(folder)) sweepTemporaries(folder);
}

}  // namespace

KeychainItems::KeychainItems() : root_(Locations::protectedStateFolder(realUserId())) {}

std::filesystem::path KeychainItems::itemPath(std::string_view service, std::string_view account) const {
    return root_ / digestName(service) / digestName(account);
}

std::filesystem::path KeychainItems::keyPath() const { return root_ / keyFileName; }

const AesGcmKey& KeychainItems::key(const Access& access, bool create) const {
    std::lock_guard guard(keyLock_);
    if (key_) return *key_;
    const std::string name(keyFileName);
    // A key file that another user owns or that others may read is not this store's key.
    auto stored = readStoreFile(access.user.get(), name, AesGcm::keyByteCount + 1, true, ItemCase::unavailable);
    if (!stored && create) {
        // A new key only for an empty store: items sealed under a lost key stay as they are, to
        // be reported, and are never orphaned by a key that cannot open them. The key is made
        // once; a second process that races here loses the rename and reads the winner's key
        // instead of sealing items under a key nobody keeps.
        if (!access.holdsAnyItem()) {
            Bytes fresh = SecureRandom::bytes(AesGcm::keyByteCount);
            try {
                writeStoreFile(access.user.get(), name, fresh, false);
            } catch (const SystemError& error) {
                wipeBytes(fresh);
                if (error.errorNumber() != EEXIST) failIO(error.errorNumber());
            } catch (...) {
                wipeBytes(fresh);
                throw;
            }
            wipeBytes(fresh);
        }
        // Every writer makes the key before its first item, so items seen here with no key after
        // this read mean the key is gone.
        stored = readStoreFile(access.user.get(), name, AesGcm::keyByteCount + 1, true, ItemCase::unavailable);
    }
    if (!stored || stored->size() != AesGcm::keyByteCount) {
        if (stored) wipeBytes(*stored);
        fail(ItemCase::unavailable);
    }
    key_.emplace(SecretBytes::adopt(*stored));
    return *key_;
}

void KeychainItems::checkInput(std::string_view service, std::string_view account, ByteView data,
                               const std::optional<Bytes>& generic) const {
    if (service.size() > maximumNameBytes || account.size() > maximumNameBytes || data.size() > maximumDataBytes ||
        (generic && generic->size() > maximumGenericBytes)) {
        fail(ItemCase::invalidInput);
    }
}

namespace {

struct OpenedItem {
    std::string account;
    std::optional<Bytes> generic;
    SecretBytes data;
};

Bytes sealItem(const AesGcmKey& key, std::string_view service, std::string_view account, const std::optional<Bytes>& generic,
               ByteView data) {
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
    const AesGcm::NonceAndTag sealed = AesGcm::sealInto(file.data() + headerBytes, plaintext.exposedView(), key, aad);
    std::memcpy(file.data() + 4, sealed.nonce.data(), sealed.nonce.size());
    std::memcpy(file.data() + 4 + AesGcm::nonceByteCount, sealed.tag.data(), sealed.tag.size());
    return file;
}

// Reads and opens one item file of a service folder; the key is asked for only once there is a
// file to open.
std::optional<OpenedItem> openItemFile(int folder, std::string_view service, const std::string& fileName,
                                       const std::function<const AesGcmKey&()>& keyOf) {
    auto sealed = readStoreFile(folder, fileName, maximumItemFileBytes, false, ItemCase::damagedItem);
    if (!sealed) return std::nullopt;
    if (sealed->size() < headerBytes + 4 + 1 + 4 || !std::equal(fileMagic.begin(), fileMagic.end(), sealed->begin()))
        fail(ItemCase::damagedItem);
    const ByteView nonce(sealed->data() + 4, AesGcm::nonceByteCount);
    const ByteView tag(sealed->data() + 4 + AesGcm::nonceByteCount, AesGcm::tagByteCount);
    const ByteView ciphertext(sealed->data() + headerBytes, sealed->size() - headerBytes);
    SecretBytes plaintext(ciphertext.size());
    if (!AesGcm::openInto(plaintext.data(), ciphertext, tag, keyOf(), nonce, additionalData(service, fileName)))
        fail(ItemCase::damagedItem);

    const std::uint8_t* cursor = plaintext.data();
    std::size_t left = plaintext.size();
    auto take = [&](std::size_t count) {
        if (count > left) fail(ItemCase::damagedItem);
        const std::uint8_t* at = cursor;
        cursor += count;
        left -= count;
        return at;
    };
    OpenedItem opened;
    const std::size_t accountSize = getLength(take(4));
    const std::uint8_t* accountBytes = take(accountSize);
    opened.account.assign(reinterpret_cast<const char*>(accountBytes), accountSize);
    const std::uint8_t hasGeneric = *take(1);
    const std::size_t genericSize = getLength(take(4));
    const std::uint8_t* genericBytes = take(genericSize);
    if (hasGeneric > 1 || (hasGeneric == 0 && genericSize != 0)) fail(ItemCase::damagedItem);
    if (hasGeneric == 1) opened.generic = Bytes(genericBytes, genericBytes + genericSize);
    opened.data = SecretBytes(cursor, left);
    // The sealed account must be the one the file is named after.
    if (digestName(opened.account) != fileName) fail(ItemCase::damagedItem);
    return opened;
}

}  // namespace

void KeychainItems::add(std::string_view service, std::string_view account, ByteView data, const std::optional<Bytes>& generic) {
    checkInput(service, account, data, generic);
    translatingFailures([&] {
        const Access access;
        const FileDescriptor folder = access.makeService(service);
        const ServiceLock lock = ServiceLock::acquire(folder.get());
        sweepTemporaries(folder.get());
        const Bytes sealed = sealItem(key(access, true), service, account, generic, data);
        try {
            writeStoreFile(folder.get(), digestName(account), sealed, false);
        } catch (const SystemError& error) {
            if (error.errorNumber() == EEXIST) fail(ItemCase::duplicateItem);
            throw;
        }
    });
}

void KeychainItems::update(std::string_view service, std::string_view account, ByteView data, const std::optional<Bytes>& generic) {
    checkInput(service, account, data, generic);
    translatingFailures([&] {
        const Access access;
        const auto folder = access.service(service);
        if (!folder) fail(ItemCase::itemNotFound);
        const ServiceLock lock = ServiceLock::acquire(folder->get());
        sweepTemporaries(folder->get());
        const std::string name = digestName(account);
        auto existing = openItemFile(folder->get(), service, name, [&]() -> const AesGcmKey& { return key(access, false); });
        if (!existing) fail(ItemCase::itemNotFound);
        const Bytes sealed = sealItem(key(access, true), service, account, generic ? generic : existing->generic, data);
        writeStoreFile(folder->get(), name, sealed, true);
    });
}

bool KeychainItems::remove(std::string_view service, std::string_view account) {
    return translatingFailures([&] {
        const Access access;
        const auto folder = access.service(service);
        if (!folder) return false;
        const ServiceLock lock = ServiceLock::acquire(folder->get());
        sweepTemporaries(folder->get());
        if (::unlinkat(folder->get(), digestName(account).c_str(), 0) == 0) {
            (void)::fsync(folder->get());
            return true;
        }
        if (errno == ENOENT) return false;
        fail(ItemCase::io);
    });
}

bool KeychainItems::exists(std::string_view service, std::string_view account) const { return attributes(service, account).has_value(); }

namespace {

// The account's item, read under one hold on the store with the key `keyOf(access)` gives;
// nothing when there is none, as for names longer than any item's.
template <class KeyOf>
std::optional<OpenedItem> readItem(std::string_view service, std::string_view account, KeyOf&& keyOf) {
    if (service.size() > KeychainItems::maximumNameBytes || account.size() > KeychainItems::maximumNameBytes) return std::nullopt;
    return translatingFailures([&]() -> std::optional<OpenedItem> {
        const KeychainItems::Access access;
        const auto folder = access.service(service);
        if (!folder) return std::nullopt;
        sweepIfIdle(folder->get());
        return openItemFile(folder->get(), service, digestName(account), [&]() -> const AesGcmKey& { return keyOf(access); });
    });
}

}  // namespace

std::optional<SecretBytes> KeychainItems::data(std::string_view service, std::string_view account) const {
    auto opened = readItem(service, account, [this](const Access& access) -> const AesGcmKey& { return key(access, false); });
    if (!opened) return std::nullopt;
    return std::move(opened->data);
}

std::optional<KeychainItemAttributes> KeychainItems::attributes(std::string_view service, std::string_view account) const {
    auto opened = readItem(service, account, [this](const Access& access) -> const AesGcmKey& { return key(access, false); });
    if (!opened) return std::nullopt;
    return KeychainItemAttributes{std::string(service), std::move(opened->account), std::move(opened->generic)};
}

KeychainItemListing KeychainItems::allAttributes(std::string_view service) const {
    if (service.size() > maximumNameBytes) return {};
    return translatingFailures([&] {
        const Access access;
        KeychainItemListing listing;
        const auto folder = access.service(service);
        if (!folder) return listing;
        sweepIfIdle(folder->get());
        std::vector<std::string> names;
        for (std::string& name : namesIn(folder->get()))
            if (isDigestName(name)) names.push_back(std::move(name));
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            std::optional<OpenedItem> opened;
            try {
                opened = openItemFile(folder->get(), service, name, [&]() -> const AesGcmKey& { return key(access, false); });
            } catch (const KeychainItemsError& failure) {
                // One damaged item is that item's news, not every other item's.
                if (failure.kind() != ItemCase::damagedItem) throw;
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
