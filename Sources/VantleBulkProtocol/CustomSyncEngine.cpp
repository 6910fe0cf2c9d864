#include "VantleBulkProtocol/CustomSyncEngine.h"

#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Base/WorkerThreads.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileWriteback.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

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

// The threads that read and hash a run's objects: one for each processor the process may use, at
// most `maximumHashingThreads`, and no more than hold `hashingBytes` at once of objects of the
// largest size the manifest declares (each thread holds the object it hashes).
constexpr std::size_t maximumHashingThreads = 8;
constexpr std::int64_t hashingBytes = std::int64_t{256} << 20;

std::int64_t largestDeclared(const SyncManifest& manifest) noexcept {
    std::int64_t largest = 1;
    for (const SyncObjectRef& object : manifest.objects) largest = std::max(largest, object.size);
    return largest;
}

std::size_t hashingThreads(const SyncManifest& manifest) noexcept {
    const auto byMemory = static_cast<std::size_t>(std::max<std::int64_t>(1, hashingBytes / largestDeclared(manifest)));
    return std::min({WorkerThreads::usableProcessors(), maximumHashingThreads, byMemory});
}

// How many source objects may be read and hashed ahead of the one being written: a few for each
// thread, within the same bound of memory.
std::size_t hashingAhead(const SyncManifest& manifest, std::size_t threads) noexcept {
    const auto byMemory = static_cast<std::size_t>(std::max<std::int64_t>(1, hashingBytes / largestDeclared(manifest)));
    return std::max<std::size_t>(1, std::min(4 * threads, byMemory));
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

// The object at a key below a root, each part opened from its parent without following a link;
// nothing when any part is missing, a link or unreadable.
std::optional<Bytes> readUnder(const FolderHandle& root, std::string_view key) {
    const std::vector<std::string> parts = partsOf(key);
    if (parts.empty()) return std::nullopt;
    std::optional<FolderHandle> folder;
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
        std::optional<FolderHandle> next = (folder ? *folder : root).openFolder(parts[index]);
        if (!next) return std::nullopt;
        folder = std::move(next);
    }
    return (folder ? *folder : root).readWholeFile(parts.back());
}

// The destination root, made with its missing parents when it is not there (`made` is then
// set). The root itself must be a folder, not a link; the folders above it resolve as the kernel
// resolves them.
FolderHandle openOrMakeDestinationRoot(const std::filesystem::path& root, bool& made) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, error))) {
        std::filesystem::create_directories(root, error);
        if (error) throw SystemError(error.value(), "create folder", root.string());
        made = true;
    }
    std::optional<FolderHandle> folder = FolderHandle::open(root);
    if (!folder) {
        if (errno == ENOTDIR || errno == ELOOP) throw CustomSyncError(Case::destinationNotADirectory);
        throw SystemError(errno, "open folder", root.string());
    }
    return std::move(*folder);
}

// The folders below the destination root that a run has opened, by the parts that lead to
// them ("a/b"), each made part by part without following a link and then kept open: a folder
// swapped for a link later cannot redirect a write into one already open. The renames made in
// them are made durable once, at the end of the run (WriteBatch).
using OpenFolders = std::map<std::string, FolderHandle>;

