/*
 * Keeps a vault as a folder: a sealed snapshot and a manifest for each generation, installed once
 * under immutable names, and one descriptor that names the current head and is the only file
 * replaced. A write goes snapshot, manifest, descriptor, so the head moves last and an interrupted
 * write can be repeated with the same bytes. Each file is staged in a temporary sibling,
 * synchronized, read back and validated before it takes its name. Readers hold a shared lock on
 * the root folder and writers an exclusive one, with the object's mutex taken first in both cases.
 * Nearly every operation rests on scanArtifacts, which proves the manifest chain from generation 1
 * and opens each snapshot. The class methods at the end pass their mutex, root and key to the free
 * functions that do the work.
 */
#include "VantleRecoveryPersistence/RecoveryVaultStore.h"

#include "VantleDocuments/StrictJSONValue.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantleRecoveryPersistence/RecoveryVaultLayout.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace vantle {

namespace VaultStoreFiles {

namespace {

using StoreCase = RecoveryVaultStoreError::Case;
using StorePoint = RecoveryVaultStoreCrashPoint;
using Validation = std::function<void(ByteView)>;

using RecoveryVaultLayout::descriptorName;
using RecoveryVaultLayout::manifestsName;
using RecoveryVaultLayout::snapshotsName;
constexpr std::size_t readChunkBytes = 65536;
constexpr mode_t storeFolderMode = 0700;
constexpr mode_t storeFileMode = 0600;

// Being noreturn, this may end a function that returns a value, as in pathEntryExists, without a
// return statement after it.
[[noreturn]] void refuse(StoreCase c) { throw RecoveryVaultStoreError(c); }

// Thrown by the unlocked open for a folder that holds no vault yet; open() turns it into none.
struct EmptyStore {};

// The sizes are compared first because this form of std::equal reads as many elements of b as a
// holds, and would run past the end of a shorter b.
bool sameBytes(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

using RecoveryVaultLayout::isTemporaryName;

// For "3--ab.json" this gives ".vt-txn-<uuid>-3--ab.json.tmp". The random part keeps attempts at
// the same file apart. The shape has to stay one that isTemporaryName accepts, since scans skip
// leftovers and cleaning removes them by that test alone.
std::string temporarySiblingName(std::string_view finalName) { return ".vt-txn-" + Uuid::random() + "-" + std::string(finalName) + ".tmp"; }

// The last component of manifestRelativePath: "<generation>--<hex of the digest>.json".
std::string manifestFileName(const RecoveryVaultManifestArtifact& manifest) {
    // Drops the seven-character prefix of the digest. A digest of seven characters or fewer gives
    // an empty part instead of an exception from substr, so generation 3 would then be named
    // "3--.json", which scanArtifacts compares with the real entry name.
    const std::string hex = manifest.digest.size() > 7 ? manifest.digest.substr(7) : std::string();
    return std::to_string(manifest.generation) + "--" + hex + ".json";
}

// The manifest format accepts only "snapshots/<generation>--<hex>.vtvault".
std::string snapshotFileName(const RecoveryVaultManifestArtifact& manifest) {
    // "snapshots/3--ab.vtvault" gives "3--ab.vtvault"; a path without a slash is returned whole.
    // The result is looked up through the open "snapshots" folder, so it has to be a bare name.
    const std::size_t slash = manifest.snapshotPath.rfind('/');
    return slash == std::string::npos ? manifest.snapshotPath : manifest.snapshotPath.substr(slash + 1);
}

// Only ENOENT counts as absent. Another error is refused, because callers take false to mean that
// there is no vault or that the root may be created.
bool pathEntryExists(const std::filesystem::path& path) {
    if (FileStatus::ofEntry(path)) return true;
    if (errno == ENOENT) return false;
    refuse(StoreCase::ioFailure);
}

// The same rule for a name inside an open folder: false lets callers install a file or report that
// no descriptor exists, so a failed lookup must not pass for a missing entry.
bool entryExists(const FolderHandle& folder, std::string_view name) {
    if (folder.entry(name)) return true;
    if (errno == ENOENT) return false;
    refuse(StoreCase::ioFailure);
}

// The store's root: a real folder, not a link, opened once; every later call works from it.
FolderHandle openRoot(const std::filesystem::path& root) {
    std::optional<FolderHandle> handle = FolderHandle::open(root);
    if (!handle) {
        // errno separates a path that is a link, is not a folder or is gone from a plain failure
        // to open it; the first group is reported as an unsafe object.
        if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) refuse(StoreCase::unsafeFilesystemObject);
        refuse(StoreCase::ioFailure);
    }
    return std::move(*handle);
}

}  // namespace

// Where a call finds the root: the folder a caller opened and checked, never its path again, or
// else the path, opened once per call.
struct StoreRoot {
    // Both members are borrowed: the path by reference and the handle by pointer. A StoreRoot is
    // therefore good only while the object that owns them lives, and is meant to be passed down
    // within one call.
    const std::filesystem::path& path;
    const FolderHandle* opened = nullptr;
};

namespace {

// An opened folder counts as existing without a look at its path, which may by now name something
// else or nothing.
bool rootExists(const StoreRoot& root) { return root.opened != nullptr || pathEntryExists(root.path); }

// With an opened root each call works on a duplicate of its own, so that the caller's handle stays
// open when the call's handle is closed.
FolderHandle openRoot(const StoreRoot& root) {
    if (root.opened == nullptr) return openRoot(root.path);
    std::optional<FolderHandle> handle = root.opened->duplicate();
    if (!handle) refuse(StoreCase::ioFailure);
    return std::move(*handle);
}

// "snapshots" or "manifests": a real folder in the root, never a link.
FolderHandle subfolder(const FolderHandle& root, std::string_view name) {
    // A missing folder, a link and a folder that cannot be opened are not told apart here. Code
    // that may create the folder has to ask entryExists first, as ensureDirectories does.
    std::optional<FolderHandle> handle = root.openFolder(name);
    if (!handle) refuse(StoreCase::unsafeFilesystemObject);
    return std::move(*handle);
}

// The names are collected before the caller acts on them, which lets cleanTemporarySiblings remove
// entries while it walks the list.
std::vector<std::string> safeEntryNames(const FolderHandle& folder) {
    std::optional<std::vector<std::string>> names = FolderEntries::names(folder);
    if (!names) refuse(StoreCase::ioFailure);
    return std::move(*names);
}

// Reads from the start of the file, whatever the current offset. StagedWrite depends on this: it
// reads back through the descriptor it has just written with, whose offset stands at the end.
Bytes readAll(const FileDescriptor& file, std::int64_t maximumBytes) {
    if (!FolderEntries::rewind(file)) refuse(StoreCase::ioFailure);
    Bytes bytes;
    Bytes chunk(readChunkBytes);
    for (;;) {
        const ssize_t count = file.readSome(chunk.data(), chunk.size());
        if (count < 0) refuse(StoreCase::ioFailure);
        if (count == 0) return bytes;
        // Checked before the bytes are added, so the result never exceeds the maximum even if the
        // file grew after its size was examined. With a maximum of 100000, reads of 65536 and
        // 34464 bytes pass, and one byte more is refused.
        if (static_cast<std::int64_t>(bytes.size()) + count > maximumBytes) refuse(StoreCase::unsafeFilesystemObject);
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
    }
}

// The status is taken from the open descriptor and not from the name, so the file that is checked
// is the file that is read, even if the name is given to another file in between.
Bytes readSafeFile(const FolderHandle& folder, std::string_view name, std::int64_t maximumBytes) {
    const FileDescriptor file = folder.openFile(name);
    if (!file.isOpen()) refuse(errno == ELOOP ? StoreCase::unsafeFilesystemObject : StoreCase::ioFailure);
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(file.get());
    if (!status || RecoveryVaultLayout::fileFault(*status, maximumBytes) != RecoveryVaultLayout::FileFault::none)
        refuse(StoreCase::unsafeFilesystemObject);
    return readAll(file, maximumBytes);
}

// Turns a SystemError from the write into the store's own ioFailure, so callers see one kind of
// error for failed file access.
void writeAll(const FileDescriptor& file, ByteView data) {
    try {
        PrivateFiles::writeAll(file.get(), data, {});
    } catch (const SystemError&) {
        refuse(StoreCase::ioFailure);
    }
}

// The descriptor must allow reading as well as writing, because StagedWrite reads the data back
// through it.
FileDescriptor createExclusiveFile(const FolderHandle& folder, std::string_view name) {
    FileDescriptor file = FolderEntries::createForUpdate(folder, name, storeFileMode);
    if (!file.isOpen()) refuse(errno == ELOOP ? StoreCase::unsafeFilesystemObject : StoreCase::ioFailure);
    // A mode given at creation is reduced by the process umask; setting it again afterwards makes
    // it exactly 0600.
    if (!file.setMode(storeFileMode)) refuse(StoreCase::ioFailure);
    return file;
}

// A temporary this store made, removed on the way out unless an injected crash keeps it; a
// failed removal is left to the next commit's cleaning.
class TemporaryName {
public:
    TemporaryName(const FolderHandle& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~TemporaryName() {
        // After a successful rename this still runs, but the temporary name is gone by then, so
        // nothing is removed and the result is ignored.
        if (armed_) FolderEntries::removeFile(folder_, name_);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    // Called only once the file has been created, so that a failed creation does not lead to the
    // removal of a file this object did not make.
    void arm() noexcept { armed_ = true; }
    void keep() noexcept { armed_ = false; }
    const std::string& name() const noexcept { return name_; }

private:
    // Held by reference, so the folder handle has to outlive this object.
    const FolderHandle& folder_;
    std::string name_;
    bool armed_ = false;
};

// Leaves the folder as a killed process would: the temporary stays where it is for the next writer
// to clean. After the rename keep() changes nothing on disk, since the file already has its final
// name.
[[noreturn]] void crashAt(FileDescriptor& file, TemporaryName& temporary, StorePoint point) {
    file.reset();
    temporary.keep();
    throw RecoveryVaultStoreError::injectedCrash(point);
}

// The first half of every write of the store: the bytes in a fresh temporary sibling of `name`
// (exclusive, 0600), synchronized, read back the same and validated as read, then the crash point
// of that moment. The temporary goes on every way out until the caller renames it into place.
class StagedWrite {
public:
    // A throw from the body still destroys the two members, so a failed write, sync, comparison or
    // validation closes the file and removes the temporary although no StagedWrite was ever
    // completed.
    StagedWrite(const FolderHandle& folder, std::string_view name, ByteView data, std::int64_t maximumBytes, const Validation& validate,
                StorePoint synchronizedPoint, const StorePoint* crashPoint)
        : temporary_(folder, temporarySiblingName(name)), file_(createExclusiveFile(folder, temporary_.name())) {
        temporary_.arm();
        writeAll(file_, data);
        // The data must be on disk before the rename. Otherwise a power loss could leave the final
        // name in place with incomplete contents.
        if (!file_.synchronise()) refuse(StoreCase::ioFailure);
        const Bytes readBack = readAll(file_, maximumBytes);
        if (!sameBytes(readBack, data)) refuse(StoreCase::ioFailure);
        // A validation has no result: it accepts by returning and rejects by throwing. It is given
        // the bytes read back, not the bytes handed in.
        validate(readBack);
        crashIf(synchronizedPoint, crashPoint);
    }
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;

    const std::string& name() const noexcept { return temporary_.name(); }
    // The written file closed: NTFS through FUSE counts a name unlinked while the file is open
    // as a link until it closes.
    void close() noexcept { file_.reset(); }
    // Stops here, the temporary kept, when `point` is the crash point the caller injects.
    void crashIf(StorePoint point, const StorePoint* crashPoint) {
        // A null pointer means that no crash is injected, which is the normal case.
        if (crashPoint != nullptr && *crashPoint == point) crashAt(file_, temporary_, point);
    }

private:
    // The order of these two members matters. The file is created under the name held by
    // temporary_, and on destruction the file closes before the temporary is removed.
    TemporaryName temporary_;
    FileDescriptor file_;
};

// Moves a staged temporary to its immutable name, never over a name that is taken (EEXIST). A
// file system with neither rename flags nor hard links (exFAT through FUSE) gets a plain rename
// onto a name just found free: every writer of a store holds its exclusive lock, so no other
// writer can take the name in between.
bool placeNoReplace(const FolderHandle& folder, const std::string& temporary, std::string_view name) {
    // On failure errno is left for installImmutable, which treats EEXIST as a taken name and
    // anything else as an I/O failure. Nothing between the failed move and that test may change
    // it.
    if (folder.moveFileNoReplace(temporary, name)) return true;
    if (errno != EPERM) return false;
    if (entryExists(folder, name)) {
        // A lookup that finds the entry does not report EEXIST by itself, so it is set here to
        // make this branch look like a refused move.
        errno = EEXIST;
        return false;
    }
    return folder.replace(temporary, folder, name);
}

void installImmutable(const FolderHandle& folder, std::string_view name, ByteView data, std::int64_t maximumBytes,
                      StorePoint synchronizedPoint, StorePoint installedPoint, const StorePoint* crashPoint, const Validation& validate) {
    // A name already present is never rewritten. Equal bytes count as installed, which is what
    // lets an interrupted commit or archive install be repeated; different bytes are a conflict.
    // No crash point fires on this path because nothing is written.
    if (entryExists(folder, name)) {
        const Bytes existing = readSafeFile(folder, name, maximumBytes);
        if (!sameBytes(existing, data)) refuse(StoreCase::immutableConflict);
        validate(existing);
        return;
    }
    StagedWrite staged(folder, name, data, maximumBytes, validate, synchronizedPoint, crashPoint);

    // Closed before the move, so that the link count seen when the installed file is read again
    // does not include a name that has just gone.
    staged.close();
    if (placeNoReplace(folder, staged.name(), name)) {
        VANTLE_DURABLE_STEP("renamed " + std::string(name));
        // Synchronizing the folder makes the new name durable; synchronizing the file earlier
        // covered only its contents. The installed crash point comes after this, so it stands for
        // a finished installation.
        if (!folder.synchronise()) refuse(StoreCase::ioFailure);
        staged.crashIf(installedPoint, crashPoint);
        // Read again by its final name, through the same checks a later reader applies, so success
        // means that the file can be opened as it now stands.
        const Bytes installed = readSafeFile(folder, name, maximumBytes);
        if (!sameBytes(installed, data)) refuse(StoreCase::ioFailure);
        validate(installed);
    } else if (errno == EEXIST) {
        // Another writer installed the name first: the same bytes are as good as ours.
        const Bytes existing = readSafeFile(folder, name, maximumBytes);
        if (!sameBytes(existing, data)) refuse(StoreCase::immutableConflict);
        validate(existing);
    } else {
        refuse(StoreCase::ioFailure);
    }
}

// No value means that no descriptor exists. That differs from a descriptor that is there but
// cannot be read or is refused, which throws.
std::optional<Bytes> readDescriptorBytesIfPresent(const FolderHandle& root) {
    if (!entryExists(root, descriptorName)) return std::nullopt;
    return readSafeFile(root, descriptorName, RecoveryVaultStore::maximumDescriptorBytes);
}

// The expected data is what the operation read at its start; no value means that there was no
// descriptor then and there must be none now.
void installDescriptor(const FolderHandle& root, ByteView data, const std::optional<Bytes>& expectedExistingData, ByteView uvr,
                       const StorePoint* crashPoint) {
    // The authenticated result is dropped; only the throw on a bad descriptor matters here.
    const auto authenticates = [&](ByteView bytes) { RecoveryVaultContractValidator::authenticatedDescriptor(bytes, uvr); };
    StagedWrite staged(root, descriptorName, data, RecoveryVaultStore::maximumDescriptorBytes, authenticates,
                       StorePoint::descriptorDataSynchronized, crashPoint);

    // The only replacement in the store, and only of the very bytes the operation started from.
    VANTLE_DURABLE_STEP("replacing " + std::string(descriptorName));
    // This comparison of optionals covers both cases: a descriptor that appeared where none was
    // expected is refused just like one whose bytes changed.
    if (readDescriptorBytesIfPresent(root) != expectedExistingData) refuse(StoreCase::invalidGraph);
    // This rename moves the head. Until it happens the old descriptor, or none, is in place,
    // whatever snapshots and manifests have been added.
    if (!FolderEntries::renameReplacing(root, staged.name(), root, descriptorName)) refuse(StoreCase::ioFailure);
    VANTLE_DURABLE_STEP("renamed " + std::string(descriptorName));
    if (!root.synchronise()) refuse(StoreCase::ioFailure);
    staged.crashIf(StorePoint::descriptorInstalled, crashPoint);
    const Bytes installed = readSafeFile(root, descriptorName, RecoveryVaultStore::maximumDescriptorBytes);
    if (!sameBytes(installed, data)) refuse(StoreCase::ioFailure);
    authenticates(installed);
}

// Creates what is missing (the root with its parents, "snapshots", "manifests"), all 0700, and
// makes each creation durable in its parent. A store in a folder the person chose never makes
// that folder: gone, it is on a drive no longer there, and the same path on this computer's own
// disk is not where the person put the copy. Returns the root, opened.
FolderHandle ensureDirectories(const StoreRoot& place, bool mayCreateRoot) {
    const std::filesystem::path& rootPath = place.path;
    // Remembered before anything is created, because the end of the function needs it to decide
    // which folders to synchronize.
    const bool rootExisted = rootExists(place);
    if (!rootExisted && !mayCreateRoot) refuse(StoreCase::ioFailure);
    if (!rootExisted) PrivateFiles::createMissingFolders(rootPath, storeFolderMode);
    FolderHandle root = openRoot(place);
    bool subfolderCreated = false;
    for (const std::string_view name : {snapshotsName, manifestsName}) {
        if (!entryExists(root, name)) {
            // Unlike the other failures here, this one leaves as a SystemError carrying errno and
            // the path, not as a store refusal.
            if (!root.makeFolder(name, storeFolderMode)) throw SystemError(errno, "mkdir", (rootPath / name).string());
            subfolderCreated = true;
        }
        // Opened only as a check: an entry of that name that is a link or a file is refused before
        // any mode is changed.
        subfolder(root, name);
    }
    // Modes are set on folders that already existed too, so a root or subfolder with wider access
    // is narrowed to 0700 on each write.
    if (!root.setMode(storeFolderMode)) refuse(StoreCase::ioFailure);
    for (const std::string_view name : {snapshotsName, manifestsName}) {
        if (!subfolder(root, name).setMode(storeFolderMode)) refuse(StoreCase::ioFailure);
    }
    if (!rootExisted) {
        // A new root is an entry of its parent and the subfolders are entries of the root, so both
        // are synchronized. With an old root only a new subfolder calls for a sync, and if nothing
        // was created there is none.
        const std::optional<FolderHandle> parent = FolderHandle::open(rootPath.parent_path());
        if (!parent || !parent->synchronise() || !root.synchronise()) refuse(StoreCase::ioFailure);
    } else if (subfolderCreated) {
        if (!root.synchronise()) refuse(StoreCase::ioFailure);
    }
    return root;
}

// Both subfolders must open, and the root may hold no entry beyond the names the layout knows.
// Writers run this before they clean, so leftovers in the root go through this name check as well.
void validateExistingLayout(const FolderHandle& root) {
    subfolder(root, snapshotsName);
    subfolder(root, manifestsName);
    for (const std::string& name : safeEntryNames(root)) {
        if (!RecoveryVaultLayout::isRootEntryName(name)) refuse(StoreCase::unsafeFilesystemObject);
    }
}

// Needs the exclusive lock. With it held no other writer of the store is at work, so a temporary
// name found here belongs to an abandoned write and not to one in progress.
void cleanTemporarySiblings(const FolderHandle& root) {
    const FolderHandle snapshots = subfolder(root, snapshotsName);
    const FolderHandle manifests = subfolder(root, manifestsName);
    for (const FolderHandle* folder : {&root, &snapshots, &manifests}) {
        for (const std::string& name : safeEntryNames(*folder)) {
            // An entry that is already gone is the wanted result, so ENOENT is passed over.
            if (isTemporaryName(name) && !FolderEntries::removeFile(*folder, name) && errno != ENOENT) refuse(StoreCase::ioFailure);
        }
    }
}

// Tells an empty store from a broken one when there is no descriptor. Temporaries are ignored
// because a first commit that was cut short may have left nothing else, and readers do not clean.
bool containsNonTemporaryArtifacts(const FolderHandle& root) {
    for (const std::string_view folder : {snapshotsName, manifestsName}) {
        for (const std::string& name : safeEntryNames(subfolder(root, folder))) {
            if (!isTemporaryName(name)) return true;
        }
    }
    return false;
}

// A locked root folder: the flock is given up on every way out.
class RootLock {
public:
    // If the lock is refused the constructor throws and the destructor does not run, so a lock
    // that was never held is not released.
    RootLock(const FolderHandle& root, FolderEntries::LockMode mode) : root_(root) {
        if (!FolderEntries::lock(root_, mode)) refuse(StoreCase::ioFailure);
    }
    // An flock belongs to the open file description, so closing one descriptor does not end it
    // while a duplicate is open; the explicit unlock covers that case.
    ~RootLock() { FolderEntries::unlock(root_); }
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

private:
    const FolderHandle& root_;
};

// The outcome of a full scan. The manifests are in ascending order without gaps, so index i holds
// generation i + 1, and callers index by that rule. The unreferenced names are snapshots that no
// manifest points to, as left by a write stopped between snapshot and manifest.
struct ArtifactScan {
    std::vector<RecoveryVaultManifestArtifact> manifests;
    std::map<std::string, SecretBytes> snapshotPlaintexts;  // by manifest digest
    std::set<std::string> unreferencedSnapshotNames;
};

// No value stands for an absent descriptor only; one that fails authentication throws.
std::optional<RecoveryVaultDescriptorArtifact> readDescriptorIfPresent(const FolderHandle& root, ByteView uvr) {
    const std::optional<Bytes> bytes = readDescriptorBytesIfPresent(root);
    if (!bytes) return std::nullopt;
    return RecoveryVaultContractValidator::authenticatedDescriptor(*bytes, uvr);
}

// Reads the whole store and proves it consistent, or refuses. The caller must hold the lock, and
// supplies the salt from a descriptor it has authenticated: the stored one when opening, the
// incoming one when writing. Snapshots without a manifest are reported and not refused, since
// openUnlocked rejects them while the writers can resume from one.
ArtifactScan scanArtifacts(const FolderHandle& root, ByteView uvr, ByteView manifestAuthenticationSalt) {
    const FolderHandle snapshots = subfolder(root, snapshotsName);
    const FolderHandle manifests = subfolder(root, manifestsName);
    const std::vector<std::string> manifestNames = safeEntryNames(manifests);
    const std::vector<std::string> snapshotNames = safeEntryNames(snapshots);

    ArtifactScan scan;
    std::set<std::int64_t> generations;
    std::set<std::string> digests;
    for (const std::string& name : manifestNames) {
        if (isTemporaryName(name)) continue;
        if (!RecoveryVaultLayout::isManifestEntryName(name)) refuse(StoreCase::unsafeFilesystemObject);
        RecoveryVaultManifestArtifact manifest = RecoveryVaultContractValidator::authenticatedManifest(
            readSafeFile(manifests, name, RecoveryVaultStore::maximumManifestBytes), uvr, manifestAuthenticationSalt);
        // The name is rebuilt from the authenticated contents, so a valid manifest stored under
        // another generation or digest is refused.
        if (manifestFileName(manifest) != name) refuse(StoreCase::invalidGraph);
        // Two files may carry the same generation with different digests, which is a fork of the
        // chain; a repeated digest is refused as well.
        if (!generations.insert(manifest.generation).second || !digests.insert(manifest.digest).second) refuse(StoreCase::invalidGraph);
        scan.manifests.push_back(std::move(manifest));
    }
    // Entries come in no useful order, and by name "10--" would sort before "2--", so the number
    // decides.
    std::sort(scan.manifests.begin(), scan.manifests.end(), [](const auto& a, const auto& b) { return a.generation < b.generation; });
    for (std::size_t i = 0; i < scan.manifests.size(); ++i) {
        const RecoveryVaultManifestArtifact& manifest = scan.manifests[i];
        // Generations 1 and 3 alone fail here: index 1 requires generation 2 and finds 3. An empty
        // list passes, and the caller decides whether that is allowed.
        if (manifest.generation != static_cast<std::int64_t>(i) + 1) refuse(StoreCase::invalidGraph);
        // The first manifest must name no parent and each later one the digest just before it. A
        // later manifest without a parent also fails, since an empty optional never equals a
        // digest.
        if (i == 0 ? manifest.parentManifestDigest.has_value() : manifest.parentManifestDigest != scan.manifests[i - 1].digest) {
            refuse(StoreCase::invalidGraph);
        }
    }

    std::set<std::string> present;
    for (const std::string& name : snapshotNames) {
        if (!isTemporaryName(name)) present.insert(name);
    }
    std::set<std::string> referenced;
    for (const RecoveryVaultManifestArtifact& manifest : scan.manifests) {
        const std::string name = snapshotFileName(manifest);
        // A manifest without its snapshot is a broken store, not an interrupted write, because
        // installGeneration puts the snapshot in place first.
        if (!present.contains(name)) refuse(StoreCase::invalidGraph);
        const Bytes sealed = readSafeFile(snapshots, name, RecoveryVaultStore::maximumSnapshotBytes);
        // Every generation is opened, not just the last, so damage to an old snapshot is found
        // too. The plaintexts of all generations are in memory until the scan is dropped or the
        // wanted one is moved out.
        scan.snapshotPlaintexts.insert_or_assign(manifest.digest, RecoveryVaultContractValidator::openSnapshot(sealed, manifest, uvr));
        referenced.insert(name);
    }
    for (const std::string& name : present) {
        if (!RecoveryVaultLayout::isSnapshotEntryName(name)) refuse(StoreCase::unsafeFilesystemObject);
        if (!referenced.contains(name)) scan.unreferencedSnapshotNames.insert(name);
    }
    return scan;
}

// The caller must hold a lock on the root. Returns the state only if descriptor, chain and
// snapshots agree; throws EmptyStore when there is neither a descriptor nor a non-temporary
// artifact.
RecoveryVaultStoreState openUnlocked(const FolderHandle& root, ByteView uvr, const std::optional<RecoveryVaultHead>& lastSeenHead) {
    validateExistingLayout(root);
    const std::optional<RecoveryVaultDescriptorArtifact> descriptor = readDescriptorIfPresent(root, uvr);
    if (!descriptor) {
        // Snapshots or manifests without a descriptor mean that a first write did not finish.
        // Reporting no vault here would hide them.
        if (containsNonTemporaryArtifacts(root)) refuse(StoreCase::incompleteCandidate);
        throw EmptyStore{};
    }
    ArtifactScan scan = scanArtifacts(root, uvr, descriptor->manifestAuthenticationSalt);
    if (scan.manifests.empty()) refuse(StoreCase::invalidGraph);
    if (!scan.unreferencedSnapshotNames.empty()) refuse(StoreCase::incompleteCandidate);
    const RecoveryVaultManifestArtifact& last = scan.manifests.back();
    // The descriptor must name the newest manifest. A commit stopped between manifest and
    // descriptor also ends here, with the manifests one ahead, until the same commit is repeated.
    if (descriptor->currentHead.generation != last.generation || descriptor->currentHead.manifestDigest != last.digest) {
        refuse(StoreCase::rollbackDetected);
    }
    // decision REC-44: a folder behind or forked from the known head is refused.
    if (lastSeenHead) {
        const std::int64_t count = static_cast<std::int64_t>(scan.manifests.size());
        const std::int64_t seen = lastSeenHead->generation;
        // A folder ahead of the known head is accepted if it contains that head. With five
        // generations and a known head of 3, the manifest at index 2 must have the known digest; a
        // known head of 6 is refused. The range tests come first because they guard the index.
        if (seen < 1 || seen > count || seen > last.generation ||
            scan.manifests[static_cast<std::size_t>(seen - 1)].digest != lastSeenHead->manifestDigest) {
            refuse(StoreCase::rollbackDetected);
        }
    }
    // The scan ends with this function, so the latest plaintext is moved out of it and not copied.
    // The lookup by digest succeeds because the scan stores a plaintext for each manifest it
    // keeps.
    return RecoveryVaultStoreState{
        .vaultId = descriptor->vaultId,
        .head = RecoveryVaultHead{last.generation, last.digest},
        .descriptorRevision = descriptor->descriptorRevision,
        .generationCount = static_cast<std::int64_t>(scan.manifests.size()),
        .latestSnapshotPlaintext = std::move(scan.snapshotPlaintexts.at(last.digest)),
        .latestManifest = last,
    };
}

// Decides whether a package may follow the stored descriptor. Generation 1 needs a store without a
// descriptor and a manifest without a parent; later generations must extend the current head
// directly.
void validateIncomingParent(const RecoveryVaultManifestArtifact& manifest, const RecoveryVaultDescriptorArtifact& incoming,
                            const std::optional<RecoveryVaultDescriptorArtifact>& current) {
    if (manifest.generation == 1) {
        if (manifest.parentManifestDigest || current) refuse(StoreCase::invalidGraph);
        return;
    }
    // Generation 4 on a store at revision 5 needs a current head of 3, that head's digest as
    // parent, the same vault and salts, and a revision of at least 6. A skipped generation or an
    // unchanged revision is refused.
    if (!current || current->vaultId != incoming.vaultId || current->manifestAuthenticationSalt != incoming.manifestAuthenticationSalt ||
        current->headAuthenticationSalt != incoming.headAuthenticationSalt || current->currentHead.generation != manifest.generation - 1 ||
        !manifest.parentManifestDigest || *manifest.parentManifestDigest != current->currentHead.manifestDigest ||
        current->descriptorRevision >= incoming.descriptorRevision) {
        refuse(StoreCase::invalidGraph);
    }
}

// Installs one generation's snapshot and manifest; the crash point fires only when reached by
// writing.
void installGeneration(const FolderHandle& root, const RecoveryVaultManifestArtifact& manifest, ByteView manifestBytes,
                       ByteView snapshotBytes, ByteView uvr, ByteView manifestAuthenticationSalt, const StorePoint* crashPoint,
                       const Validation& validateSnapshot) {
    // The snapshot goes first. A stop in between then leaves an unreferenced snapshot, which a
    // repeated write accepts; the other order would leave a manifest without its snapshot, which
    // scanArtifacts refuses.
    const FolderHandle snapshots = subfolder(root, snapshotsName);
    installImmutable(snapshots, snapshotFileName(manifest), snapshotBytes, RecoveryVaultStore::maximumSnapshotBytes,
                     StorePoint::snapshotDataSynchronized, StorePoint::snapshotInstalled, crashPoint, validateSnapshot);
    const FolderHandle manifests = subfolder(root, manifestsName);
    installImmutable(manifests, manifestFileName(manifest), manifestBytes, RecoveryVaultStore::maximumManifestBytes,
                     StorePoint::manifestDataSynchronized, StorePoint::manifestInstalled, crashPoint, [&](ByteView bytes) {
                         const RecoveryVaultManifestArtifact installed =
                             RecoveryVaultContractValidator::authenticatedManifest(bytes, uvr, manifestAuthenticationSalt);
                         if (installed.digest != manifest.digest) refuse(StoreCase::invalidPackage);
                     });
}

// The caller holds the lock, which keeps writers out between the scan and the second reading of
// the files. The scan proves the chain and gives the order, so generations[i] in the archive is
// generation i + 1, as validatePortableArchiveChecked requires.
RecoveryVaultPortableArchive portableArchiveUnlocked(const FolderHandle& root, const RecoveryVaultDescriptorArtifact& descriptor,
                                                     ByteView uvr) {
    const ArtifactScan scan = scanArtifacts(root, uvr, descriptor.manifestAuthenticationSalt);
    RecoveryVaultPortableArchive archive;
    archive.descriptor = readSafeFile(root, descriptorName, RecoveryVaultStore::maximumDescriptorBytes);
    const FolderHandle snapshots = subfolder(root, snapshotsName);
    const FolderHandle manifests = subfolder(root, manifestsName);
    for (const RecoveryVaultManifestArtifact& manifest : scan.manifests) {
        RecoveryVaultImmutableGenerationPackage generation;
        generation.manifest = readSafeFile(manifests, manifestFileName(manifest), RecoveryVaultStore::maximumManifestBytes);
        generation.snapshot = readSafeFile(snapshots, snapshotFileName(manifest), RecoveryVaultStore::maximumSnapshotBytes);
        archive.generations.push_back(std::move(generation));
    }
    return archive;
}

// The parsed form of an archive: manifests[i] belongs to the archive's generations[i].
struct ValidatedPortableArchive {
    RecoveryVaultDescriptorArtifact descriptor;
    std::vector<RecoveryVaultManifestArtifact> manifests;
};

ValidatedPortableArchive validatePortableArchiveChecked(const RecoveryVaultPortableArchive& archive, ByteView uvr) {
    // Must come first: the code below takes the last manifest, which an empty list does not have.
    if (archive.generations.empty()) refuse(StoreCase::invalidPackage);
    ValidatedPortableArchive validated;
    validated.descriptor = RecoveryVaultContractValidator::authenticatedDescriptor(archive.descriptor, uvr);
    const RecoveryVaultDescriptorArtifact& descriptor = validated.descriptor;
    for (std::size_t i = 0; i < archive.generations.size(); ++i) {
        RecoveryVaultManifestArtifact manifest = RecoveryVaultContractValidator::authenticatedManifest(
            archive.generations[i].manifest, uvr, descriptor.manifestAuthenticationSalt);
        // The position sets the generation, so a package that is out of order, repeated or missing
        // is refused even if its manifest is authentic.
        if (manifest.vaultId != descriptor.vaultId || manifest.generation != static_cast<std::int64_t>(i) + 1)
            refuse(StoreCase::invalidPackage);
        if (i == 0 ? manifest.parentManifestDigest.has_value() : manifest.parentManifestDigest != validated.manifests[i - 1].digest) {
            refuse(StoreCase::invalidPackage);
        }
        // Opened only to prove that the snapshot fits its manifest and the key; the plaintext is
        // not kept.
        RecoveryVaultContractValidator::openSnapshot(archive.generations[i].snapshot, manifest, uvr);
        validated.manifests.push_back(std::move(manifest));
    }
    const RecoveryVaultManifestArtifact& last = validated.manifests.back();
    // The descriptor must point at the last generation. Its revision must also be at least that
    // generation, as commit requires, so an archive of three generations needs revision 3 or more.
    if (last.generation != descriptor.currentHead.generation || last.digest != descriptor.currentHead.manifestDigest ||
        descriptor.descriptorRevision < last.generation) {
        refuse(StoreCase::invalidPackage);
    }
    return validated;
}

// Only the store's own refusals keep their case; any other fault of the archive (a failed
// authentication, a malformed document) is an invalid package.
ValidatedPortableArchive validatePortableArchive(const RecoveryVaultPortableArchive& archive, ByteView uvr) {
    try {
        return validatePortableArchiveChecked(archive, uvr);
    } catch (const RecoveryVaultStoreError&) {
        throw;
    } catch (const std::exception&) {
        refuse(StoreCase::invalidPackage);
    }
}

// Two descriptors of one vault may differ only in their head, revision and head authenticator.
bool sameImmutableDescriptorAuthority(ByteView first, ByteView second) {
    StrictJSONValue::Object objects[2];
    const ByteView documents[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        const StrictJSONValue value = StrictJSONValue::parseCanonical(documents[i], RecoveryVaultStore::maximumDescriptorBytes);
        if (value.object() == nullptr) return false;
        objects[i] = *value.object();
        for (const std::string_view key : {"currentHead", "descriptorRevision", "headAuthenticator"}) objects[i].erase(key);
    }
    return objects[0] == objects[1];
}

// A writer's hold on the store, taken first by both writers (a commit and an archive's
// install): the object's own lock, the root folder (made when the caller may), its exclusive
// flock, the layout found whole and the temporaries a killed write left behind removed.
class WritingRoot {
public:
    // The folder has to exist and be open before it can be locked, so creation and the setting of
    // modes happen under the mutex alone; layout check and cleaning wait for the flock. If one of
    // them throws, the members are released as usual.
    WritingRoot(std::mutex& processLock, const StoreRoot& rootPath, bool mayCreateRoot)
        : guard_(processLock), root_(ensureDirectories(rootPath, mayCreateRoot)), lock_(root_, FolderEntries::LockMode::exclusive) {
        validateExistingLayout(root_);
        cleanTemporarySiblings(root_);
    }
    WritingRoot(const WritingRoot&) = delete;
    WritingRoot& operator=(const WritingRoot&) = delete;

    const FolderHandle& root() const noexcept { return root_; }

private:
    // Initialized in this order and released in reverse: first the flock, then the folder handle
    // it refers to, and last the mutex. Reordering the members would break that.
    const std::lock_guard<std::mutex> guard_;
    const FolderHandle root_;
    const RootLock lock_;
};

}  // namespace

// Checks the package by itself, then against the disk, installs snapshot and manifest, scans
// again, replaces the descriptor and reopens the result. A commit stopped before the descriptor
// changes can be repeated with the same package, since files already in place with the same bytes
// are accepted.
RecoveryVaultStoreState commit(std::mutex& processLock_, const StoreRoot& rootPath_, bool mayCreateRoot,
                               const RecoveryVaultGenerationPackage& package, ByteView uvr,
                               std::optional<RecoveryVaultStoreCrashPoint> injectingCrashAt) {
    // Points into the by-value parameter, so it is valid only until this call returns.
    const StorePoint* const crashPoint = injectingCrashAt ? &*injectingCrashAt : nullptr;
    const WritingRoot writing(processLock_, rootPath_, mayCreateRoot);
    const FolderHandle& root = writing.root();

    const RecoveryVaultDescriptorArtifact incoming = RecoveryVaultContractValidator::authenticatedDescriptor(package.descriptor, uvr);
    const RecoveryVaultManifestArtifact manifest =
        RecoveryVaultContractValidator::authenticatedManifest(package.manifest, uvr, incoming.manifestAuthenticationSalt);
    const SecretBytes plaintext = RecoveryVaultContractValidator::openSnapshot(package.snapshot, manifest, uvr);
    // The descriptor in the package must name the manifest in the package as its head; otherwise
    // the two could each be authentic and still belong to different commits.
    if (incoming.vaultId != manifest.vaultId || incoming.currentHead.generation != manifest.generation ||
        incoming.currentHead.manifestDigest != manifest.digest || incoming.descriptorRevision < manifest.generation) {
        refuse(StoreCase::invalidPackage);
    }

    const std::optional<RecoveryVaultDescriptorArtifact> current = readDescriptorIfPresent(root, uvr);
    // The head is already the one offered. The store is checked in full first, so a damaged store
    // reports its own fault and alreadyCommitted is given only for one that opens.
    if (current && current->currentHead == incoming.currentHead) {
        openUnlocked(root, uvr, std::nullopt);
        refuse(StoreCase::alreadyCommitted);
    }
    validateIncomingParent(manifest, incoming, current);

    const std::int64_t generation = manifest.generation;
    {
        // This scan holds the plaintext of each stored generation, and the enclosing block drops
        // it before anything is installed.
        const ArtifactScan scan = scanArtifacts(root, uvr, incoming.manifestAuthenticationSalt);
        const std::int64_t count = static_cast<std::int64_t>(scan.manifests.size());
        // For generation 4 the store may hold three manifests, or four if an earlier attempt got
        // as far as the manifest. In the second case the fourth must be this very manifest.
        if (count != generation - 1 && count != generation) refuse(StoreCase::invalidGraph);
        // The test for a generation of zero or less comes before back(), which must not be called
        // on an empty list.
        if (count == generation && (generation <= 0 || scan.manifests.back().digest != manifest.digest)) refuse(StoreCase::invalidGraph);
        // A stored head must be found in the chain at its own position. Without a descriptor,
        // manifests may be present only when generation 1 itself is being repeated.
        if (current) {
            const std::int64_t head = current->currentHead.generation;
            if (head < 1 || head > count ||
                scan.manifests[static_cast<std::size_t>(head - 1)].digest != current->currentHead.manifestDigest) {
                refuse(StoreCase::invalidGraph);
            }
        } else if (count != 0 && generation != 1) {
            refuse(StoreCase::invalidGraph);
        }
        // One leftover snapshot is allowed, and only the one this package would install, with the
        // same bytes. Anything else does not come from an earlier attempt at this commit.
        if (!scan.unreferencedSnapshotNames.empty()) {
            const std::string expected = snapshotFileName(manifest);
            if (scan.unreferencedSnapshotNames.size() != 1 || *scan.unreferencedSnapshotNames.begin() != expected) {
                refuse(StoreCase::invalidGraph);
            }
            if (!sameBytes(readSafeFile(subfolder(root, snapshotsName), expected, RecoveryVaultStore::maximumSnapshotBytes),
                           package.snapshot)) {
                refuse(StoreCase::immutableConflict);
            }
        }
    }

    installGeneration(root, manifest, package.manifest, package.snapshot, uvr, incoming.manifestAuthenticationSalt, crashPoint,
                      [&](ByteView bytes) {
                          // The bytes are compared with the package before they are opened, so a
                          // different snapshot that would also open is not accepted.
                          if (!sameBytes(bytes, package.snapshot)) refuse(StoreCase::invalidPackage);
                          RecoveryVaultContractValidator::openSnapshot(bytes, manifest, uvr);
                      });

    {
        // Scans the disk again before the descriptor may name the new head: the chain must now end
        // in this manifest, have exactly this many generations and leave no snapshot unreferenced.
        const ArtifactScan scan = scanArtifacts(root, uvr, incoming.manifestAuthenticationSalt);
        if (!scan.unreferencedSnapshotNames.empty() || scan.manifests.empty() || scan.manifests.back().digest != manifest.digest ||
            static_cast<std::int64_t>(scan.manifests.size()) != generation) {
            refuse(StoreCase::invalidGraph);
        }
    }

    // Passes on the descriptor bytes read at the start, or none for a first commit, so that the
    // replacement is refused if the file differs by then.
    installDescriptor(root, package.descriptor, current ? std::optional<Bytes>(current->canonicalData) : std::nullopt, uvr, crashPoint);

    RecoveryVaultStoreState state = openUnlocked(root, uvr, std::nullopt);
    // The state returned is what a later open would give; its plaintext must equal the one opened
    // from the package at the start.
    if (!state.latestSnapshotPlaintext.equals(plaintext)) refuse(StoreCase::invalidGraph);
    return state;
}

std::optional<RecoveryVaultStoreState> open(std::mutex& processLock_, const StoreRoot& rootPath_, ByteView uvr,
                                            const std::optional<RecoveryVaultHead>& lastSeenHead) {
    const std::lock_guard guard(processLock_);
    // A missing root is the normal state before a first commit, so it gives no value and nothing
    // is created.
    if (!rootExists(rootPath_)) return std::nullopt;
    const FolderHandle root = openRoot(rootPath_);
    // A shared lock lets several readers in at once and keeps writers out. Readers change nothing,
    // and leave temporaries for the next writer.
    const RootLock lock(root, FolderEntries::LockMode::shared);
    try {
        return openUnlocked(root, uvr, lastSeenHead);
    } catch (const EmptyStore&) {
        return std::nullopt;
    }
}

// Returns the stored descriptor without needing the key. The bytes are only validated, not
// authenticated, so a caller that has the key still has to authenticate them before relying on
// their contents.
Bytes descriptorCandidate(std::mutex& processLock_, const StoreRoot& rootPath_) {
    const std::lock_guard guard(processLock_);
    if (!rootExists(rootPath_)) refuse(StoreCase::incompleteCandidate);
    const FolderHandle root = openRoot(rootPath_);
    const RootLock lock(root, FolderEntries::LockMode::shared);
    validateExistingLayout(root);
    if (!entryExists(root, descriptorName)) refuse(StoreCase::incompleteCandidate);
    Bytes bytes = readSafeFile(root, descriptorName, RecoveryVaultStore::maximumDescriptorBytes);
    try {
        RecoveryVaultContractValidator::validateDescriptor(bytes);
    } catch (const std::exception&) {
        refuse(StoreCase::invalidGraph);
    }
    return bytes;
}

RecoveryVaultPortableArchive portableArchive(std::mutex& processLock_, const StoreRoot& rootPath_, ByteView uvr) {
    const std::lock_guard guard(processLock_);
    // There is no test for existence here: when the root is found by path, a missing one is
    // refused by openRoot as an unsafe object, whereas open() returns no value for it.
    const FolderHandle root = openRoot(rootPath_);
    const RootLock lock(root, FolderEntries::LockMode::shared);
    try {
        // Run for its checks alone, so that an archive is made only from a store that opens; the
        // state is dropped.
        openUnlocked(root, uvr, std::nullopt);
    } catch (const EmptyStore&) {
        refuse(StoreCase::incompleteCandidate);
    }
    const Bytes descriptorBytes = readSafeFile(root, descriptorName, RecoveryVaultStore::maximumDescriptorBytes);
    const RecoveryVaultDescriptorArtifact descriptor = RecoveryVaultContractValidator::authenticatedDescriptor(descriptorBytes, uvr);
    return portableArchiveUnlocked(root, descriptor, uvr);
}

RecoveryVaultGenerationPackage currentGenerationPackage(std::mutex& processLock_, const StoreRoot& rootPath_, ByteView uvr) {
    const std::lock_guard guard(processLock_);
    const FolderHandle root = openRoot(rootPath_);
    const RootLock lock(root, FolderEntries::LockMode::shared);
    // Optional because it is assigned inside the try block and used after it; past that block it
    // has a value, since the handler does not return.
    std::optional<RecoveryVaultStoreState> state;
    try {
        state = openUnlocked(root, uvr, std::nullopt);
    } catch (const EmptyStore&) {
        refuse(StoreCase::incompleteCandidate);
    }
    // Packs the head generation in the form commit takes: the descriptor and the sealed snapshot
    // as stored, and the manifest from the bytes already authenticated during the open.
    RecoveryVaultGenerationPackage package;
    package.descriptor = readSafeFile(root, descriptorName, RecoveryVaultStore::maximumDescriptorBytes);
    package.manifest = state->latestManifest.canonicalData;
    package.snapshot =
        readSafeFile(subfolder(root, snapshotsName), snapshotFileName(state->latestManifest), RecoveryVaultStore::maximumSnapshotBytes);
    return package;
}

RecoveryVaultStoreState installPortableArchive(std::mutex& processLock_, const StoreRoot& rootPath_, bool mayCreateRoot,
                                               const RecoveryVaultPortableArchive& archive, ByteView uvr,
                                               std::optional<RecoveryVaultArchiveCrash> injectingCrashAt) {
    // The archive is validated before the lock is taken or a folder made, so an invalid archive
    // leaves the disk as it was.
    const ValidatedPortableArchive validated = validatePortableArchive(archive, uvr);
    const RecoveryVaultDescriptorArtifact& descriptor = validated.descriptor;
    const std::int64_t n = static_cast<std::int64_t>(validated.manifests.size());
    if (injectingCrashAt) {
        const bool descriptorPoint =
            injectingCrashAt->point == StorePoint::descriptorDataSynchronized || injectingCrashAt->point == StorePoint::descriptorInstalled;
        // The descriptor is written once, after the last generation, so its crash points fit only
        // generation n. With n = 3, descriptorInstalled at generation 2 is refused, as it would
        // never be reached.
        if (injectingCrashAt->generation < 1 || injectingCrashAt->generation > n || (injectingCrashAt->generation < n && descriptorPoint)) {
            refuse(StoreCase::invalidPackage);
        }
    }

    // The crash point and the generation it belongs to; none when the caller named none.
    const std::int64_t crashGeneration = injectingCrashAt ? injectingCrashAt->generation : 0;
    const StorePoint* const crashPoint = injectingCrashAt ? &injectingCrashAt->point : nullptr;

    const WritingRoot writing(processLock_, rootPath_, mayCreateRoot);
    const FolderHandle& root = writing.root();

    const std::optional<Bytes> existing = readDescriptorBytesIfPresent(root);
    if (existing) {
        const RecoveryVaultDescriptorArtifact target = RecoveryVaultContractValidator::authenticatedDescriptor(*existing, uvr);
        // An archive may bring a store forward or match it, but never take its head back.
        if (descriptor.currentHead.generation < target.currentHead.generation) refuse(StoreCase::invalidGraph);
        if (!sameImmutableDescriptorAuthority(*existing, archive.descriptor)) refuse(StoreCase::invalidGraph);
        const std::int64_t head = target.currentHead.generation;
        // The stored head must lie on the archive's chain. With the store at 2 and an archive of
        // five, the archive's manifest at index 1 must have the stored head's digest, which rules
        // out a fork.
        if (head < 1 || head > n || validated.manifests[static_cast<std::size_t>(head - 1)].digest != target.currentHead.manifestDigest) {
            refuse(StoreCase::invalidGraph);
        }
    }

    {
        // The k generations on disk must be the first k of the archive, byte for byte. This also
        // covers manifests installed by an earlier attempt that never reached its descriptor.
        const ArtifactScan scan = scanArtifacts(root, uvr, descriptor.manifestAuthenticationSalt);
        const std::int64_t k = static_cast<std::int64_t>(scan.manifests.size());
        if (k > n) refuse(StoreCase::invalidGraph);
        const FolderHandle snapshots = subfolder(root, snapshotsName);
        for (std::int64_t i = 0; i < k; ++i) {
            const auto& generation = archive.generations[static_cast<std::size_t>(i)];
            const RecoveryVaultManifestArtifact& present = scan.manifests[static_cast<std::size_t>(i)];
            if (!sameBytes(present.canonicalData, generation.manifest) ||
                !sameBytes(readSafeFile(snapshots, snapshotFileName(present), RecoveryVaultStore::maximumSnapshotBytes),
                           generation.snapshot)) {
                refuse(StoreCase::immutableConflict);
            }
        }
        // A single leftover snapshot is accepted if it is the next one due. With k = 2 and n = 5
        // that is generation 3, at index 2; when the store already has all n, no leftover can be
        // explained.
        if (!scan.unreferencedSnapshotNames.empty()) {
            if (k >= n) refuse(StoreCase::invalidGraph);
            const std::string next = snapshotFileName(validated.manifests[static_cast<std::size_t>(k)]);
            if (scan.unreferencedSnapshotNames.size() != 1 || *scan.unreferencedSnapshotNames.begin() != next ||
                !sameBytes(readSafeFile(snapshots, next, RecoveryVaultStore::maximumSnapshotBytes),
                           archive.generations[static_cast<std::size_t>(k)].snapshot)) {
                refuse(StoreCase::immutableConflict);
            }
        }
    }

    // Starts at generation 1 even if some are present, since installImmutable compares and
    // validates those without writing. This order keeps the manifests on disk a gapless chain at
    // each point where the loop may stop.
    for (std::int64_t i = 1; i <= n; ++i) {
        const RecoveryVaultManifestArtifact& manifest = validated.manifests[static_cast<std::size_t>(i - 1)];
        const auto& generation = archive.generations[static_cast<std::size_t>(i - 1)];
        // The crash point goes to the one generation it names. A crashGeneration of 0 matches
        // none, because i starts at 1.
        installGeneration(root, manifest, generation.manifest, generation.snapshot, uvr, descriptor.manifestAuthenticationSalt,
                          crashGeneration == i ? crashPoint : nullptr,
                          [&](ByteView bytes) { RecoveryVaultContractValidator::openSnapshot(bytes, manifest, uvr); });
    }

    // An equal descriptor is left alone, so repeating a finished install writes neither that file
    // nor reaches its crash points.
    if (!existing || !sameBytes(*existing, archive.descriptor)) {
        installDescriptor(root, archive.descriptor, existing, uvr, crashGeneration == n ? crashPoint : nullptr);
    }

    RecoveryVaultStoreState state = openUnlocked(root, uvr, std::nullopt);
    if (state.head != descriptor.currentHead) refuse(StoreCase::invalidGraph);
    // Builds the archive again from the disk and compares it with the one given, so success means
    // that the store would export the same archive.
    if (portableArchiveUnlocked(root, descriptor, uvr) != archive) refuse(StoreCase::invalidGraph);
    return state;
}

}  // namespace VaultStoreFiles

bool RecoveryVaultStoreState::operator==(const RecoveryVaultStoreState& other) const {
    return vaultId == other.vaultId && head == other.head && descriptorRevision == other.descriptorRevision &&
           generationCount == other.generationCount && latestSnapshotPlaintext.equals(other.latestSnapshotPlaintext) &&
           latestManifest == other.latestManifest;
}

// The path is made absolute once, so a later change of the working directory does not move the
// store. "/a/b/../c/" becomes "/a/c/" and then "/a/c"; the trailing separator has to go because
// the parent of "/a/c/" would be "/a/c" itself, and ensureDirectories would synchronize the wrong
// folder. Links are not resolved by this.
RecoveryVaultStore::RecoveryVaultStore(const std::filesystem::path& rootPath, MissingRoot missingRoot)
    : rootPath_(std::filesystem::absolute(rootPath).lexically_normal()), missingRoot_(missingRoot) {
    // A trailing separator names the same folder; the last component is the folder's own name.
    if (!rootPath_.has_filename() && rootPath_.has_parent_path() && rootPath_ != rootPath_.root_path()) rootPath_ = rootPath_.parent_path();
}

// A store given an open folder never creates one, hence MissingRoot::refuse. The work goes through
// the handle, and the path serves for parent lookups and error texts.
RecoveryVaultStore::RecoveryVaultStore(FolderHandle openedRoot, const std::filesystem::path& rootPath)
    : RecoveryVaultStore(rootPath, MissingRoot::refuse) {
    openedRoot_.emplace(std::move(openedRoot));
}

// The result points into this object and is made anew for each call; a null handle sends the call
// to the path.
VaultStoreFiles::StoreRoot RecoveryVaultStore::root() const noexcept {
    return VaultStoreFiles::StoreRoot{rootPath_, openedRoot_ ? &*openedRoot_ : nullptr};
}

RecoveryVaultStoreState RecoveryVaultStore::commit(const RecoveryVaultGenerationPackage& package, ByteView uvr,
                                                   std::optional<RecoveryVaultStoreCrashPoint> injectingCrashAt) {
    // MissingRoot becomes a flag that only the two writing methods pass on, since the reading ones
    // never create the root.
    return VaultStoreFiles::commit(processLock_, root(), missingRoot_ == MissingRoot::create, package, uvr, injectingCrashAt);
}

std::optional<RecoveryVaultStoreState> RecoveryVaultStore::open(ByteView uvr, const std::optional<RecoveryVaultHead>& lastSeenHead) {
    return VaultStoreFiles::open(processLock_, root(), uvr, lastSeenHead);
}

Bytes RecoveryVaultStore::descriptorCandidate() { return VaultStoreFiles::descriptorCandidate(processLock_, root()); }

RecoveryVaultPortableArchive RecoveryVaultStore::portableArchive(ByteView uvr) {
    return VaultStoreFiles::portableArchive(processLock_, root(), uvr);
}

RecoveryVaultGenerationPackage RecoveryVaultStore::currentGenerationPackage(ByteView uvr) {
    return VaultStoreFiles::currentGenerationPackage(processLock_, root(), uvr);
}

RecoveryVaultStoreState RecoveryVaultStore::installPortableArchive(const RecoveryVaultPortableArchive& archive, ByteView uvr,
                                                                   std::optional<RecoveryVaultArchiveCrash> injectingCrashAt) {
    return VaultStoreFiles::installPortableArchive(processLock_, root(), missingRoot_ == MissingRoot::create, archive, uvr,
                                                   injectingCrashAt);
}

}  // namespace vantle
