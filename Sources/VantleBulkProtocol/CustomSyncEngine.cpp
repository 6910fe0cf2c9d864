#include "VantleBulkProtocol/CustomSyncEngine.h"

#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

namespace {

using Case = CustomSyncError::Case;

std::string sentenceFor(Case c, const std::string& key) {
    switch (c) {
    case Case::sourceMissing: return "A declared sync object is missing at the source: " + key;
    case Case::sourceHashMismatch: return "A source object does not match its manifest content hash: " + key;
    case Case::destinationSymlink: return "The sync destination object is a symlink; refusing to write: " + key;
    case Case::writeFailed: return "A sync object could not be written: " + key;
    case Case::verificationFailed: return "A written sync object failed hash verification: " + key;
    case Case::authorizationFailed: return "Device authentication did not complete.";
    case Case::destinationNotADirectory: return "The sync destination root is not a directory.";
    }
    return "The custom sync failed.";
}

std::string hexDigest(ByteView bytes) {
    const Sha256Digest digest = Sha256::hash(bytes);
    return Hex::encode(ByteView(digest.data(), digest.size()));
}

// The parts of a key: "a//b" and "./a" name a/b and a, so empty parts and "." are passed over.
// Validation has refused ".." anywhere in a key and a key that begins with "/".
std::vector<std::string> partsOf(std::string_view key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('/', start);
        if (end == std::string_view::npos) end = key.size();
        const std::string_view part = key.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

FileDescriptor openFolderAt(int parent, const std::string& name) {
    return FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<Bytes> readWhole(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// The file at a name in a folder, not through a link, not waiting on a FIFO.
std::optional<Bytes> readFileAt(int folder, const std::string& name) {
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) return std::nullopt;
    return readWhole(file.get());
}

// The object at a key below a root, each part opened from its parent without following a link;
// nothing when any part is missing, a link or unreadable.
std::optional<Bytes> readUnder(int root, std::string_view key) {
    const std::vector<std::string> parts = partsOf(key);
    if (parts.empty()) return std::nullopt;
    std::optional<FileDescriptor> folder;
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
        FileDescriptor next = openFolderAt(folder ? folder->get() : root, parts[index]);
        if (!next.isOpen()) return std::nullopt;
        folder = std::move(next);
    }
    return readFileAt(folder ? folder->get() : root, parts.back());
}

// The root folder as its path names it (the person chose it, links and all), when it exists.
std::optional<FileDescriptor> openRootIfExists(const std::filesystem::path& root) {
    FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.isOpen()) return folder;
    return std::nullopt;
}

// The destination root, made with its missing parents when it is not there.
FileDescriptor openOrMakeDestinationRoot(const std::filesystem::path& root) {
    struct stat status {};
    if (::stat(root.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) throw CustomSyncError(Case::destinationNotADirectory);
    } else {
        std::error_code error;
        std::filesystem::create_directories(root, error);
        if (error) throw SystemError(error.value(), "create folder", root.string());
    }
    FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        if (errno == ENOTDIR) throw CustomSyncError(Case::destinationNotADirectory);
        throw SystemError(errno, "open folder", root.string());
    }
    return folder;
}

// The folder that holds the object's name, made part by part below the root (no link followed),
// and that name. A link where a folder or the object should be is refused.
std::pair<FileDescriptor, std::string> destinationFolderFor(int root, const std::string& key) {
    const std::vector<std::string> parts = partsOf(key);
    if (parts.empty()) throw CustomSyncError(Case::writeFailed, key);
    FileDescriptor folder(::dup(root));
    if (!folder.isOpen()) throw SystemError(errno, "open folder", key);
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
        const std::string& part = parts[index];
        struct stat status {};
        if (::fstatat(folder.get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) throw SystemError(errno, "create folder", key);
            if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) throw SystemError(errno, "create folder", key);
        } else if (S_ISLNK(status.st_mode)) {
            throw CustomSyncError(Case::destinationSymlink, key);
        } else if (!S_ISDIR(status.st_mode)) {
            throw SystemError(ENOTDIR, "create folder", key);
        }
        FileDescriptor next = openFolderAt(folder.get(), part);
        if (!next.isOpen()) {
            if (errno == ELOOP) throw CustomSyncError(Case::destinationSymlink, key);
            throw SystemError(errno, "create folder", key);
        }
        folder = std::move(next);
    }
    struct stat status {};
    if (::fstatat(folder.get(), parts.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        throw CustomSyncError(Case::destinationSymlink, key);
    return {std::move(folder), parts.back()};
}

bool writeAll(int descriptor, ByteView bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        written += static_cast<std::size_t>(put);
    }
    return true;
}