// The folder that holds the object's name (the root itself for a one-part key) and that name. A
// link where a folder or the object should be is refused.
// `made` is set when a folder had to be made on the way.
std::pair<const FolderHandle*, std::string> destinationPlaceFor(const FolderHandle& root, OpenFolders& opened, const std::string& key,
                                                                bool& made) {
    const std::vector<std::string> parts = partsOf(key);
    if (parts.empty()) throw CustomSyncError(Case::writeFailed, key);
    const FolderHandle* parent = &root;
    std::string path;
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
        const std::string& part = parts[index];
        path += (path.empty() ? "" : "/") + part;
        if (const auto found = opened.find(path); found != opened.end()) {
            parent = &found->second;
            continue;
        }
        const std::optional<FileStatus> entry = parent->entry(part);
        if (!entry) {
            if (errno != ENOENT) throw SystemError(errno, "create folder", key);
            if (parent->makeFolder(part, 0777))
                made = true;
            else if (errno != EEXIST)
                throw SystemError(errno, "create folder", key);
        } else if (entry->type == FileStatus::Type::symbolicLink) {
            throw CustomSyncError(Case::destinationSymlink, key);
        } else if (!entry->isDirectory()) {
            throw SystemError(ENOTDIR, "create folder", key);
        }
        std::optional<FolderHandle> next = parent->openFolder(part);
        if (!next) {
            if (errno == ELOOP) throw CustomSyncError(Case::destinationSymlink, key);
            throw SystemError(errno, "create folder", key);
        }
        parent = &opened.emplace(path, std::move(*next)).first->second;
    }
    if (const std::optional<FileStatus> entry = parent->entry(parts.back()); entry && entry->type == FileStatus::Type::symbolicLink)
        throw CustomSyncError(Case::destinationSymlink, key);
    return {parent, parts.back()};
}

// An object being written: a temporary file beside its name (".<name>.<UUID>.tmp", 0600, made
// new) holding its bytes, then renamed over the name once its data is durable. Every file's
// writeback is started once it is written; a file the destination root's syncfs covers is then
// closed, any other keeps its descriptor for an fsync of its own. A failed write leaves no
// temporary file.
class PendingWrite {
public:
    PendingWrite(const FolderHandle& folder, std::string name, ByteView bytes, std::string key, bool coveredWhole)
        : folder_(&folder), name_(std::move(name)), temporary_("." + name_ + "." + Uuid::randomUppercase() + ".tmp"), key_(std::move(key)),
          coveredWhole_(coveredWhole) {
        file_ = folder.createFile(temporary_, 0600);
        if (!file_.isOpen()) throw CustomSyncError(Case::writeFailed, key_);
        try {
            PrivateFiles::writeAll(file_.get(), bytes, temporary_);
        } catch (const SystemError&) {
            fail();
        }
        // Its writeback starts at once, so the disk writes while the next objects are read and
        // written, and the sync that makes it durable finds less left to do.
        FileWriteback::start(file_);
        if (coveredWhole_ && file_.close() != 0) fail();
    }

    bool coveredWhole() const noexcept { return coveredWhole_; }

    // Its data made durable by itself: its own fsync, or, for a file the root's syncfs was to
    // cover when that failed, the fsync of the file opened again, which reports what failed.
    void synchronise() {
        bool synchronised = false;
        if (file_.isOpen()) {
            synchronised = file_.synchronise() && file_.close() == 0;
        } else {
            const FileDescriptor again = folder_->openFile(temporary_);
            synchronised = again.isOpen() && again.synchronise();
        }
        if (!synchronised) fail();
    }
    // Renamed over its name, once its data is durable; the folder is made durable by the caller.
    void install() {
        if (!folder_->replace(temporary_, *folder_, name_)) fail();
        VANTLE_DURABLE_STEP("renamed " + name_);
    }
    const FolderHandle& folder() const noexcept { return *folder_; }

private:
    [[noreturn]] void fail() {
        file_ = FileDescriptor();
        (void)folder_->removeFile(temporary_);
        throw CustomSyncError(Case::writeFailed, key_);
    }

    const FolderHandle* folder_;
    std::string name_;
    std::string temporary_;
    std::string key_;
    bool coveredWhole_;
    FileDescriptor file_;
};

// How many written objects that sync one by one wait for their sync at once: the disk writes the
// later ones while the earlier are synced, instead of one round trip per object in turn.
constexpr std::size_t writeWindow = 64;

// How many objects, or bytes, at most wait on one syncfs: a run cut short loses no more than
// that of its progress (its temporary files stay), however many objects it copies. The bytes
// bound the usual batch: each syncfs costs a journal commit and every other program's dirty
// data besides the batch's, so objects of a common size (64 KiB) share one per 64 MiB.
constexpr std::size_t batchObjects = 1024;
constexpr std::size_t batchBytes = std::size_t{64} << 20;

