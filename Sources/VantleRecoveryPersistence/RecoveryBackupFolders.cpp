#include "VantleRecoveryPersistence/RecoveryBackupFolders.h"

#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256Stream.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/MountIdentity.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"
#include "VantleRecoveryPersistence/EncryptionSafeguards.h"
#include "VantleRecoveryPersistence/RecoveryVaultLayout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>

namespace vantle {

namespace {

constexpr std::string_view descriptorName = "vault.json";
constexpr std::array<std::string_view, 2> generationFolders = {"manifests", "snapshots"};
constexpr std::size_t maximumDescriptorBytes = 65536;

// The "sha256:<hex>" digest of one of the store's files, read through one descriptor that
// followed no link and judged by the store's own file rule; nothing when it is missing, broken
// by the rule or unreadable (errno set: EACCES when the person may not read it).
std::optional<std::string> digestOf(const FolderHandle& folder, std::string_view name, std::int64_t maximumBytes) {
    errno = 0;
    const FileDescriptor file = folder.openFile(name);
    if (!file.isOpen()) return std::nullopt;
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(file.get());
    if (!status || RecoveryVaultLayout::fileFault(*status, maximumBytes) != RecoveryVaultLayout::FileFault::none) {
        errno = 0;
        return std::nullopt;
    }
    const std::optional<Sha256Digest> digest = Sha256Stream::hashToEnd(file.get());
    if (!digest) return std::nullopt;
    return "sha256:" + Hex::encode(ByteView(digest->data(), digest->size()));
}

// Every vault file of the folder with its digest; nothing when one cannot be read.
std::optional<std::vector<RecoveryBackupFileDigest>> digestsOf(const FolderHandle& root) {
    std::vector<RecoveryBackupFileDigest> files;
    const std::optional<std::string> descriptor = digestOf(root, descriptorName, RecoveryVaultLayout::maximumDescriptorBytes);
    if (!descriptor) return std::nullopt;
    files.push_back({std::string(descriptorName), *descriptor});
    for (const std::string_view kind : generationFolders) {
        const std::optional<FolderHandle> folder = root.openFolder(kind);
        if (!folder) return std::nullopt;
        std::optional<std::vector<std::string>> names = FolderEntries::names(*folder);
        if (!names) return std::nullopt;
        std::sort(names->begin(), names->end());
        for (const std::string& name : *names) {
            if (RecoveryVaultLayout::isTemporaryName(name)) continue;  // a store's temporary, never part of the vault
            const std::optional<std::string> digest =
                digestOf(*folder, name, *RecoveryVaultLayout::maximumBytesAt(std::string(kind) + "/"));
            if (!digest) return std::nullopt;
            files.push_back({std::string(kind) + "/" + name, *digest});
        }
    }
    return files;
}

// The digest of a recorded file: "vault.json" in the root, or one name in one of its folders.
std::optional<std::string> recordedFileDigest(const FolderHandle& root, std::string_view name) {
    errno = 0;
    const std::optional<std::int64_t> limit = RecoveryVaultLayout::maximumBytesAt(name);
    if (!limit) return std::nullopt;
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos) return digestOf(root, name, *limit);
    const std::string_view kind = name.substr(0, slash);
    const std::string_view leaf = name.substr(slash + 1);
    if (std::find(generationFolders.begin(), generationFolders.end(), kind) == generationFolders.end() || leaf.empty() ||
        leaf.find('/') != std::string_view::npos || leaf.starts_with(".")) {
        return std::nullopt;
    }
    const std::optional<FolderHandle> folder = root.openFolder(kind);
    if (!folder) return std::nullopt;
    return digestOf(*folder, leaf, *limit);
}

// The public head of a descriptor, read without its key: its vault id and generation.
struct PublicHead {
    std::string vaultId;
    std::int64_t generation = 0;
};

std::optional<PublicHead> publicHead(const FolderHandle& root) {
    const FileDescriptor file = root.openFile(descriptorName);
    if (!file.isOpen()) return std::nullopt;
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(file.get());
    if (!status || !status->isRegular() || status->size <= 0 || static_cast<std::uint64_t>(status->size) > maximumDescriptorBytes) {
        return std::nullopt;
    }
    const std::optional<Bytes> bytes = root.readWholeFile(descriptorName);
    if (!bytes || bytes->size() > maximumDescriptorBytes) return std::nullopt;
    try {
        const nlohmann::json document = nlohmann::json::parse(bytes->begin(), bytes->end());
        const nlohmann::json& head = document.at("currentHead");
        return PublicHead{document.at("vaultId").get<std::string>(), head.at("generation").get<std::int64_t>()};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The nearest folder at or above the path that exists.
std::filesystem::path nearestExisting(std::filesystem::path path) {
    while (!path.empty()) {
        const std::optional<FileStatus> status = FileStatus::ofEntry(path);
        if (status && status->isDirectory()) return path;
        if (path == path.root_path()) break;
        path = path.parent_path();
    }
    return path;
}

}  // namespace

RecoveryBackupFolders RecoveryBackupFolders::measure(const RecoveryReplicaAdmission& admission, const std::string& vaultId,
                                                     const RecoveryVaultHead& head, std::int64_t recordedAt) {
    RecoveryBackupFolders record;
    record.vaultId = vaultId;
    record.generation = head.generation;
    record.manifestDigest = head.manifestDigest;
    record.recordedAt = recordedAt;
    for (const RecoveryAdmittedReplica& replica : admission.replicas) {
        const std::optional<FolderHandle> root = FolderHandle::open(replica.root.canonicalRootPath);
        if (!root) throw SystemError(errno, "open", replica.root.canonicalRootPath.string());
        std::optional<std::vector<RecoveryBackupFileDigest>> files = digestsOf(*root);
        if (!files) throw SystemError(errno == 0 ? EIO : errno, "read", replica.root.canonicalRootPath.string());
        record.folders.push_back(RecoveryBackupFolder{
            .role = std::string(rawValue(replica.role)),
            .path = replica.root.canonicalRootPath.string(),
            .stableRootIdentifier = replica.root.stableRootIdentifier,
            .rawDomain = replica.root.rawDomain,
            .files = std::move(*files),
            .lastCheckedAt = recordedAt,
        });
    }
    return record;
}

std::optional<RecoveryBackupFolders> RecoveryBackupFolders::load() {
    const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(std::string(relativeFolder));
    if (!folder) return std::nullopt;
    const std::optional<Bytes> bytes = folder->readOwnPrivateIfExists(fileName, maximumBytes);
    if (!bytes) return std::nullopt;
    return decode(nlohmann::json::parse(bytes->begin(), bytes->end()));
}

void RecoveryBackupFolders::save(const RecoveryBackupFolders& record) {
    const ProtectedFolder folder = ProtectedFolder::open(std::string(relativeFolder));
    folder.writeAtomically(fileName, DocumentFields::canonicalData(record));
}

namespace {

std::optional<RecoveryKnownHeadRecord> loadKnownHeadRecord() {
    using Record = RecoveryKnownHeadRecord;
    if (const std::optional<ProtectedFolder> folder = ProtectedFolder::openIfExists(std::string(RecoveryBackupFolders::relativeFolder))) {
        if (const std::optional<Bytes> bytes = folder->readOwnPrivateIfExists(Record::fileName, Record::maximumBytes)) {
            Record record = Record::decode(nlohmann::json::parse(bytes->begin(), bytes->end()));
            if (record.schemaVersion != Record::schemaVersionLabel) throw SystemError(EINVAL, "read", Record::fileName);
            return record;
        }
    }
    return std::nullopt;
}

}  // namespace

void RecoveryKnownHeadRecord::markRestored(std::int64_t at) {
    std::optional<RecoveryKnownHeadRecord> record = loadKnownHeadRecord();
    if (!record) return;
    record->restoredAt = at;
    const ProtectedFolder folder = ProtectedFolder::open(std::string(RecoveryBackupFolders::relativeFolder));
    folder.writeAtomically(fileName, DocumentFields::canonicalData(*record));
}

std::optional<std::int64_t> RecoveryKnownHeadRecord::restoredSinceSetup() {
    const std::optional<RecoveryKnownHeadRecord> record = loadKnownHeadRecord();
    if (!record || !record->restoredAt) return std::nullopt;
    const std::optional<RecoveryBackupFolders> folders = RecoveryBackupFolders::load();
    if (folders && folders->recordedAt > *record->restoredAt) return std::nullopt;
    return record->restoredAt;
}

std::optional<RecoveryKnownVaultHead> RecoveryKnownHeadRecord::load() {
    const std::optional<RecoveryKnownHeadRecord> restored = loadKnownHeadRecord();
    std::optional<RecoveryBackupFolders> folders = RecoveryBackupFolders::load();
    if (folders && (folders->vaultId.empty() || folders->generation < 1)) folders.reset();
    // The later of the two: an enrollment after a restore starts a vault of its own, and a
    // restore after an enrollment brings back the vault it restored.
    if (restored && (!folders || restored->recordedAt >= folders->recordedAt)) return restored->knownHead();
    if (!folders) return std::nullopt;
    return RecoveryKnownVaultHead{folders->vaultId, RecoveryVaultHead{folders->generation, folders->manifestDigest}};
}

void RecoveryKnownHeadRecord::save(const RecoveryKnownVaultHead& head, std::int64_t recordedAt) {
    const RecoveryKnownHeadRecord record{
        .vaultId = head.vaultId, .generation = head.head.generation, .manifestDigest = head.head.manifestDigest, .recordedAt = recordedAt};
    const ProtectedFolder folder = ProtectedFolder::open(std::string(RecoveryBackupFolders::relativeFolder));
    folder.writeAtomically(fileName, DocumentFields::canonicalData(record));
}

namespace RecoveryBackupCheck {

std::optional<std::string> systemDomainOf(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path resolved = EncryptionSafeguards::standardized(std::filesystem::canonical(folder, error));
    if (error) return std::nullopt;
    const std::optional<MountIdentity::Mount> mount = MountIdentity::ofFolder(resolved);
    if (!mount) return std::nullopt;
    if (mount->isRemote) return "file-provider|" + mount->fileSystemType + "|" + mount->source;
    if (!mount->uuid) return std::nullopt;
    return "volume|" + *mount->uuid;
}

RecoveryBackupCopyState check(const RecoveryBackupFolders& record, const RecoveryBackupFolder& folder, const DomainOf& domainOf) {
    return inspect(record, folder, domainOf).state;
}

Finding inspect(const RecoveryBackupFolders& record, const RecoveryBackupFolder& folder, const DomainOf& domainOf) {
    using State = RecoveryBackupCopyState;
    const std::filesystem::path path(folder.path);
    const std::optional<FolderHandle> root = FolderHandle::open(path);
    if (!root) {
        // There, but the person may no longer open it (or a folder above it).
        if (errno == EACCES) return {State::unreadable, {}};
        // Gone from a file system that is here, or the file system is not here at all.
        const std::filesystem::path above = nearestExisting(path.parent_path());
        const std::optional<std::string> domain = above.empty() ? std::nullopt : domainOf(above);
        return {domain && *domain == folder.rawDomain ? State::missing : State::notMounted, {}};
    }
    // decision REC-61: a folder at the recorded path on another drive (the drive unplugged and the
    // path made again on this computer's own disk) is not the copy the setup proved; whether it
    // holds that copy's files unchanged is said too, as a restore would open them.
    if (const std::optional<std::string> domain = domainOf(path); domain && *domain != folder.rawDomain) {
        Finding finding{State::onAnotherDrive, {}};
        finding.holdsRecordedFiles = !folder.files.empty() && std::all_of(folder.files.begin(), folder.files.end(), [&](const auto& file) {
            return recordedFileDigest(*root, file.name) == file.digest;
        });
        return finding;
    }
    const std::optional<FileStatus> descriptor = root->entry(descriptorName);
    if (!descriptor) {
        if (errno == EACCES) return {State::unreadable, {}};
        // The folder is here and connected; what it should hold is not (a setup that stopped
        // before its descriptor, or a folder emptied).
        return {State::incomplete, {}};
    }
    // The folder opens but its descriptor does not: the person may no longer read what it holds.
    if (descriptor->isRegular() && !root->openFile(descriptorName).isOpen() && errno == EACCES) return {State::unreadable, {}};

    // decision REC-52: what the store's open refuses, the check reports, naming it; a file with a
    // second name first, as the restore judges it (decision REC-62).
    const std::optional<RecoveryVaultLayout::Survey> survey = RecoveryVaultLayout::survey(*root);
    if (!survey) return {errno == EACCES ? State::unreadable : State::damaged, {}};
    if (!survey->linkedEntries.empty()) return {State::hardLinked, {}, survey->linkedEntries};

    const auto recordedDescriptor = std::find_if(folder.files.begin(), folder.files.end(),
                                                 [](const RecoveryBackupFileDigest& file) { return file.name == descriptorName; });
    const std::optional<std::string> descriptorDigest = digestOf(*root, descriptorName, RecoveryVaultLayout::maximumDescriptorBytes);
    if (!descriptorDigest && errno == EACCES) return {State::unreadable, {}};
    if (recordedDescriptor == folder.files.end() || descriptorDigest != recordedDescriptor->digest) {
        const std::optional<PublicHead> head = publicHead(*root);
        if (head && head->vaultId == record.vaultId && head->generation > 0 && head->generation < record.generation)
            return {State::behind, {}};
        return {State::damaged, {}};
    }
    for (const RecoveryBackupFileDigest& file : folder.files) {
        const std::optional<std::string> digest = recordedFileDigest(*root, file.name);
        // A folder of the copy the person may no longer open is unreadable, not damaged.
        if (!digest && errno == EACCES) return {State::unreadable, {}};
        if (digest != file.digest) return {State::damaged, {}};
    }
    if (!survey->foreignEntries.empty()) return {State::holdsForeignEntries, survey->foreignEntries};
    // A generation file the record does not name (a forged or stray manifest) fails the open too.
    if (survey->generationFiles + 1 != folder.files.size()) return {State::damaged, {}};
    return {State::current, {}};
}

}  // namespace RecoveryBackupCheck

}  // namespace vantle
