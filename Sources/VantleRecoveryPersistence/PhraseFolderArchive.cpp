// The encrypted folder archive: the inventory of a source folder, the file primitives and the
// header, then writing an archive, restoring one to a folder, and granting a recipient.
//
// Where it would split: at "Restoring". The restore side (the restore's folder walk, the modes it
// applies and decrypt) would be PhraseFolderRestore.cpp; the file primitives and the header
// (from "File primitives" to "Random values") would move to a private header both sides include.

#include "VantleRecoveryPersistence/PhraseFolderArchive.h"

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Files/FileWriteback.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/PhraseFolderRecipientEnvelope.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <deque>
#include <cerrno>
#include <optional>
#include <system_error>

namespace vantle {

namespace {

namespace fs = std::filesystem;
using Case = PhraseFolderError::Case;
using ContractCase = PhraseFolderContractError::Case;

[[noreturn]] void refuse(Case c) { throw PhraseFolderError(c); }

constexpr std::int64_t sizeCeiling = std::int64_t{1} << 53;
constexpr std::size_t rootBytes = 32;
constexpr std::size_t archiveIdBytes = 16;
constexpr std::size_t keyBytes = 32;
constexpr std::size_t nonceBytes = 12;
constexpr std::size_t lengthBytes = 8;
constexpr auto chunkBytes = static_cast<std::size_t>(PhraseFolderProfile::chunkSize);
constexpr mode_t temporaryFileMode = 0600;
constexpr mode_t temporaryFolderMode = 0700;
constexpr std::int64_t permissionBits = 0777;

// Snapshots of the source

// One object of the source tree as it was seen; any difference later means it changed.
struct SourceMetadata {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mode = 0;
    PhraseFolderEntryKind kind = PhraseFolderEntryKind::directory;
    FileTime modified;
    FileTime changed;
    bool operator==(const SourceMetadata&) const = default;
};

struct SourceItem {
    std::int64_t index = 0;
    fs::path path;
    std::string relativePath;
    SourceMetadata metadata;
};

// A directory, or a regular file with one link; nothing for anything else.
std::optional<PhraseFolderEntryKind> sourceKindOf(const FileStatus& status) {
    if (status.isDirectory()) return PhraseFolderEntryKind::directory;
    if (status.isRegular() && status.linkCount == 1) return PhraseFolderEntryKind::file;
    return std::nullopt;
}

SourceMetadata sourceSnapshot(const FileStatus& status, PhraseFolderEntryKind kind) {
    return SourceMetadata{status.device,
                          status.inode,
                          kind == PhraseFolderEntryKind::directory ? 0 : status.size,
                          static_cast<std::int64_t>(status.permissions) & permissionBits,
                          kind,
                          status.modified,
                          status.changed};
}

SourceMetadata metadataAt(const fs::path& path) {
    const std::optional<FileStatus> status = FileStatus::ofEntry(path);
    if (!status) refuse(Case::sourceUnavailable);
    const std::optional<PhraseFolderEntryKind> kind = sourceKindOf(*status);
    if (!kind) refuse(Case::unsafeFilesystemObject);
    if (status->size >= sizeCeiling) refuse(Case::sourceUnavailable);
    return sourceSnapshot(*status, *kind);
}

SourceMetadata metadataOfOpen(int descriptor, PhraseFolderEntryKind expected) {
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(descriptor);
    if (!status) refuse(Case::sourceChanged);
    const std::optional<PhraseFolderEntryKind> kind = sourceKindOf(*status);
    if (kind != expected || status->size >= sizeCeiling) refuse(Case::sourceChanged);
    return sourceSnapshot(*status, *kind);
}

std::string relativePathOf(const fs::path& item, const std::string& root) {
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    const std::string text = item.string();
    if (!text.starts_with(prefix)) refuse(Case::sourceUnavailable);
    std::string relative = text.substr(prefix.size());
    // The manifest's own path rule decides which names can be kept; its refusal passes on.
    (void)PhraseFolderManifestEntry(0, relative, PhraseFolderEntryKind::file, 0, 0);
    return relative;
}

// Every object below the resolved root, numbered in ascending byte order of the relative paths
// (a folder before everything inside it). Links are listed, never followed, and refused.
std::vector<SourceItem> inventoryOf(const fs::path& root) {
    if (metadataAt(root).kind != PhraseFolderEntryKind::directory) refuse(Case::sourceUnavailable);
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    if (error) refuse(Case::sourceUnavailable);
    const std::string rootText = root.string();
    std::vector<SourceItem> items;
    for (const fs::recursive_directory_iterator end; walk != end;) {
        if (static_cast<std::int64_t>(items.size()) >= PhraseFolderProfile::maximumEntries) refuse(Case::sourceUnavailable);
        const fs::path path = walk->path();
        std::string relative = relativePathOf(path, rootText);
        items.push_back(SourceItem{0, path, std::move(relative), metadataAt(path)});
        walk.increment(error);
        if (error) refuse(Case::sourceUnavailable);
    }
    std::stable_sort(items.begin(), items.end(), [](const SourceItem& a, const SourceItem& b) { return a.relativePath < b.relativePath; });
    for (std::size_t i = 0; i < items.size(); ++i) items[i].index = static_cast<std::int64_t>(i);
    return items;
}

// A source folder named by the caller, standardized, checked to be a real folder and resolved.
fs::path resolvedSourceFolder(const fs::path& sourceFolder) {
    const fs::path source = EncryptionSafeguards::standardized(sourceFolder);
    if (metadataAt(source).kind != PhraseFolderEntryKind::directory) refuse(Case::sourceUnavailable);
    std::error_code error;
    fs::path resolved = fs::canonical(source, error);
    if (error) refuse(Case::sourceUnavailable);
    return resolved;
}

// File primitives

void requireAbsent(const fs::path& path) {
    if (FileStatus::ofEntry(path)) refuse(Case::outputExists);
    if (errno != ENOENT) refuse(Case::ioFailure);
}

std::string temporaryNameFor(const fs::path& target, std::string_view marker) {
    return "." + target.filename().string() + "." + std::string(marker) + "-" + Uuid::randomUppercase();
}

// A new file of this user; `device`, when given, is told the file system it was made on.
FileDescriptor createExclusiveFile(const FolderHandle& folder, const std::string& name, std::uint64_t* device = nullptr) {
    FileDescriptor descriptor = folder.createFile(name, temporaryFileMode);
    if (!descriptor.isOpen()) refuse(errno == EEXIST ? Case::outputExists : Case::ioFailure);
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(descriptor.get());
    if (!status || !status->isRegular() || status->linkCount != 1 || status->owner != ProcessIdentity::effectiveUser()) {
        refuse(Case::unsafeFilesystemObject);
    }
    if (device) *device = status->device;
    return descriptor;
}

void writeBytes(const FileDescriptor& output, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = Descriptors::writeOnce(output.get(), bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) refuse(Case::ioFailure);
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

void writeBytes(const FileDescriptor& output, ByteView bytes) { writeBytes(output, bytes.data(), bytes.size()); }

FileDescriptor openRegularFile(const fs::path& path) {
    FileDescriptor descriptor = FolderHandle::openForReading(path);
    if (!descriptor.isOpen()) refuse(Case::sourceUnavailable);
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(descriptor.get());
    if (!status || !status->isRegular() || status->linkCount != 1) refuse(Case::unsafeFilesystemObject);
    return descriptor;
}

void readExactly(const FileDescriptor& input, std::uint8_t* into, std::size_t count) {
    while (count > 0) {
        const ssize_t read = input.readSome(into, count);
        if (read <= 0) refuse(Case::invalidArchive);
        into += read;
        count -= static_cast<std::size_t>(read);
    }
}

std::size_t readAtMost(const FileDescriptor& input, std::uint8_t* into, std::size_t count) {
    const ssize_t read = input.readSome(into, count);
    if (read < 0) refuse(Case::ioFailure);
    return static_cast<std::size_t>(read);
}

std::uint64_t readBigEndian(const FileDescriptor& input, std::size_t width) {
    std::uint8_t bytes[8] = {};
    readExactly(input, bytes, width);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

void appendBigEndian64(Bytes& into, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) into.push_back(static_cast<std::uint8_t>(value >> shift));
}

void synchroniseAndClose(FileDescriptor& output) {
    if (!output.synchronise()) refuse(Case::ioFailure);
    if (output.close() != 0) refuse(Case::ioFailure);
}

FolderHandle openOutputFolder(const fs::path& target) {
    std::optional<FolderHandle> folder = FolderHandle::open(target.parent_path());
    if (!folder) refuse(Case::ioFailure);
    return std::move(*folder);
}

bool isTemporarySuffix(std::string_view text) {
    // An uppercase UUID: 8-4-4-4-12 hexadecimal digits.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Another run holds the folder's lock only while it makes its sibling; a lock some other program
// keeps for longer costs this run its clearing, never its progress.
bool lockFolderForClearing(const FolderHandle& folder) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (FolderEntries::tryLockExclusive(folder.descriptor())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// ".<target>.vt-encrypt-<UUID>" or ".<target>.vt-decrypt-<UUID>": the name of a pending output of
// any target.
bool isPendingOutputName(std::string_view name) {
    constexpr std::size_t uuidLength = 36;
    if (!name.starts_with(".") || name.size() <= uuidLength + 1) return false;
    if (!isTemporarySuffix(name.substr(name.size() - uuidLength))) return false;
    const std::string_view head = name.substr(0, name.size() - uuidLength);
    for (const std::string_view marker : {".vt-encrypt-", ".vt-decrypt-"}) {
        if (head.size() > marker.size() + 1 && head.ends_with(marker)) return true;
    }
    return false;
}

// decision REC-55: every leftover of either kind in the folder, whatever target it was for: a
// run's target is chosen afresh each time ("Tree 2" after "Tree"), so a killed run's sibling
// would otherwise stay for good.
std::int64_t removeKilledRunLeftovers(const FolderHandle& folder) {
    const std::optional<std::vector<std::string>> names = FolderEntries::names(folder);
    if (!names) return 0;
    std::int64_t removed = 0;
    for (const std::string& name : *names) {
        if (!isPendingOutputName(name)) continue;
        const std::optional<FileStatus> status = folder.entry(name);
        // Only what this user's runs make: a file or a folder of this user, never a link.
        if (!status || status->owner != ProcessIdentity::effectiveUser() || !(status->isRegular() || status->isDirectory())) continue;
        const FileDescriptor file = status->isRegular() ? folder.openFile(name) : FileDescriptor();
        const std::optional<FolderHandle> sibling = status->isDirectory() ? folder.openFolder(name) : std::nullopt;
        const int held = sibling ? sibling->descriptor() : file.get();
        const std::optional<FileStatus> opened = held >= 0 ? FileStatus::ofDescriptor(held) : std::nullopt;
        if (!opened || !opened->isSameFile(*status)) continue;
        // A live run holds its sibling's lock: only a killed run's can be taken.
        if (!FolderEntries::tryLockExclusive(held)) continue;
        if (folder.removeTree(name)) ++removed;
    }
    return removed;
}

// The hidden sibling an operation builds its output under: removed, with everything in it, on
// every way out until it has been renamed into place. While the run lasts it holds an exclusive
// flock on the sibling through a descriptor of its own (the output's own is closed before the
// rename), so another run can tell a live sibling from one a killed run left: before it makes its
// own, a run removes every pending output of this user in the folder whose lock it can take. Both steps
// happen under a lock on the folder, so no run ever sees another's sibling before its lock is held.
// decision REC-40
class PendingOutput {
public:
    // `create` makes the sibling of the given name (a file or a folder); throws what it throws.
    PendingOutput(const FolderHandle& folder, const fs::path& target, std::string_view marker,
                  const std::function<void(const std::string&)>& create)
        : folder_(folder), name_(temporaryNameFor(target, marker)) {
        const bool folderLocked = lockFolderBriefly();
        struct Unlock {
            const FolderHandle& folder;
            bool locked;
            ~Unlock() {
                if (locked) FolderEntries::unlock(folder);
            }
        } unlock{folder_, folderLocked};
        // Without the folder's lock a sibling's lock may not be taken yet: nothing is cleared.
        if (folderLocked) removedLeftovers_ = removeStaleSiblings();
        create(name_);
        created_ = true;
        const std::optional<FileStatus> made = folder_.entry(name_);
        if (made && made->isDirectory()) {
            lockFolder_ = folder_.openFolder(name_);
            if (lockFolder_) (void)FolderEntries::tryLockExclusive(lockFolder_->descriptor());
        } else {
            lockFile_ = folder_.openFile(name_);
            if (lockFile_.isOpen()) (void)FolderEntries::tryLockExclusive(lockFile_.get());
        }
    }
    ~PendingOutput() {
        if (created_ && !installed_) folder_.removeTree(name_);
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& name() const noexcept { return name_; }
    // How many siblings of killed runs were removed before this one was made.
    std::int64_t removedLeftovers() const noexcept { return removedLeftovers_; }

    // The non-replacing rename onto the target's name, then the folder made durable.
    void install(const std::string& target) {
        if (!folder_.renameNoReplace(name_, folder_, target)) refuse(errno == EEXIST ? Case::outputExists : Case::ioFailure);
        installed_ = true;
        VANTLE_DURABLE_STEP("renamed " + target);
        if (!folder_.synchronise()) refuse(Case::ioFailure);
    }

private:
    bool lockFolderBriefly() const { return lockFolderForClearing(folder_); }

    std::int64_t removeStaleSiblings() const { return removeKilledRunLeftovers(folder_); }

    const FolderHandle& folder_;
    std::string name_;
    FileDescriptor lockFile_;
    std::optional<FolderHandle> lockFolder_;
    std::int64_t removedLeftovers_ = 0;
    bool created_ = false;
    bool installed_ = false;
};

// What a finished run over an archive tells: which way it went, the archive's header (its label,
// id, domain, recipients and digest), the key id of the root that opens it, the manifest's counts,
// and the leftovers of killed runs that this one removed.
PhraseFolderReceipt receiptOf(std::string operation, std::string formatVersion, std::string archiveId, const PhraseRootDomain& domain,
                              ByteView phraseRoot, std::vector<std::string> recipientKeyIds, const std::string& headerDigest,
                              const PhraseFolderManifest& manifest, const PendingOutput& pending) {
    PhraseFolderReceipt receipt;
    receipt.operation = std::move(operation);
    receipt.formatVersion = std::move(formatVersion);
    receipt.archiveId = std::move(archiveId);
    receipt.domainKind = std::string(rawValue(domain.kind()));
    receipt.domainIdentifier = domain.identifier();
    receipt.rootKeyId = PhraseFolderCrypto::rootKeyId(phraseRoot);
    receipt.recipientKeyIds = std::move(recipientKeyIds);
    receipt.headerDigest = headerDigest;
    receipt.fileCount = manifest.fileCount();
    receipt.directoryCount = manifest.directoryCount();
    receipt.plaintextBytes = manifest.plaintextBytes();
    receipt.removedLeftovers = pending.removedLeftovers();
    return receipt;
}

// Header

struct StoredHeader {
    Bytes bytes;
    PhraseFolderAnyHeader header;
};

Bytes readHeaderBytes(const FileDescriptor& input) {
    std::uint8_t magic[PhraseFolderProfile::magic.size()] = {};
    readExactly(input, magic, sizeof magic);
    if (!std::equal(std::begin(magic), std::end(magic), PhraseFolderProfile::magic.begin())) refuse(Case::invalidArchive);
    const std::uint64_t length = readBigEndian(input, lengthBytes);
    if (length < 1 || length > static_cast<std::uint64_t>(PhraseFolderProfile::maximumHeaderBytes)) refuse(Case::invalidArchive);
    Bytes bytes(static_cast<std::size_t>(length));
    readExactly(input, bytes.data(), bytes.size());
    return bytes;
}

// Any fault of the header's bytes is an invalid archive: for the operations that only look.
StoredHeader readHeaderStrictly(const FileDescriptor& input) {
    Bytes bytes = readHeaderBytes(input);
    try {
        PhraseFolderAnyHeader header = PhraseFolderAnyHeader::decodeCanonical(bytes);
        return StoredHeader{std::move(bytes), std::move(header)};
    } catch (const Error&) {
        refuse(Case::invalidArchive);
    }
}

std::vector<std::string> recipientKeyIdsOf(const PhraseFolderAnyHeader& header) {
    if (const PhraseFolderHeader* single = header.singleRecipient()) return {single->rootKeyId()};
    return header.multiRecipient()->recipientKeyIds();
}

// The writer's own recipient key first, then the others once each by key id.
std::vector<RecipientPublicKey> recipientRoster(ByteView phraseRoot, const std::vector<RecipientPublicKey>& additional) {
    std::vector<RecipientPublicKey> roster{RecipientKeyCrypto::publicKey(phraseRoot)};
    for (const RecipientPublicKey& key : additional) {
        const bool listed =
            std::any_of(roster.begin(), roster.end(), [&](const RecipientPublicKey& kept) { return kept.keyId() == key.keyId(); });
        if (!listed) roster.push_back(key);
    }
    if (roster.size() > PhraseFolderProfile::maximumRecipients) refuse(Case::invalidArchive);
    return roster;
}

Bytes encodedHeader(const PhraseFolderRecipientHeader& header) {
    Bytes bytes = header.canonicalData();
    if (static_cast<std::int64_t>(bytes.size()) > PhraseFolderProfile::maximumHeaderBytes) refuse(Case::invalidArchive);
    return bytes;
}

void writeHeader(const FileDescriptor& output, ByteView headerBytes) {
    Bytes prefix(PhraseFolderProfile::magic.begin(), PhraseFolderProfile::magic.end());
    appendBigEndian64(prefix, headerBytes.size());
    writeBytes(output, prefix);
    writeBytes(output, headerBytes);
}

// Random values

class Draws {
public:
    explicit Draws(PhraseFolderEntropyProviding& entropy) : entropy_(entropy) {}

    SecretBytes secret(std::size_t count) {
        SecretBytes bytes = entropy_.bytes(count);
        if (bytes.size() != count) refuse(Case::ioFailure);
        return bytes;
    }
    Bytes plain(std::size_t count) {
        const SecretBytes bytes = secret(count);
        return Bytes(bytes.data(), bytes.data() + bytes.size());
    }
    // One 32-byte seed, then one 12-byte nonce, per recipient, in roster order.
    void wraps(std::size_t recipients, std::vector<SecretBytes>& seeds, std::vector<Bytes>& nonces) {
        for (std::size_t i = 0; i < recipients; ++i) seeds.push_back(secret(keyBytes));
        for (std::size_t i = 0; i < recipients; ++i) nonces.push_back(plain(nonceBytes));
    }

private:
    PhraseFolderEntropyProviding& entropy_;
};

// Writing

// The buffers of one run: one chunk of plaintext (secret) and one record.
struct ChunkBuffers {
    SecretBytes plaintext{chunkBytes};
    Bytes record = Bytes(PhraseFolderChunkRecord::recordBytes(chunkBytes));
};

void writeFileRecords(const SourceItem& item, std::string_view bodyBinding, ByteView dek, Draws& draws, ChunkBuffers& buffers,
                      const FileDescriptor& output) {
    const FileDescriptor input = FolderHandle::openForReading(item.path);
    if (!input.isOpen()) refuse(Case::sourceChanged);
    if (metadataOfOpen(input.get(), PhraseFolderEntryKind::file) != item.metadata) refuse(Case::sourceChanged);
    std::int64_t remaining = item.metadata.size;
    for (std::int64_t chunk = 0; remaining > 0; ++chunk) {
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(remaining, PhraseFolderProfile::chunkSize));
        readExactly(input, buffers.plaintext.data(), length);
        const Bytes nonce = draws.plain(nonceBytes);
        const Bytes aad = PhraseFolderRecipientCrypto::chunkAAD(bodyBinding, item.index, chunk, static_cast<std::int64_t>(length));
        const std::size_t recordSize = PhraseFolderChunkRecord::recordBytes(length);
        PhraseFolderChunkRecord::seal(buffers.record.data(), recordSize, item.index, chunk, ByteView(buffers.plaintext.data(), length), dek,
                                      nonce, aad);
        writeBytes(output, buffers.record.data(), recordSize);
        wipeBytes(buffers.plaintext.data(), length);
        remaining -= static_cast<std::int64_t>(length);
    }
    std::uint8_t extra = 0;
    if (readAtMost(input, &extra, 1) != 0) refuse(Case::sourceChanged);
    if (metadataOfOpen(input.get(), PhraseFolderEntryKind::file) != item.metadata) refuse(Case::sourceChanged);
}

// Restoring

// The folders of a restore, reached from its hidden root one component at a time, never through
// a link. The last folder reached is kept, as consecutive entries mostly share their folder.
class RestoreTree {
public:
    explicit RestoreTree(const FolderHandle& root) : root_(root) {}

    // The folder at a relative path ("" is the root). When it cannot be opened: the system's
    // error while the tree is being made, ioFailure afterwards.
    const FolderHandle& folder(const std::string& relative, bool making) {
        if (relative.empty()) return root_;
        if (cached_ && cachedPath_ == relative) return *cached_;
        cached_.reset();
        std::optional<FolderHandle> current;
        for (const std::string& name : EncryptionSafeguards::components(relative)) {
            std::optional<FolderHandle> next = (current ? *current : root_).openFolder(name);
            if (!next) {
                if (making) throw SystemError(errno, "open", relative);
                refuse(Case::ioFailure);
            }
            current = std::move(next);
        }
        cachedPath_ = relative;
        cached_ = std::move(current);
        return *cached_;
    }

private:
    const FolderHandle& root_;
    std::string cachedPath_;
    std::optional<FolderHandle> cached_;
};

std::pair<std::string, std::string> splitRelative(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool isOwnDirectory(const std::optional<FileStatus>& status) {
    return status && status->isDirectory() && status->owner == ProcessIdentity::effectiveUser();
}

// How a restore's files and folders reach the disk before its rename. Where the hidden root's
// file system can be flushed whole, a file or folder on it is not synchronised by itself: each
// file is closed as soon as it is written, and one syncfs through the root, after the last mode,
// makes all of them durable at once, data, entries and modes (decision REC-51). A file or folder
// found on another file system (a folder something was mounted on) goes the per-file way: each
// file's writeback started as it is written and its fsync made once a window of later files is
// written behind it, so the decryption goes on while the disk writes and no more descriptors
// than the window are held open; each such folder fsynced once, after its mode.
class RestoreDurability {
public:
    static constexpr std::size_t width = 64;

    // `root` must have been opened before anything below it was written: its syncfs reports the
    // writeback errors met since.
    explicit RestoreDurability(const FolderHandle& root) : root_(root) {
        const std::optional<FileStatus> status = root.status();
        if (status && root.canSynchroniseFileSystem()) wholeDevice_ = status->device;
    }

    void addFile(FileDescriptor file, std::uint64_t device) {
        if (coveredWhole(device)) {
            if (file.close() != 0) refuse(Case::ioFailure);
            return;
        }
        FileWriteback::start(file);
        pending_.push_back(std::move(file));
        if (pending_.size() > width) synchroniseOldest();
    }
    // Every file still open made durable and closed: before any folder that names it.
    void finishFiles() {
        while (!pending_.empty()) synchroniseOldest();
    }
    // A folder whose mode is set: durable now when it lies outside the root's file system.
    void addFolder(const FolderHandle& folder, std::uint64_t device) {
        if (!coveredWhole(device) && !folder.synchronise()) refuse(Case::ioFailure);
    }
    // Everything on the root's file system durable, once the last folder is added.
    void finish() {
        if (wholeDevice_ && !root_.synchroniseFileSystem()) refuse(Case::ioFailure);
    }

private:
    bool coveredWhole(std::uint64_t device) const noexcept { return wholeDevice_ && *wholeDevice_ == device; }

    void synchroniseOldest() {
        FileDescriptor oldest = std::move(pending_.front());
        pending_.pop_front();
        synchroniseAndClose(oldest);
    }

    const FolderHandle& root_;
    std::optional<std::uint64_t> wholeDevice_;
    std::deque<FileDescriptor> pending_;
};

using ChunkAAD = std::function<Bytes(std::int64_t entry, std::int64_t chunk, std::int64_t length)>;

void restoreFile(const PhraseFolderManifestEntry& entry, RestoreTree& tree, const ChunkAAD& binding, ByteView dek,
                 const FileDescriptor& input, ChunkBuffers& buffers, RestoreDurability& durable) {
    const auto [folderPath, name] = splitRelative(entry.path());
    std::uint64_t device = 0;
    FileDescriptor output = createExclusiveFile(tree.folder(folderPath, false), name, &device);
    for (std::int64_t chunk = 0; chunk < entry.chunkCount(); ++chunk) {
        std::uint8_t* record = buffers.record.data();
        readExactly(input, record, PhraseFolderChunkRecord::prefixBytes);
        const std::int64_t expectedLength =
            std::min<std::int64_t>(PhraseFolderProfile::chunkSize, entry.size() - chunk * PhraseFolderProfile::chunkSize);
        const auto field = [&](std::size_t at) {
            return (std::uint32_t{record[at]} << 24) | (std::uint32_t{record[at + 1]} << 16) | (std::uint32_t{record[at + 2]} << 8) |
                   std::uint32_t{record[at + 3]};
        };
        if (expectedLength <= 0 || field(0) != static_cast<std::uint64_t>(entry.index()) || field(4) != static_cast<std::uint64_t>(chunk) ||
            field(8) != static_cast<std::uint64_t>(expectedLength)) {
            refuse(Case::invalidArchive);
        }
        const auto length = static_cast<std::size_t>(expectedLength);
        const std::size_t recordSize = PhraseFolderChunkRecord::recordBytes(length);
        readExactly(input, record + PhraseFolderChunkRecord::prefixBytes, recordSize - PhraseFolderChunkRecord::prefixBytes);
        const Bytes aad = binding(entry.index(), chunk, expectedLength);
        try {
            PhraseFolderChunkRecord::open(buffers.plaintext.data(), ByteView(record, recordSize), entry.index(), chunk, expectedLength, dek,
                                          aad);
        } catch (const PhraseFolderContractError&) {
            refuse(Case::authenticationFailed);
        }
        try {
            writeBytes(output, buffers.plaintext.data(), length);
        } catch (...) {
            wipeBytes(buffers.plaintext.data(), length);
            throw;
        }
        wipeBytes(buffers.plaintext.data(), length);
    }
    if (!output.setMode(static_cast<mode_t>(entry.mode()))) refuse(Case::ioFailure);
    durable.addFile(std::move(output), device);
}

void applyFolderMode(const FolderHandle& folder, std::int64_t mode, RestoreDurability& durable) {
    const std::optional<FileStatus> status = folder.status();
    if (!isOwnDirectory(status)) refuse(Case::ioFailure);
    if (!folder.setMode(static_cast<mode_t>(mode))) refuse(Case::ioFailure);
    durable.addFolder(folder, status->device);
}

// Errors of reading and opening a header for a restore: the folder's own refusals in the
// archive's terms; the refusals the caller acts on (wrong domain, not a recipient, a root of the
// wrong length) and any other error unchanged.
[[noreturn]] void rethrowForRestore(bool authenticationIsArchiveFault) {
    try {
        throw;
    } catch (const PhraseFolderContractError& error) {
        switch (error.kind()) {
        case ContractCase::invalidDocument: refuse(Case::invalidArchive);
        case ContractCase::authenticationFailed: refuse(Case::authenticationFailed);
        case ContractCase::wrongDomain:
            if (authenticationIsArchiveFault) refuse(Case::authenticationFailed);
            throw;
        default: throw;
        }
    } catch (const RecoveryContractError& error) {
        if (error.message() == "The strict JSON document is not in canonical form") refuse(Case::invalidArchive);
        throw;
    }
}

// An archive opened to be rewritten into a destination: the phrase root's size checked, both
// paths made standard, the archive made local, the destination found absent and the archive
// opened, in that order.
struct ArchiveRewrite {
    fs::path destination;
    FileDescriptor input;
};

ArchiveRewrite openArchiveRewrite(PhraseArchiveMaterializing& materializer, const fs::path& archivePath, const fs::path& destinationPath,
                                  ByteView phraseRoot) {
    if (phraseRoot.size() != rootBytes) throw PhraseFolderContractError(ContractCase::invalidRoot);
    const fs::path archive = EncryptionSafeguards::standardized(archivePath);
    fs::path destination = EncryptionSafeguards::standardized(destinationPath);
    materializer.materialize(archive);
    requireAbsent(destination);
    FileDescriptor input = openRegularFile(archive);
    return ArchiveRewrite{std::move(destination), std::move(input)};
}

}  // namespace

// Entropy

SecretBytes SystemPhraseFolderEntropy::bytes(std::size_t count) {
    if (count < 1 || count > chunkBytes) refuse(Case::ioFailure);
    return SecureRandom::secretBytes(count);
}

// PhraseFolderArchive

PhraseFolderArchive::PhraseFolderArchive() {
    static SystemPhraseFolderEntropy systemEntropy;
    static SystemPhraseArchiveMaterializer systemMaterializer;
    entropy_ = &systemEntropy;
    materializer_ = &systemMaterializer;
}

PhraseFolderArchive::PhraseFolderArchive(PhraseFolderEntropyProviding& entropy, PhraseArchiveMaterializing& materializer)
    : entropy_(&entropy), materializer_(&materializer) {}

std::int64_t PhraseFolderArchive::removeLeftoversOfKilledRuns(const std::filesystem::path& folder) {
    const std::optional<FolderHandle> handle = FolderHandle::open(folder);
    if (!handle || !lockFolderForClearing(*handle)) return 0;
    const std::int64_t removed = removeKilledRunLeftovers(*handle);
    FolderEntries::unlock(*handle);
    return removed;
}

PhraseFolderReceipt PhraseFolderArchive::encrypt(const fs::path& sourceFolder, const fs::path& archivePath, const PhraseRootDomain& domain,
                                                 ByteView phraseRoot, const std::vector<RecipientPublicKey>& additionalRecipients,
                                                 const Progress& progress) {
    if (phraseRoot.size() != rootBytes) throw PhraseFolderContractError(ContractCase::invalidRoot);
    const fs::path root = resolvedSourceFolder(sourceFolder);
    const fs::path archive = EncryptionSafeguards::standardized(archivePath);
    requireAbsent(archive);
    const SourceMetadata rootSnapshot = metadataAt(root);
    const std::vector<SourceItem> items = inventoryOf(root);

    Draws draws(*entropy_);
    const std::string archiveId = "archive_" + Hex::encode(draws.plain(archiveIdBytes));
    std::vector<PhraseFolderManifestEntry> entries;
    entries.reserve(items.size());
    for (const SourceItem& item : items) {
        entries.emplace_back(item.index, item.relativePath, item.metadata.kind, item.metadata.size, item.metadata.mode);
    }
    const PhraseFolderManifest manifest(archiveId, rootSnapshot.mode, std::move(entries));
    const std::vector<RecipientPublicKey> roster = recipientRoster(phraseRoot, additionalRecipients);
    const SecretBytes dek = draws.secret(keyBytes);
    std::vector<SecretBytes> seeds;
    std::vector<Bytes> wrapNonces;
    draws.wraps(roster.size(), seeds, wrapNonces);
    const Bytes manifestNonce = draws.plain(nonceBytes);
    const PhraseFolderRecipientHeader header =
        PhraseFolderRecipientCrypto::makeHeader(domain, archiveId, roster, seeds, wrapNonces, dek.exposedView(), manifest, manifestNonce);
    seeds.clear();
    const Bytes headerBytes = encodedHeader(header);
    const std::string headerDigest = RecoveryVaultCrypto::digest(headerBytes);
    const std::string bodyBinding = header.bodyBinding();

    const FolderHandle folder = openOutputFolder(archive);
    FileDescriptor output;
    PendingOutput pending(folder, archive, "vt-encrypt", [&](const std::string& name) { output = createExclusiveFile(folder, name); });
    writeHeader(output, headerBytes);
    ChunkBuffers buffers;
    std::int64_t total = 0;
    for (const SourceItem& item : items) {
        if (item.metadata.kind != PhraseFolderEntryKind::file) continue;
        writeFileRecords(item, bodyBinding, dek.exposedView(), draws, buffers, output);
        total += item.metadata.size;
        if (progress) progress(total);
    }
    if (metadataAt(root) != rootSnapshot) refuse(Case::sourceChanged);
    for (const SourceItem& item : items) {
        if (item.metadata.kind == PhraseFolderEntryKind::directory && metadataAt(item.path) != item.metadata) refuse(Case::sourceChanged);
    }
    writeBytes(output, ByteView(PhraseFolderProfile::trailer.data(), PhraseFolderProfile::trailer.size()));
    synchroniseAndClose(output);
    pending.install(archive.filename().string());

    return receiptOf("encrypt", std::string(PhraseFolderProfile::schemaVersion2), archiveId, domain, phraseRoot, header.recipientKeyIds(),
                     headerDigest, manifest, pending);
}

PhraseFolderInventorySummary PhraseFolderArchive::measure(const fs::path& sourceFolder) {
    const std::vector<SourceItem> items = inventoryOf(resolvedSourceFolder(sourceFolder));
    PhraseFolderInventorySummary summary;
    for (const SourceItem& item : items) {
        if (item.metadata.kind == PhraseFolderEntryKind::file)
            ++summary.fileCount;
        else
            ++summary.directoryCount;
        summary.plaintextBytes += item.metadata.size;
    }
    return summary;
}

PhraseFolderReceipt PhraseFolderArchive::decrypt(const fs::path& archivePath, const fs::path& destinationFolder,
                                                 const PhraseRootDomain& expectedDomain, ByteView phraseRoot, const Progress& progress) {
    const ArchiveRewrite rewrite = openArchiveRewrite(*materializer_, archivePath, destinationFolder, phraseRoot);
    const fs::path& destination = rewrite.destination;
    const FileDescriptor& input = rewrite.input;

    const Bytes headerBytes = readHeaderBytes(input);
    std::optional<PhraseFolderAnyHeader> header;
    std::optional<PhraseFolderOpened> opened;
    ChunkAAD binding;
    try {
        header = PhraseFolderAnyHeader::decodeCanonical(headerBytes);
        if (const PhraseFolderRecipientHeader* multi = header->multiRecipient()) {
            opened = PhraseFolderRecipientCrypto::open(*multi, expectedDomain, phraseRoot);
            binding = [bodyBinding = multi->bodyBinding()](std::int64_t entry, std::int64_t chunk, std::int64_t length) {
                return PhraseFolderRecipientCrypto::chunkAAD(bodyBinding, entry, chunk, length);
            };
        } else {
            opened = PhraseFolderCrypto::open(*header->singleRecipient(), expectedDomain, phraseRoot);
            binding = [digest = RecoveryVaultCrypto::digest(headerBytes)](std::int64_t entry, std::int64_t chunk, std::int64_t length) {
                return PhraseFolderCrypto::chunkAAD(digest, entry, chunk, length);
            };
        }
    } catch (...) {
        rethrowForRestore(false);
    }
    const PhraseFolderManifest& manifest = opened->manifest;
    const ByteView dek = opened->dek.exposedView();
    const std::string headerDigest = RecoveryVaultCrypto::digest(headerBytes);

    std::optional<FolderHandle> parent = FolderHandle::open(destination.parent_path());
    if (!parent) throw SystemError(errno, "open", destination.parent_path().string());
    PendingOutput pending(*parent, destination, "vt-decrypt", [&](const std::string& name) {
        if (!parent->makeFolder(name, temporaryFolderMode)) throw SystemError(errno, "mkdir", destination.string());
    });
    std::optional<FolderHandle> root = parent->openFolder(pending.name());
    if (!root || !isOwnDirectory(root->status())) refuse(Case::unsafeFilesystemObject);

    RestoreTree tree(*root);
    for (const PhraseFolderManifestEntry& entry : manifest.entries()) {
        if (entry.kind() != PhraseFolderEntryKind::directory) continue;
        const auto [folderPath, name] = splitRelative(entry.path());
        const FolderHandle& folder = tree.folder(folderPath, true);
        if (!folder.makeFolder(name, temporaryFolderMode)) throw SystemError(errno, "mkdir", entry.path());
        if (!isOwnDirectory(folder.entry(name))) refuse(Case::unsafeFilesystemObject);
    }
    ChunkBuffers buffers;
    RestoreDurability durable(*root);
    std::int64_t total = 0;
    for (const PhraseFolderManifestEntry& entry : manifest.entries()) {
        if (entry.kind() != PhraseFolderEntryKind::file) continue;
        restoreFile(entry, tree, binding, dek, input, buffers, durable);
        total += entry.size();
        if (progress) progress(total);
    }
    std::uint8_t trailer[PhraseFolderProfile::trailer.size()] = {};
    readExactly(input, trailer, sizeof trailer);
    if (!std::equal(std::begin(trailer), std::end(trailer), PhraseFolderProfile::trailer.begin())) refuse(Case::invalidArchive);
    std::uint8_t extra = 0;
    if (readAtMost(input, &extra, 1) != 0) refuse(Case::invalidArchive);

    durable.finishFiles();
    std::vector<const PhraseFolderManifestEntry*> folders;
    for (const PhraseFolderManifestEntry& entry : manifest.entries()) {
        if (entry.kind() == PhraseFolderEntryKind::directory) folders.push_back(&entry);
    }
    // Modes last, deepest first, so that a folder closed to writing does not stop its own
    // restoration; the root's mode is the very last. All of it is durable before the rename.
    const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
    std::stable_sort(folders.begin(), folders.end(), [&](const PhraseFolderManifestEntry* a, const PhraseFolderManifestEntry* b) {
        const auto da = depth(a->path());
        const auto db = depth(b->path());
        return da != db ? da > db : a->path() < b->path();
    });
    for (const PhraseFolderManifestEntry* entry : folders) {
        const auto [folderPath, name] = splitRelative(entry->path());
        const std::optional<FolderHandle> folder = tree.folder(folderPath, false).openFolder(name);
        if (!folder) refuse(Case::ioFailure);
        applyFolderMode(*folder, entry->mode(), durable);
    }
    applyFolderMode(*root, manifest.rootMode(), durable);
    durable.finish();
    pending.install(destination.filename().string());

    return receiptOf("decrypt", std::string(header->schemaVersion()), header->archiveId(), header->domain(), phraseRoot,
                     recipientKeyIdsOf(*header), headerDigest, manifest, pending);
}

PhraseRootDomain PhraseFolderArchive::inspectDomain(const fs::path& archivePath) {
    const fs::path archive = EncryptionSafeguards::standardized(archivePath);
    materializer_->materialize(archive);
    const FileDescriptor input = openRegularFile(archive);
    return readHeaderStrictly(input).header.domain();
}

std::vector<std::string> PhraseFolderArchive::inspectRecipients(const fs::path& archivePath) {
    const fs::path archive = EncryptionSafeguards::standardized(archivePath);
    materializer_->materialize(archive);
    const FileDescriptor input = openRegularFile(archive);
    return recipientKeyIdsOf(readHeaderStrictly(input).header);
}

PhraseFolderGrantReceipt PhraseFolderArchive::grantAccess(const fs::path& archivePath, const fs::path& destinationPath, ByteView phraseRoot,
                                                          const std::vector<RecipientPublicKey>& recipients) {
    const ArchiveRewrite rewrite = openArchiveRewrite(*materializer_, archivePath, destinationPath, phraseRoot);
    const fs::path& destination = rewrite.destination;
    const FileDescriptor& input = rewrite.input;
    const StoredHeader stored = readHeaderStrictly(input);
    const PhraseFolderRecipientHeader* previous = stored.header.multiRecipient();
    if (previous == nullptr) refuse(Case::invalidArchive);
    std::optional<PhraseFolderOpened> opened;
    try {
        opened = PhraseFolderRecipientCrypto::open(*previous, previous->domain(), phraseRoot);
    } catch (...) {
        rethrowForRestore(true);
    }
    const std::vector<RecipientPublicKey> roster = recipientRoster(phraseRoot, recipients);
    Draws draws(*entropy_);
    std::vector<SecretBytes> seeds;
    std::vector<Bytes> wrapNonces;
    draws.wraps(roster.size(), seeds, wrapNonces);
    const PhraseFolderRecipientHeader header =
        PhraseFolderRecipientCrypto::rewrap(*previous, opened->dek.exposedView(), roster, seeds, wrapNonces);
    seeds.clear();
    opened->dek.wipe();
    const Bytes headerBytes = encodedHeader(header);

    const FolderHandle folder = openOutputFolder(destination);
    FileDescriptor output;
    PendingOutput pending(folder, destination, "vt-grant", [&](const std::string& name) { output = createExclusiveFile(folder, name); });
    writeHeader(output, headerBytes);
    // The body, chunk records and trailer, copied as it is: never opened, never judged.
    Bytes piece(chunkBytes);
    std::int64_t copied = 0;
    for (std::size_t read; (read = readAtMost(input, piece.data(), piece.size())) != 0;) {
        writeBytes(output, piece.data(), read);
        copied += static_cast<std::int64_t>(read);
    }
    synchroniseAndClose(output);
    pending.install(destination.filename().string());
    return PhraseFolderGrantReceipt::make(previous->archiveId(), previous->recipientKeyIds(), header.recipientKeyIds(), copied);
}

}  // namespace vantle