// Up to this many folders whose entries a run changed are made durable by an fsync each; more,
// or new folders, by one syncfs, whose single journal commit costs less than their fsyncs.
constexpr std::size_t fewFolders = 4;

// The written objects of a run on their way into place (decision STO-10). An object on the
// destination root's file system, where that can be flushed whole, waits unsynced; the rest go
// the per-file way, each synced and renamed once `writeWindow` later ones are written behind it.
// Once a batch is written, and at the end, one syncfs makes every waiting object's data durable
// at once and they are renamed; at the end the folders they were renamed in are made durable. A
// failed syncfs sends each waiting object the per-file way.
class WriteBatch {
public:
    WriteBatch(const FolderHandle& root, const OpenFolders& opened) : root_(root), opened_(opened) {
        const std::optional<FileStatus> status = root.status();
        if (status && root.canSynchroniseFileSystem()) wholeDevice_ = status->device;
    }

    // Whether an object written in that folder is made durable by the root's syncfs.
    bool coversWhole(const FolderHandle& folder) const noexcept {
        if (!wholeDevice_) return false;
        const std::optional<FileStatus> status = folder.status();
        return status && status->device == *wholeDevice_;
    }
    void folderMade() noexcept { madeFolders_ = true; }

    void add(PendingWrite write, std::size_t bytes) {
        if (write.coveredWhole()) {
            covered_.push_back(std::move(write));
            coveredBytes_ += bytes;
            if (covered_.size() >= batchObjects || coveredBytes_ >= batchBytes) installCovered();
            return;
        }
        oneByOne_.push_back(std::move(write));
        if (oneByOne_.size() > writeWindow) installOldestOneByOne();
    }

    // Every object written so far durable and in place, then the folders it changed.
    void commit() {
        while (!oneByOne_.empty()) installOldestOneByOne();
        installCovered();
        synchroniseFolders();
    }
    // On the way out of a failed run: whatever can still be put in place, failures passed over.
    void commitWhatCan() noexcept {
        try {
            while (!oneByOne_.empty()) try {
                    installOldestOneByOne();
                } catch (const CustomSyncError&) {
                }
            if (!covered_.empty() && !root_.synchroniseFileSystem())
                for (PendingWrite& write : covered_) try {
                        write.synchronise();
                    } catch (const CustomSyncError&) {
                    }
            for (PendingWrite& write : covered_) try {
                    write.install();
                    renamedIn_.insert(&write.folder());
                } catch (const CustomSyncError&) {
                }
            covered_.clear();
            synchroniseFolders();
        } catch (...) {
        }
    }

private:
    // The objects waiting on the syncfs made durable by it and renamed into place.
    void installCovered() {
        if (!covered_.empty() && !root_.synchroniseFileSystem())
            for (PendingWrite& write : covered_) write.synchronise();
        while (!covered_.empty()) {
            covered_.front().install();
            renamedIn_.insert(&covered_.front().folder());
            covered_.pop_front();
        }
        coveredBytes_ = 0;
    }

    void installOldestOneByOne() {
        PendingWrite oldest = std::move(oneByOne_.front());
        oneByOne_.pop_front();
        oldest.synchronise();
        oldest.install();
        renamedIn_.insert(&oldest.folder());
    }

    // The renames survive a power loss once their folders are durable; so do the folders made
    // this run, and their entries, once the folders above them are.
    void synchroniseFolders() {
        if (renamedIn_.empty() && !madeFolders_) return;
        const bool oneFileSystem =
            wholeDevice_ && std::all_of(opened_.begin(), opened_.end(), [&](const auto& folder) { return coversWhole(folder.second); });
        if (oneFileSystem && !madeFolders_ && renamedIn_.size() <= fewFolders) {
            for (const FolderHandle* folder : renamedIn_) (void)folder->synchronise();
        } else if (!oneFileSystem || !root_.synchroniseFileSystem()) {
            for (const auto& [path, folder] : opened_) (void)folder.synchronise();
            (void)root_.synchronise();
        }
        renamedIn_.clear();
        madeFolders_ = false;
    }