// A temporary file beside the name (".<name>.<UUID>.tmp", 0600, made new), written and synced,
// then renamed over the name; the folder is synced. A failed write leaves no temporary file.
void writeAtomically(int folder, const std::string& name, ByteView bytes, const std::string& key) {
    const std::string temporary = "." + name + "." + Uuid::randomUppercase() + ".tmp";
    FileDescriptor file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen()) throw CustomSyncError(Case::writeFailed, key);
    const bool written = writeAll(file.get(), bytes) && ::fsync(file.get()) == 0 && file.close() == 0;
    if (!written || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        (void)::unlinkat(folder, temporary.c_str(), 0);
        throw CustomSyncError(Case::writeFailed, key);
    }
    (void)::fsync(folder);
}

}  // namespace

CustomSyncError::CustomSyncError(Case c, std::string key) : Error(sentenceFor(c, key)), kind_(c), key_(std::move(key)) {}

SyncRunReceipt::SyncRunReceipt(std::string project, std::string sourceId, std::string destination, std::vector<SyncObjectOutcome> objects)
    : project(std::move(project)), sourceId(std::move(sourceId)), destination(std::move(destination)), objects(std::move(objects)) {
    for (const SyncObjectOutcome& outcome : this->objects) {
        switch (outcome.status) {
        case SyncObjectOutcome::Status::copied: ++copiedCount; break;
        case SyncObjectOutcome::Status::recopied: ++recopiedCount; break;
        case SyncObjectOutcome::Status::skipped: ++skippedCount; break;
        }
    }
}

std::string CustomSyncEngine::reason(const SyncManifest& manifest, const SyncDestination& destination) {
    return "Mirror " + std::to_string(manifest.objects.size()) + " encrypted objects to " + destination.label;
}

SyncRunReceipt CustomSyncEngine::sync(const SyncManifest& manifest, const std::filesystem::path& sourceRoot,
                                      const SyncDestination& destination) {
    manifest.validate();
    destination.validate();
    const std::filesystem::path destinationRoot(destination.kind.localDirectoryPath);
    try {
        authorizer_.authorize(reason(manifest, destination));
    } catch (...) {
        throw CustomSyncError(Case::authorizationFailed);
    }

    // What the destination already holds: the hash of every listed object found there.
    std::map<std::string, std::string> present;
    if (const std::optional<FileDescriptor> root = openRootIfExists(destinationRoot)) {
        for (const SyncObjectRef& object : manifest.objects)
            if (const std::optional<Bytes> bytes = readUnder(root->get(), object.key)) present[object.key] = hexDigest(*bytes);
    }
    const SyncPlan plan = manifest.resumePlan(present);
    const std::set<std::string> mismatched(plan.mismatchedKeys.begin(), plan.mismatchedKeys.end());
    std::set<std::string> toCopy;
    for (const SyncObjectRef& object : plan.toCopy) toCopy.insert(object.key);

    std::vector<SyncObjectOutcome> outcomes;
    outcomes.reserve(manifest.objects.size());
    for (const SyncObjectRef& object : manifest.objects)
        if (!toCopy.contains(object.key))
            outcomes.push_back(SyncObjectOutcome{object.key, object.contentHash, object.size, SyncObjectOutcome::Status::skipped});

    std::optional<FileDescriptor> source;
    std::optional<FileDescriptor> root;
    for (const SyncObjectRef& object : plan.toCopy) {
        if (!source) source = openRootIfExists(sourceRoot);
        const std::optional<Bytes> bytes = source ? readUnder(source->get(), object.key) : std::nullopt;
        if (!bytes) throw CustomSyncError(Case::sourceMissing, object.key);
        if (hexDigest(*bytes) != object.contentHash) throw CustomSyncError(Case::sourceHashMismatch, object.key);

        if (!root) root = openOrMakeDestinationRoot(destinationRoot);
        auto [folder, name] = destinationFolderFor(root->get(), object.key);
        writeAtomically(folder.get(), name, *bytes, object.key);
        const std::optional<Bytes> written = readFileAt(folder.get(), name);
        if (!written || hexDigest(*written) != object.contentHash) throw CustomSyncError(Case::verificationFailed, object.key);
        outcomes.push_back(
            SyncObjectOutcome{object.key, object.contentHash, object.size,
                              mismatched.contains(object.key) ? SyncObjectOutcome::Status::recopied : SyncObjectOutcome::Status::copied});
    }

    // Keys are unique: ordered by code point after canonical normalisation (byte order of NFC).
    std::vector<std::pair<std::string, SyncObjectOutcome>> keyed;
    keyed.reserve(outcomes.size());
    for (SyncObjectOutcome& outcome : outcomes) keyed.emplace_back(Unicode::nfc(outcome.key), std::move(outcome));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SyncObjectOutcome> sorted;
    sorted.reserve(keyed.size());
    for (auto& [ignored, outcome] : keyed) sorted.push_back(std::move(outcome));

    SyncRunReceipt receipt(manifest.project, manifest.sourceId, destination.id, std::move(sorted));
    if (journal_) journal_(receipt);
    return receipt;
}

}  // namespace vantle