    const FolderHandle& root_;
    const OpenFolders& opened_;
    std::optional<std::uint64_t> wholeDevice_;
    std::deque<PendingWrite> oneByOne_;
    std::deque<PendingWrite> covered_;
    std::size_t coveredBytes_ = 0;
    std::set<const FolderHandle*> renamedIn_;
    bool madeFolders_ = false;
};

// A key's last part and the text before it, both within the key: "a/b/./" ends in "b", after
// "a/". The part is empty when the key has none.
std::pair<std::string_view, std::string_view> lastPartOf(std::string_view key) noexcept {
    for (;;) {
        const std::size_t slash = key.rfind('/');
        if (slash == std::string_view::npos) return {{}, key == "." ? std::string_view() : key};
        const std::string_view last = key.substr(slash + 1);
        if (!last.empty() && last != ".") return {key.substr(0, slash), last};
        key = key.substr(0, slash);
    }
}

// The entries below the destination root, each part of a key opened from its parent without
// following a link, each folder opened once per run. The keys it is given outlive it: the folder
// of a key is remembered by the key's text before its last part, so the keys of one folder find
// it with one lookup.
class DestinationReader {
public:
    explicit DestinationReader(const FolderHandle& root) : root_(root) {}

    // The entry at the key itself, a link described and not followed.
    std::optional<FileStatus> entry(std::string_view key) {
        const auto [before, name] = lastPartOf(key);
        const FolderHandle* folder = name.empty() ? nullptr : folderAt(before);
        return folder ? folder->entry(name) : std::nullopt;
    }
    // The open folder that holds the key's entry and the entry's name within the key; no folder
    // when one on the way is missing or a link. The folder stays open as long as the reader.
    std::pair<const FolderHandle*, std::string_view> place(std::string_view key) {
        const auto [before, name] = lastPartOf(key);
        return {name.empty() ? nullptr : folderAt(before), name};
    }

private:
    // The folder the text names; nothing when one on the way is missing or a link.
    const FolderHandle* folderAt(std::string_view text) {
        if (const auto known = byText_.find(text); known != byText_.end()) return known->second;
        const FolderHandle* folder = &root_;
        std::string path;
        for (const std::string& part : partsOf(text)) {
            path += (path.empty() ? "" : "/") + part;
            auto found = folders_.find(path);
            if (found == folders_.end()) found = folders_.emplace(path, folder->openFolder(part)).first;
            if (!found->second) {
                folder = nullptr;
                break;
            }
            folder = &*found->second;
        }
        byText_.emplace(text, folder);
        return folder;
    }

    const FolderHandle& root_;
    std::map<std::string, std::optional<FolderHandle>> folders_;  // by the parts that lead to them
    std::unordered_map<std::string_view, const FolderHandle*> byText_;
};

// The file system's time now, in its own granularity: the status-change time of a file made in
// the folder (".vantle-sync-clock.<UUID>.tmp", removed at once). Nothing when none can be made.
struct FileSystemTime {
    std::int64_t changed = 0;  // nanoseconds since the epoch
    std::uint64_t device = 0;

    static std::optional<FileSystemTime> in(const FolderHandle& folder) {
        const std::string name = ".vantle-sync-clock." + Uuid::randomUppercase() + ".tmp";
        const FileDescriptor file = folder.createFile(name, 0600);
        if (!file.isOpen()) return std::nullopt;
        const std::optional<FileStatus> status = FileStatus::ofDescriptor(file.get());
        (void)folder.removeFile(name);
        if (!status) return std::nullopt;
        return FileSystemTime{status->changed.seconds * 1'000'000'000 + status->changed.nanoseconds, status->device};
    }
};

}  // namespace

CustomSyncError::CustomSyncError(Case c, std::string key) : CaseDetailError(c, sentenceFor(c, key), key) {}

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

    // What is known of each listed object, by its place in the manifest: the hash of its copy at
    // the destination, none when there is none, and the record this run keeps of it.
    struct Known {
        const std::string* hash = nullptr;
        SyncObjectState* record = nullptr;
    };
    std::vector<Known> known(manifest.objects.size());
    // What the last successful run recorded of each object, and what this run records: an
    // object whose record still describes its file is known by the record's hash, unread.
    std::optional<SyncDestinationState> kept = state_ ? state_->load(destination) : std::nullopt;
    std::deque<SyncObjectState> madeRecords;
    std::deque<std::string> unrecordedHashes;
    if (const std::optional<FolderHandle> root = FolderHandle::open(destinationRoot)) {
        std::unordered_map<std::string_view, SyncObjectState*> keptByKey;
        if (kept) {
            keptByKey.reserve(kept->objects.size());
            for (SyncObjectState& record : kept->objects) keptByKey.emplace(record.key, &record);
        }
        DestinationReader reader(*root);
        const std::optional<FileSystemTime> settled = state_ ? FileSystemTime::in(*root) : std::nullopt;
        // The objects no record describes are read and hashed on several threads, each from its
        // folder opened here, and what was found is then taken in manifest order.
        struct Unknown {
            std::size_t index;
            const FolderHandle* folder;
            std::string_view name;
            FileStatus status;
            std::optional<std::string> hash;
            std::exception_ptr failure;
        };
        std::vector<Unknown> unknown;
        for (std::size_t index = 0; index < manifest.objects.size(); ++index) {
            const SyncObjectRef& object = manifest.objects[index];
            if (const auto found = keptByKey.find(object.key); found != keptByKey.end()) {
                if (const std::optional<FileStatus> entry = reader.entry(object.key); entry && found->second->describes(*entry)) {
                    known[index] = Known{&found->second->contentHash, found->second};
                    continue;
                }
            }
            const auto [folder, name] = reader.place(object.key);
            if (folder) unknown.push_back(Unknown{index, folder, name, {}, std::nullopt, nullptr});
        }
        WorkerThreads::forEach(unknown.size(), hashingThreads(manifest), [&](std::size_t at) {
            Unknown& object = unknown[at];
            try {
                if (const std::optional<Bytes> bytes = object.folder->readWholeFile(object.name, &object.status))
                    object.hash = hexDigest(*bytes);
            } catch (...) {
                object.failure = std::current_exception();
            }
        });
        for (Unknown& object : unknown) {
            if (object.failure) std::rethrow_exception(object.failure);
            if (!object.hash) continue;
            if (settled && settled->device == object.status.device) {
                SyncObjectState& record = madeRecords.emplace_back(
                    SyncObjectState::of(manifest.objects[object.index].key, std::move(*object.hash), object.status, settled->changed));
                known[object.index] = Known{&record.contentHash, &record};
            } else {
                known[object.index].hash = &unrecordedHashes.emplace_back(std::move(*object.hash));
            }
        }
    }

    // An object whose copy there has the manifest's hash is skipped; any other is written, again
    // when there was a copy of another hash.
    std::vector<SyncObjectOutcome> outcomes;
    outcomes.reserve(manifest.objects.size());
    std::vector<std::size_t> toWrite;
    for (std::size_t index = 0; index < manifest.objects.size(); ++index) {
        const SyncObjectRef& object = manifest.objects[index];
        if (known[index].hash && *known[index].hash == object.contentHash)
            outcomes.push_back(SyncObjectOutcome{object.key, object.contentHash, object.size, SyncObjectOutcome::Status::skipped});
        else
            toWrite.push_back(index);
    }

    std::optional<FolderHandle> source;
    std::optional<FolderHandle> root;
    OpenFolders opened;
    std::optional<WriteBatch> batch;
    struct Written {
        std::size_t index;
        const FolderHandle* holder;
        std::string name;
    };
    std::vector<Written> written;
    written.reserve(toWrite.size());
    // Each object is read at the source and hashed on one of several threads, a few objects ahead
    // of the one being written, and written in manifest order on this one, which meets a missing
    // or changed object where one thread would: after every object before it is written.
    struct SourceObject {
        std::optional<Bytes> bytes;
        bool matches = false;
    };
    const std::size_t threads = hashingThreads(manifest);
    if (!toWrite.empty()) source = FolderHandle::open(sourceRoot);
    // On the way out of a failed run, the objects already written are still put in place.
    try {
        WorkerThreads::inOrder<SourceObject>(
            toWrite.size(), threads, hashingAhead(manifest, threads),
            [&](std::size_t at) {
                const SyncObjectRef& object = manifest.objects[toWrite[at]];
                SourceObject read{source ? readUnder(*source, object.key) : std::nullopt};
                read.matches = read.bytes && hexDigest(*read.bytes) == object.contentHash;
                return read;
            },
            [&](std::size_t at, SourceObject read) {
                const std::size_t index = toWrite[at];
                const SyncObjectRef& object = manifest.objects[index];
                if (!read.bytes) throw CustomSyncError(Case::sourceMissing, object.key);
                if (!read.matches) throw CustomSyncError(Case::sourceHashMismatch, object.key);

                bool made = false;
                if (!root) {
                    root = openOrMakeDestinationRoot(destinationRoot, made);
                    batch.emplace(*root, opened);
                }
                auto [holder, name] = destinationPlaceFor(*root, opened, object.key, made);
                if (made) batch->folderMade();
                batch->add(PendingWrite(*holder, name, *read.bytes, object.key, batch->coversWhole(*holder)), read.bytes->size());
                written.push_back(Written{index, holder, std::move(name)});
            });
        if (batch) batch->commit();
    } catch (...) {
        if (batch) batch->commitWhatCan();
        throw;
    }

    // Each object written is read back once all are, after the file system's clock is read:
    // its record then shows that the clock had passed its last change before it was read.
    // They are read back and hashed on several threads, and checked in manifest order.
    const std::optional<FileSystemTime> settled = state_ && root && !written.empty() ? FileSystemTime::in(*root) : std::nullopt;
    struct ReadBack {
        FileStatus status;
        bool matches = false;
        std::exception_ptr failure;
    };
    std::vector<ReadBack> readBack(written.size());
    WorkerThreads::forEach(written.size(), threads, [&](std::size_t at) {
        const Written& entry = written[at];
        try {
            const std::optional<Bytes> bytes = entry.holder->readWholeFile(entry.name, &readBack[at].status);
            readBack[at].matches = bytes && hexDigest(*bytes) == manifest.objects[entry.index].contentHash;
        } catch (...) {
            readBack[at].failure = std::current_exception();
        }
    });
    for (std::size_t at = 0; at < written.size(); ++at) {
        const Written& entry = written[at];
        const SyncObjectRef& object = manifest.objects[entry.index];
        if (readBack[at].failure) std::rethrow_exception(readBack[at].failure);
        if (!readBack[at].matches) throw CustomSyncError(Case::verificationFailed, object.key);
        const FileStatus& status = readBack[at].status;
        Known& found = known[entry.index];
        const bool again = found.hash != nullptr;
        found.record = settled && settled->device == status.device
                           ? &madeRecords.emplace_back(SyncObjectState::of(object.key, object.contentHash, status, settled->changed))
                           : nullptr;
        outcomes.push_back(SyncObjectOutcome{object.key, object.contentHash, object.size,
                                             again ? SyncObjectOutcome::Status::recopied : SyncObjectOutcome::Status::copied});
    }

    if (state_) {
        // The records, in manifest order, moved out of what was loaded and made: nothing reads
        // them after this.
        SyncDestinationState next{destination.id, destination.kind.localDirectoryPath, {}};
        next.objects.reserve(manifest.objects.size());
        for (const Known& found : known)
            if (found.record) next.objects.push_back(std::move(*found.record));
        // The records only spare reads: when they cannot be kept, the next run reads every
        // object, and the older records it finds describe no object this run rewrote.
        try {
            state_->save(destination, next);
        } catch (...) {
        }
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
