/*
 * Keeps one pending enrollment across crashes in two halves: a sealed file in a private folder,
 * and an authority record in the keychain with the file's key, the transaction id and a phase.
 * Installing goes authority, file, phase prepared; finishing goes phase confirmed, file removed,
 * authority removed. An interruption between two steps therefore leaves a pair whose meaning the
 * next call can tell. Operations take the mutex first and then, if the folder exists, its
 * exclusive lock; the private helpers that receive a folder handle rely on both being held.
 */
#include "VantleRecoveryCore/Pending/PersonalRecoveryPendingEnrollmentStore.h"

#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"
#include "VantleRecoveryChannel/RecoveryChannelDocuments.h"
#include "VantleRecoveryProtocol/RecoveryStoreLocation.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantle {

namespace {

using PendingCase = PersonalRecoveryPendingEnrollmentError::Case;
using PendingPoint = PersonalRecoveryPendingEnrollmentCrashPoint;

// The explicit length keeps the closing zero byte; built from the literal alone the view would
// stop after 7 characters.
constexpr std::string_view fileMagic{"VTPEND1\0", 8};
// Authenticated by the tag but not written to the file. Changing this text makes existing files
// fail to open.
constexpr std::string_view pendingAad = "Vantle-Personal-Recovery-Pending-Enrollment-v1";
// writeEncrypted builds its temporary names from this prefix and suffix, and
// cleanTemporarySiblings recognises leftovers by them, so both must change together.
constexpr std::string_view temporaryPrefix = ".vt-pending-";
constexpr std::string_view temporarySuffix = ".tmp";
// 1 byte of phase, 32 of key and 36 of transaction id.
constexpr std::size_t authorityBytes = 69;
constexpr std::size_t fileKeyBytes = 32;
// 8 + 12 + 16 bytes, what a file holds besides its ciphertext.
constexpr std::size_t framingBytes = 36;  // magic, nonce, tag
constexpr std::size_t pendingReadChunk = 65536;
constexpr std::size_t maximumDescriptorBytes = 65536;
constexpr std::size_t maximumManifestBytes = 1048576;
constexpr std::size_t maximumSnapshotBytes = 67108908;
constexpr std::size_t maximumProvenRecordBytes = 1048576;

// Being noreturn, it may end a function that has a result to return, as in rootExists.
[[noreturn]] void refusePending(PendingCase c) { throw PersonalRecoveryPendingEnrollmentError(c); }

// A view without a copy: the text must outlive it.
ByteView textBytes(std::string_view text) { return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

// 0077 selects the group and other bits. Mode 0700 leaves 0 and passes; 0640 leaves 0040 and is
// refused.
bool isPrivateEntry(const FileStatus& status) {
    return status.owner == ProcessIdentity::effectiveUser() && (status.permissions & 0077) == 0;
}

// Also true for an empty view, so install tests the length first.
bool allZero(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// ---- The authority record ----

enum class PendingAuthorityPhase : std::uint8_t { installing = 1, prepared = 2, confirmed = 3 };

// The record lies as phase at byte 0, key at 1 to 32 and transaction id at 33 to 68. The phase
// numbers are stored as they are, so renumbering the enum would change the meaning of existing
// items.
struct PersonalRecoveryPendingEnrollmentStore::Authority {
    PendingAuthorityPhase phase = PendingAuthorityPhase::installing;
    SecretBytes key;
    std::string transactionId;

    // The key must hold 32 bytes and the id 36, exactly the room in the buffer. install checks the
    // key's length before it builds a record.
    SecretBytes encoded() const {
        SecretBytes bytes(authorityBytes);
        bytes[0] = static_cast<std::uint8_t>(phase);
        std::memcpy(bytes.data() + 1, key.data(), fileKeyBytes);
        std::memcpy(bytes.data() + 1 + fileKeyBytes, transactionId.data(), transactionId.size());
        return bytes;
    }

    static Authority decoded(const SecretBytes& bytes) {
        // The length is tested first, so byte 0 exists when it is read. The range test keeps the
        // cast below within the three phases.
        if (bytes.size() != authorityBytes || bytes[0] < 1 || bytes[0] > 3) refusePending(PendingCase::invalidAuthorityState);
        std::string transactionId(reinterpret_cast<const char*>(bytes.data() + 1 + fileKeyBytes), authorityBytes - 1 - fileKeyBytes);
        if (!PersonalRecoveryPreparedEnrollment::isTransactionId(transactionId)) refusePending(PendingCase::invalidAuthorityState);
        return Authority{static_cast<PendingAuthorityPhase>(bytes[0]), SecretBytes(bytes.data() + 1, fileKeyBytes),
                         std::move(transactionId)};
    }

    // Key and id stay the same through the phases, which is why a file sealed while installing
    // still opens once the record says prepared or confirmed.
    Authority withPhase(PendingAuthorityPhase next) const { return Authority{next, key.clone(), transactionId}; }
};

namespace {

// ---- The pending document and its sealing ----

SecretBytes encodePending(const PersonalRecoveryPendingEnrollment& enrollment) {
    const PersonalRecoveryPreparedEnrollment& prepared = enrollment.prepared();
    // The quotes need no escaping, since this alphabet has just letters, digits, '-' and '_'. The
    // bytes 1, 2, 3 become "AQID".
    const auto bytesText = [](SecretDocumentSink& sink, ByteView bytes) {
        sink.put("\"");
        sink.base64(bytes, Base64::urlUnpadded);
        sink.put("\"");
    };
    // The keys go out in alphabetical order and without spaces, the form decodePending reads back
    // through parseCanonicalSecret. A new key has to take its sorted place here and join the key
    // lists there.
    return RecoveryChannelDocuments::canonicalSecret([&](SecretDocumentSink& sink) {
        sink.put("{\"createdAt\":");
        sink.integer(prepared.createdAt());
        sink.put(",\"descriptor\":");
        bytesText(sink, prepared.package().descriptor);
        sink.put(",\"inventoryCount\":");
        sink.integer(prepared.inventoryCount());
        sink.put(",\"manifest\":");
        bytesText(sink, prepared.package().manifest);
        sink.put(",\"personalRecoveryRoot\":");
        RecoveryChannelDocuments::quotedSecret(sink, prepared.personalRecoveryRoot());
        // Left out altogether while nothing is proven, not written as null: decodePending tells
        // the two shapes apart by their keys.
        if (enrollment.provenBackupFolders()) {
            sink.put(",\"provenBackupFolders\":");
            bytesText(sink, *enrollment.provenBackupFolders());
        }
        // The folder identities keep the key they were first stored under.
        sink.put(",\"replicaBookmarks\":[");
        for (std::size_t i = 0; i < enrollment.replicaFolderIdentities().size(); ++i) {
            if (i > 0) sink.put(",");
            bytesText(sink, enrollment.replicaFolderIdentities()[i]);
        }
        sink.put("],\"schemaVersion\":");
        RecoveryChannelDocuments::quoted(sink, PersonalRecoveryPendingEnrollmentStore::schemaVersion);
        sink.put(",\"snapshot\":");
        bytesText(sink, prepared.package().snapshot);
        sink.put(",\"transactionId\":");
        RecoveryChannelDocuments::quoted(sink, prepared.transactionId());
        sink.put("}");
    });
}

// Nothing is returned for a missing key, a malformed text, an empty value or one above the
// maximum. The length is worked out from the text before decoding, so an oversized value is
// refused without being decoded: 4 characters count as 3 bytes.
std::optional<Bytes> boundedBytes(const StrictJSONObject& object, std::string_view key, std::size_t maximum) {
    const std::optional<std::string_view> text = RecoveryChannelDocuments::text(object, key);
    if (!text) return std::nullopt;
    const std::optional<std::size_t> length = Base64::decodedLength(*text, Base64::urlUnpadded);
    if (!length || *length < 1 || *length > maximum) return std::nullopt;
    return Base64URL::decode(*text);
}

// The reverse of encodePending. Whatever is wrong with the content, the caller sees invalidRecord.
PersonalRecoveryPendingEnrollment decodePending(ByteView plaintext) {
    try {
        const StrictJSONValue value =
            RecoveryChannelDocuments::parseCanonicalSecret(plaintext, PersonalRecoveryPendingEnrollmentStore::maximumPlaintextBytes);
        // Tried first with the nine keys of an entry that has no proven record; the ten-key form
        // is tried when that does not match.
        const StrictJSONObject* object = RecoveryChannelDocuments::objectWithKeys(
            value, {"createdAt", "descriptor", "inventoryCount", "manifest", "personalRecoveryRoot", "replicaBookmarks", "schemaVersion",
                    "snapshot", "transactionId"});
        // The record of the proven backup folders joins the entry once the copies were proven.
        const StrictJSONObject* proven =
            object != nullptr ? nullptr
                              : RecoveryChannelDocuments::objectWithKeys(
                                    value, {"createdAt", "descriptor", "inventoryCount", "manifest", "personalRecoveryRoot",
                                            "provenBackupFolders", "replicaBookmarks", "schemaVersion", "snapshot", "transactionId"});
        if (object == nullptr) object = proven;
        if (object == nullptr) refusePending(PendingCase::invalidRecord);
        std::optional<Bytes> provenRecord;
        // A record that is present but empty or malformed refuses the whole entry; it does not
        // count as absent.
        if (proven != nullptr) {
            provenRecord = boundedBytes(*object, "provenBackupFolders", maximumProvenRecordBytes);
            if (!provenRecord) refusePending(PendingCase::invalidRecord);
        }
        const std::optional<std::string_view> schema = RecoveryChannelDocuments::text(*object, "schemaVersion");
        const std::optional<std::string_view> transactionId = RecoveryChannelDocuments::text(*object, "transactionId");
        const std::optional<std::int64_t> createdAt = RecoveryChannelDocuments::integer(*object, "createdAt");
        const std::optional<std::int64_t> inventoryCount = RecoveryChannelDocuments::integer(*object, "inventoryCount");
        std::optional<Bytes> descriptor = boundedBytes(*object, "descriptor", maximumDescriptorBytes);
        std::optional<Bytes> manifest = boundedBytes(*object, "manifest", maximumManifestBytes);
        std::optional<Bytes> snapshot = boundedBytes(*object, "snapshot", maximumSnapshotBytes);
        // Minimum and maximum are both 32, so a root of another length is refused.
        std::optional<SecretBytes> root = RecoveryChannelDocuments::secretValue(*object, "personalRecoveryRoot", 32, 32);
        const StrictJSONArray* identityTexts = RecoveryChannelDocuments::array(*object, "replicaBookmarks");
        // The null tests stand to the left of the uses: the schema is read just when it was found,
        // and the array's size just when there is an array.
        if (!schema || *schema != PersonalRecoveryPendingEnrollmentStore::schemaVersion || !transactionId || !createdAt ||
            !inventoryCount || !descriptor || !manifest || !snapshot || !root || identityTexts == nullptr ||
            identityTexts->size() != PersonalRecoveryPendingEnrollment::folderIdentityCount) {
            refusePending(PendingCase::invalidRecord);
        }
        std::vector<Bytes> identities;
        // The same limits as in the enrollment's constructor, applied before decoding so that an
        // oversized text is not expanded first.
        for (const StrictJSONValue& element : *identityTexts) {
            const StrictJSONText* text = element.string();
            if (text == nullptr) refusePending(PendingCase::invalidRecord);
            const std::optional<std::size_t> length = Base64::decodedLength(text->view(), Base64::urlUnpadded);
            if (!length || *length < 1 || *length > PersonalRecoveryPendingEnrollment::maximumFolderIdentityBytes) {
                refusePending(PendingCase::invalidRecord);
            }
            std::optional<Bytes> identity = Base64URL::decode(text->view());
            if (!identity) refusePending(PendingCase::invalidRecord);
            identities.push_back(std::move(*identity));
        }
        // The transaction id is a view of the parsed text, hence the copy into a string; the root
        // and the three package parts are moved.
        PersonalRecoveryPreparedEnrollment prepared(
            std::string(*transactionId), *createdAt, *inventoryCount, std::move(*root),
            RecoveryVaultGenerationPackage{std::move(*descriptor), std::move(*manifest), std::move(*snapshot)});
        PersonalRecoveryPendingEnrollment enrollment(std::move(prepared), std::move(identities));
        enrollment.setProvenBackupFolders(std::move(provenRecord));
        return enrollment;
    } catch (const PersonalRecoveryPendingEnrollmentError&) {
        // Refusals made above keep their case. The next handler turns the other standard
        // exceptions, such as those of the parser or the constructors, into invalidRecord.
        throw;
    } catch (const std::exception&) {
        refusePending(PendingCase::invalidRecord);
    }
}

// The file is magic at 0 to 7, nonce at 8 to 19, ciphertext from 20 and the tag in the last 16
// bytes. decryptPending cuts at these same offsets.
Bytes encryptPending(const SecretBytes& plaintext, const SecretBytes& key) {
    try {
        const AesGcmKey sealingKey(key.clone());
        // No nonce is passed in: it comes back with the result and has to be stored, or the file
        // could not be opened again.
        const AesGcm::Sealed sealed = AesGcm::seal(plaintext.exposedView(), sealingKey, textBytes(pendingAad));
        Bytes file;
        file.reserve(framingBytes + sealed.ciphertext.size());
        file.insert(file.end(), fileMagic.begin(), fileMagic.end());
        file.insert(file.end(), sealed.nonce.begin(), sealed.nonce.end());
        file.insert(file.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
        file.insert(file.end(), sealed.tag.begin(), sealed.tag.end());
        // The limit readSafeFile applies, tested before anything is written, so that a file too
        // large to read back is not installed.
        if (file.size() > static_cast<std::size_t>(PersonalRecoveryPendingEnrollmentStore::maximumFileBytes))
            refusePending(PendingCase::invalidRecord);
        return file;
    } catch (const PersonalRecoveryPendingEnrollmentError&) {
        throw;
    } catch (const std::exception&) {
        // A failure to seal says nothing about the record, so it is reported as unavailable and
        // not as invalidRecord.
        refusePending(PendingCase::unavailable);
    }
}

SecretBytes decryptPending(ByteView file, const SecretBytes& key) {
    // The length test comes first: it gives the comparison its 8 bytes and keeps the subtractions
    // below from wrapping around.
    if (file.size() < framingBytes || !std::equal(fileMagic.begin(), fileMagic.end(), file.begin()))
        refusePending(PendingCase::invalidRecord);
    try {
        const AesGcmKey openingKey(key.clone());
        // In a file of 100 bytes the nonce is bytes 8 to 19, the ciphertext the 64 bytes from 20
        // to 83, and the tag 84 to 99.
        const ByteView nonce = file.subspan(8, AesGcm::nonceByteCount);
        const ByteView ciphertext = file.subspan(20, file.size() - framingBytes);
        const ByteView tag = file.subspan(file.size() - AesGcm::tagByteCount);
        // A wrong key or a changed nonce, ciphertext or tag fails authentication here, and the
        // handler below reports invalidRecord.
        SecretBytes plaintext = AesGcm::open(ciphertext, tag, openingKey, nonce, textBytes(pendingAad));
        if (plaintext.size() > static_cast<std::size_t>(PersonalRecoveryPendingEnrollmentStore::maximumPlaintextBytes)) {
            refusePending(PendingCase::invalidRecord);
        }
        return plaintext;
    } catch (const PersonalRecoveryPendingEnrollmentError&) {
        throw;
    } catch (const std::exception&) {
        refusePending(PendingCase::invalidRecord);
    }
}

// Gives a failed write the store's own error, so callers of the store do not see SystemError from
// it.
void writeEvery(const FileDescriptor& file, ByteView data) {
    try {
        PrivateFiles::writeAll(file.get(), data, {});
    } catch (const SystemError&) {
        refusePending(PendingCase::unavailable);
    }
}

}  // namespace

// ---- The store ----

PersonalRecoveryPendingEnrollmentStore::PersonalRecoveryPendingEnrollmentStore(
    std::filesystem::path rootPath, std::shared_ptr<PersonalRecoveryPendingEnrollmentKeychain> keychain, KeyGenerator keyGenerator,
    CrashInjector crashInjector)
    : rootPath_(std::filesystem::absolute(rootPath).lexically_normal()), keychain_(std::move(keychain)),
      keyGenerator_(std::move(keyGenerator)), crashInjector_(std::move(crashInjector)) {
    // A trailing separator would leave an empty last component.
    if (!rootPath_.has_filename() && rootPath_.has_parent_path()) rootPath_ = rootPath_.parent_path();
    // What this store reads back holds a recovery root.
    PersonalRecoveryEngine::refuseDumpsOfThisProcess();
}

std::unique_ptr<PersonalRecoveryPendingEnrollmentStore> PersonalRecoveryPendingEnrollmentStore::system() {
    const std::optional<std::filesystem::path> home = UserFolders::homeIfKnown();
    // Without a known home there is no folder to use; it refuses instead of settling on some other
    // path.
    if (!home) refusePending(PendingCase::unavailable);
    const std::filesystem::path root =
        *home / ".local" / "share" / std::string(RecoveryStoreLocation::helperDataFolder) / std::string(relativePath);
    return std::make_unique<PersonalRecoveryPendingEnrollmentStore>(
        root, std::make_shared<SystemPersonalRecoveryPendingEnrollmentKeychain>(), &PersonalRecoveryPendingEnrollmentStore::systemKey);
}

// The default key generator. install checks the result again, because the constructor accepts
// another generator in its place.
SecretBytes PersonalRecoveryPendingEnrollmentStore::systemKey() {
    SecretBytes key = SecureRandom::secretBytes(fileKeyBytes);
    if (allZero(key.exposedView())) throw PersonalRecoveryPendingEnrollmentError::keychain(0);
    return key;
}

// An injector's exception unwinds through the caller, so the call must come after the durable step
// it names, and the locks are released on the way out.
void PersonalRecoveryPendingEnrollmentStore::crashPoint(PendingPoint point) const {
    if (crashInjector_) crashInjector_(point);
}

// Nothing means there is no item. An item that does not decode throws instead, so a damaged
// authority is not mistaken for an absent one.
std::optional<PersonalRecoveryPendingEnrollmentStore::Authority> PersonalRecoveryPendingEnrollmentStore::loadAuthority() {
    const std::optional<SecretBytes> stored = keychain_->load();
    if (!stored) return std::nullopt;
    return Authority::decoded(*stored);
}

// errno must still be that of the lookup, so no call may come between the two. Only ENOENT means
// missing; another failure, such as a denied lookup, refuses, because state would otherwise drop
// an installing authority whose file may exist.
bool PersonalRecoveryPendingEnrollmentStore::rootExists() const {
    if (FileStatus::ofEntry(rootPath_)) return true;
    if (errno == ENOENT) return false;
    refusePending(PendingCase::unavailable);
}

// A missing folder is refused as well. markConfirmed and the two replacing operations rely on
// this, as they do not ask rootExists first.
void PersonalRecoveryPendingEnrollmentStore::validateDirectory() const {
    const std::optional<FileStatus> status = FileStatus::ofEntry(rootPath_);
    if (!status || !status->isDirectory() || !isPrivateEntry(*status)) refusePending(PendingCase::unavailable);
}

// Runs the body with the opened folder under its exclusive lock and hands on the body's result;
// bodies with nothing to report return 0. The mutex, taken earlier by the callers, covers the
// threads that share this store object.
template <class Body>
auto PersonalRecoveryPendingEnrollmentStore::withDirectoryLock(Body&& body) {
    std::optional<FolderHandle> folder = FolderHandle::open(rootPath_);
    if (!folder) refusePending(PendingCase::unavailable);
    // The folder opened must itself be the private one checked by its path.
    const std::optional<FileStatus> status = folder->status();
    if (!status || !status->isDirectory() || !isPrivateEntry(*status)) refusePending(PendingCase::unavailable);
    if (!FolderEntries::lock(*folder, FolderEntries::LockMode::exclusive)) refusePending(PendingCase::unavailable);
    // Declared after the folder handle and so destroyed before it: the unlock still has an open
    // folder, also when the body throws.
    struct Unlock {
        const FolderHandle& folder;
        ~Unlock() { FolderEntries::unlock(folder); }
    } unlock{*folder};
    return body(*folder);
}

// Leaves the folder with at most the pending file. It must run under the folder lock, since
// otherwise it could delete the temporary of a write still in progress.
void PersonalRecoveryPendingEnrollmentStore::cleanTemporarySiblings(const FolderHandle& folder) const {
    const std::optional<std::vector<std::string>> names = FolderEntries::names(folder);
    if (!names) refusePending(PendingCase::unavailable);
    for (const std::string& name : *names) {
        if (name == pendingFileName) continue;
        // At least one character must stand between prefix and suffix, 12 and 4 long: a name of 17
        // can match, while ".vt-pending-.tmp" with 16 is refused as unknown.
        if (name.size() > temporaryPrefix.size() + temporarySuffix.size() && name.starts_with(temporaryPrefix) &&
            name.ends_with(temporarySuffix)) {
            const std::optional<FileStatus> status = folder.entry(name);
            // A leftover is removed just when it is a regular file of this user with a single
            // name; a second hard link or another type stops the operation.
            if (!status || !status->isRegular() || status->linkCount != 1 || status->owner != ProcessIdentity::effectiveUser()) {
                refusePending(PendingCase::invalidAuthorityState);
            }
            if (!FolderEntries::removeFile(folder, name)) refusePending(PendingCase::unavailable);
            continue;
        }
        // An unknown name is not deleted but refused, since the store did not create it.
        refusePending(PendingCase::invalidAuthorityState);
    }
    // Makes the removals durable before the caller decides by what the folder holds.
    if (!folder.synchronise()) refusePending(PendingCase::unavailable);
}

// An entry of whatever type counts as present; readSafeFile decides later whether it is
// acceptable. As in rootExists, errno is read straight after the lookup.
bool PersonalRecoveryPendingEnrollmentStore::pendingFileExists(const FolderHandle& folder) const {
    if (folder.entry(pendingFileName)) return true;
    if (errno == ENOENT) return false;
    refusePending(PendingCase::unavailable);
}

// The checks are made on the open descriptor and not on the name, so the file that was checked is
// the one that is read.
Bytes PersonalRecoveryPendingEnrollmentStore::readSafeFile(const FolderHandle& folder) const {
    const FileDescriptor file = folder.openFile(pendingFileName);
    if (!file.isOpen()) refusePending(PendingCase::invalidRecord);
    const std::optional<FileStatus> status = FileStatus::ofDescriptor(file.get());
    if (!status || !status->isRegular() || status->linkCount != 1 || !isPrivateEntry(*status) || status->size < 1 ||
        status->size > maximumFileBytes) {
        refusePending(PendingCase::invalidRecord);
    }
    Bytes bytes;
    Bytes chunk(pendingReadChunk, 0);
    for (;;) {
        const ssize_t count = file.readSome(chunk.data(), chunk.size());
        if (count < 0) refusePending(PendingCase::invalidRecord);
        if (count == 0) break;
        // The size was checked once already, but the file may grow while it is read, so the limit
        // is applied before each chunk is appended.
        if (static_cast<std::int64_t>(bytes.size()) + count > maximumFileBytes) refusePending(PendingCase::invalidRecord);
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
    }
    return bytes;
}

// Writes to a temporary, synchronises it, renames it into place, synchronises the folder and reads
// the result back. The pending name therefore does not point at half-written contents.
void PersonalRecoveryPendingEnrollmentStore::writeEncrypted(const FolderHandle& folder, ByteView data, bool replacing) const {
    // The random part keeps the name apart from a temporary left by an earlier crash.
    const std::string temporary = std::string(temporaryPrefix) + Uuid::random() + std::string(temporarySuffix);
    FileDescriptor file = FolderEntries::createForUpdate(folder, temporary, PrivateFiles::fileMode);
    if (!file.isOpen()) refusePending(PendingCase::unavailable);
    // The temporary goes on every way out, an injected crash included; a name renamed into place
    // is no longer there to remove.
    struct RemoveTemporary {
        const FolderHandle& folder;
        const std::string& name;
        FileDescriptor& file;
        bool armed = true;
        ~RemoveTemporary() {
            file.reset();
            if (armed) FolderEntries::removeFile(folder, name);
        }
    } removeTemporary{folder, temporary, file};
    // The mode given at creation is subject to the process's umask; this sets it exactly.
    if (!file.setMode(PrivateFiles::fileMode)) refusePending(PendingCase::unavailable);
    writeEvery(file, data);
    // Must come before the rename, or a power loss could leave the final name on data that had not
    // reached the disk.
    if (!file.synchronise()) refusePending(PendingCase::unavailable);
    crashPoint(PendingPoint::encryptedFileDataSynchronized);
    // Replacing exchanges the old file for the new in one step. A first install must not
    // overwrite, so an existing file ends it as alreadyPending.
    if (replacing) {
        if (!FolderEntries::renameReplacing(folder, temporary, folder, pendingFileName)) refusePending(PendingCase::unavailable);
    } else if (!folder.renameNoReplace(temporary, folder, pendingFileName)) {
        refusePending(errno == EEXIST ? PendingCase::alreadyPending : PendingCase::unavailable);
    }
    removeTemporary.armed = false;
    // The rename is a change to the folder and needs its own synchronisation to survive a crash.
    if (!folder.synchronise()) refusePending(PendingCase::unavailable);
    crashPoint(PendingPoint::encryptedFileInstalled);
    // By now the new file is in place; a refusal here reports the mismatch without undoing the
    // rename.
    const Bytes back = readSafeFile(folder);
    if (back.size() != data.size() || !std::equal(back.begin(), back.end(), data.begin())) refusePending(PendingCase::invalidRecord);
}

// The one way from the sealed file to an enrollment: file checks, decryption with the authority's
// key, parsing, and then the match of transactions. The result holds the root.
PersonalRecoveryPendingEnrollment PersonalRecoveryPendingEnrollmentStore::readAndCheck(const FolderHandle& folder,
                                                                                       const Authority& authority) const {
    const Bytes file = readSafeFile(folder);
    const SecretBytes plaintext = decryptPending(file, authority.key);
    PersonalRecoveryPendingEnrollment stored = decodePending(plaintext.exposedView());
    // Both halves can be intact and still belong to different enrollments, hence
    // invalidAuthorityState and not invalidRecord.
    if (stored.prepared().transactionId() != authority.transactionId) refusePending(PendingCase::invalidAuthorityState);
    return stored;
}

// Expects that neither an authority nor a pending file exists. The authority goes first because it
// holds the key: a crash before the rename leaves an installing record alone, which can be
// dropped, and a crash after it leaves a file that can still be opened.
PersonalRecoveryPendingEnrollment PersonalRecoveryPendingEnrollmentStore::install(const FolderHandle& folder,
                                                                                  const PersonalRecoveryPendingEnrollment& enrollment) {
    SecretBytes key;
    try {
        key = keyGenerator_();
    } catch (const PersonalRecoveryPendingEnrollmentError&) {
        throw;
    } catch (const std::exception&) {
        refusePending(PendingCase::unavailable);
    }
    // encoded copies 32 bytes from the key, so the length has to be settled here.
    if (key.size() != fileKeyBytes || allZero(key.exposedView())) refusePending(PendingCase::unavailable);
    const Authority installing{PendingAuthorityPhase::installing, std::move(key), enrollment.prepared().transactionId()};
    // add fails when an item already exists, so another authority is not overwritten.
    keychain_->add(installing.encoded());
    crashPoint(PendingPoint::installingAuthorityStored);
    const Bytes sealed = encryptPending(encodePending(enrollment), installing.key);
    writeEncrypted(folder, sealed, false);
    const Authority prepared = installing.withPhase(PendingAuthorityPhase::prepared);
    // Moved on once the file is in place, since a prepared authority without a file is refused as
    // a contradiction.
    keychain_->replace(prepared.encoded());
    crashPoint(PendingPoint::preparedAuthorityStored);
    // Reads what was stored through the normal path and compares it with the input; the caller
    // gets the stored version.
    PersonalRecoveryPendingEnrollment back = readAndCheck(folder, prepared);
    if (!(back == enrollment)) refusePending(PendingCase::invalidRecord);
    return back;
}

// Reports what is pending and settles an interrupted install: installing with a readable file
// becomes prepared, installing without a file is removed. Prepared without a file, or a file
// without an authority, is refused and left as it is.
std::optional<PersonalRecoveryPendingEnrollmentState> PersonalRecoveryPendingEnrollmentStore::state() {
    const std::lock_guard guard(lock_);
    const std::optional<Authority> authority = loadAuthority();
    // Without a folder there can be no file, so the phase decides alone. A confirmed transaction
    // is still reported, without its record of proven folders, so that its removal can be
    // completed.
    if (!rootExists()) {
        if (!authority) return std::nullopt;
        switch (authority->phase) {
        case PendingAuthorityPhase::installing: keychain_->remove(); return std::nullopt;
        case PendingAuthorityPhase::prepared: refusePending(PendingCase::invalidAuthorityState);
        case PendingAuthorityPhase::confirmed:
            return PersonalRecoveryPendingEnrollmentState{PersonalRecoveryPendingEnrollmentState::Kind::confirmed, std::nullopt,
                                                          authority->transactionId};
        }
        refusePending(PendingCase::invalidAuthorityState);
    }
    validateDirectory();
    return withDirectoryLock([&](const FolderHandle& folder) -> std::optional<PersonalRecoveryPendingEnrollmentState> {
        cleanTemporarySiblings(folder);
        const bool filePresent = pendingFileExists(folder);
        if (!authority) {
            // The key was in the authority, so this file can neither be opened nor assigned to a
            // transaction.
            if (filePresent) refusePending(PendingCase::invalidAuthorityState);
            return std::nullopt;
        }
        switch (authority->phase) {
        case PendingAuthorityPhase::installing: {
            // The install stopped before its file was in place. Nothing can be recovered, and
            // dropping the authority clears the way for a new one.
            if (!filePresent) {
                keychain_->remove();
                return std::nullopt;
            }
            // The file must open and match before the phase moves, so a damaged one stays
            // installing and the error reaches the caller.
            PersonalRecoveryPendingEnrollment stored = readAndCheck(folder, *authority);
            keychain_->replace(authority->withPhase(PendingAuthorityPhase::prepared).encoded());
            return PersonalRecoveryPendingEnrollmentState{PersonalRecoveryPendingEnrollmentState::Kind::prepared, std::move(stored),
                                                          authority->transactionId};
        }
        case PendingAuthorityPhase::prepared: {
            if (!filePresent) refusePending(PendingCase::invalidAuthorityState);
            PersonalRecoveryPendingEnrollment stored = readAndCheck(folder, *authority);
            return PersonalRecoveryPendingEnrollmentState{PersonalRecoveryPendingEnrollmentState::Kind::prepared, std::move(stored),
                                                          authority->transactionId};
        }
        case PendingAuthorityPhase::confirmed: {
            PersonalRecoveryPendingEnrollmentState confirmed{PersonalRecoveryPendingEnrollmentState::Kind::confirmed, std::nullopt,
                                                             authority->transactionId};
            // The file is still there when removal has not happened yet. The record is copied out
            // before scrub, which would reset it, and the root is not returned.
            if (filePresent) {
                PersonalRecoveryPendingEnrollment stored = readAndCheck(folder, *authority);
                confirmed.provenBackupFolders = stored.provenBackupFolders();
                stored.scrub();
            }
            return confirmed;
        }
        }
        refusePending(PendingCase::invalidAuthorityState);
    });
}

// Stores an enrollment, or returns the stored one when the same is prepared again; a different one
// gives alreadyPending. A repeated call after a crash therefore completes the first.
PersonalRecoveryPendingEnrollment PersonalRecoveryPendingEnrollmentStore::prepare(const PersonalRecoveryPreparedEnrollment& prepared,
                                                                                  std::vector<Bytes> replicaFolderIdentities) {
    // Built before the lock and before any folder is created, so unacceptable identities are
    // refused without a trace on disk.
    const PersonalRecoveryPendingEnrollment enrollment(prepared.clone(), std::move(replicaFolderIdentities));
    const std::lock_guard guard(lock_);
    if (!rootExists()) {
        try {
            PrivateFiles::createMissingFolders(rootPath_, PrivateFiles::directoryMode);
        } catch (const std::exception&) {
            refusePending(PendingCase::unavailable);
        }
    }
    validateDirectory();
    return withDirectoryLock([&](const FolderHandle& folder) -> PersonalRecoveryPendingEnrollment {
        // Set through the opened handle, so it applies to the folder that is locked.
        if (!folder.setMode(PrivateFiles::directoryMode)) refusePending(PendingCase::unavailable);
        cleanTemporarySiblings(folder);
        const std::optional<Authority> authority = loadAuthority();
        const bool filePresent = pendingFileExists(folder);
        if (!authority) {
            if (filePresent) refusePending(PendingCase::invalidAuthorityState);
            return install(folder, enrollment);
        }
        // Even the same enrollment is refused from here on, until removeConfirmed has cleared it.
        if (authority->phase == PendingAuthorityPhase::confirmed) refusePending(PendingCase::alreadyPending);
        if (filePresent) {
            PersonalRecoveryPendingEnrollment stored = readAndCheck(folder, *authority);
            // Equality includes the proven folder record, which a new enrollment lacks. Once
            // recordProvenBackupFolders has stored one, a repeated prepare counts as different.
            if (!(stored == enrollment)) refusePending(PendingCase::alreadyPending);
            // The earlier install got as far as its file, so just the phase is left to move.
            if (authority->phase == PendingAuthorityPhase::installing) {
                keychain_->replace(authority->withPhase(PendingAuthorityPhase::prepared).encoded());
            }
            return stored;
        }
        if (authority->phase == PendingAuthorityPhase::prepared) refusePending(PendingCase::invalidAuthorityState);
        // An authority still installing, with no file to its name. It must go first, because
        // install adds its record and would fail on an existing item.
        keychain_->remove();
        return install(folder, enrollment);
    });
}

// Moves a prepared enrollment to confirmed, after which just the removal remains. Repeating it for
// the same transaction does nothing, and the id is compared before the phase, so another confirmed
// transaction gives wrongTransaction.
void PersonalRecoveryPendingEnrollmentStore::markConfirmed(const std::string& transactionId) {
    const std::lock_guard guard(lock_);
    validateDirectory();
    withDirectoryLock([&](const FolderHandle& folder) {
        const std::optional<Authority> authority = loadAuthority();
        if (!authority) refusePending(PendingCase::invalidAuthorityState);
        if (authority->transactionId != transactionId) refusePending(PendingCase::wrongTransaction);
        if (authority->phase == PendingAuthorityPhase::confirmed) return 0;
        if (authority->phase == PendingAuthorityPhase::installing) refusePending(PendingCase::invalidAuthorityState);
        if (!pendingFileExists(folder)) refusePending(PendingCase::invalidAuthorityState);
        // Confirming opens the way to deleting the file, so it must first open and match. The
        // enrollment read for this is scrubbed at once.
        readAndCheck(folder, *authority).scrub();
        keychain_->replace(authority->withPhase(PendingAuthorityPhase::confirmed).encoded());
        crashPoint(PendingPoint::confirmedAuthorityStored);
        return 0;
    });
}

// Exchanges the folder identities of a prepared enrollment and returns the version read back. The
// phase must be prepared and the file present.
PersonalRecoveryPendingEnrollment
PersonalRecoveryPendingEnrollmentStore::replaceReplicaFolderIdentities(const std::string& transactionId,
                                                                       std::vector<Bytes> replicaFolderIdentities) {
    const std::lock_guard guard(lock_);
    validateDirectory();
    return withDirectoryLock([&](const FolderHandle& folder) -> PersonalRecoveryPendingEnrollment {
        const std::optional<Authority> authority = loadAuthority();
        if (!authority || authority->phase != PendingAuthorityPhase::prepared || !pendingFileExists(folder)) {
            refusePending(PendingCase::invalidAuthorityState);
        }
        if (authority->transactionId != transactionId) refusePending(PendingCase::wrongTransaction);
        PersonalRecoveryPendingEnrollment stored = readAndCheck(folder, *authority);
        // Built from the prepared part alone, so a record proven for the earlier folders is not
        // carried over. The constructor checks the new identities before anything is written.
        const PersonalRecoveryPendingEnrollment updated(stored.prepared().clone(), std::move(replicaFolderIdentities));
        stored.scrub();
        // Sealed under the same key, so the authority needs no change: after a crash it opens
        // whichever of the old and new file is in place.
        writeEncrypted(folder, encryptPending(encodePending(updated), authority->key), true);
        PersonalRecoveryPendingEnrollment back = readAndCheck(folder, *authority);
        if (!(back == updated)) refusePending(PendingCase::invalidRecord);
        return back;
    });
}

void PersonalRecoveryPendingEnrollmentStore::recordProvenBackupFolders(const std::string& transactionId, Bytes record) {
    // The bounds decodePending applies, 1 to 1048576 bytes, so that an accepted record can be read
    // back.
    if (record.empty() || record.size() > maximumProvenRecordBytes) refusePending(PendingCase::invalidRecord);
    const std::lock_guard guard(lock_);
    validateDirectory();
    withDirectoryLock([&](const FolderHandle& folder) {
        const std::optional<Authority> authority = loadAuthority();
        if (!authority || authority->phase != PendingAuthorityPhase::prepared || !pendingFileExists(folder)) {
            refusePending(PendingCase::invalidAuthorityState);
        }
        if (authority->transactionId != transactionId) refusePending(PendingCase::wrongTransaction);
        PersonalRecoveryPendingEnrollment updated = readAndCheck(folder, *authority);
        // An empty optional does not equal a record, so the first one is written. An identical
        // record returns without rewriting the file.
        if (updated.provenBackupFolders() == record) {
            updated.scrub();
            return 0;
        }
        updated.setProvenBackupFolders(std::move(record));
        writeEncrypted(folder, encryptPending(encodePending(updated), authority->key), true);
        PersonalRecoveryPendingEnrollment back = readAndCheck(folder, *authority);
        // The comparison has to come before the scrubs, which empty both sides, and the scrubs
        // before the refusal, so that they also run on a mismatch.
        const bool same = back == updated;
        back.scrub();
        updated.scrub();
        if (!same) refusePending(PendingCase::invalidRecord);
        return 0;
    });
}

// The file goes first and the authority last. A crash in between leaves a confirmed authority
// without a file, which a second call finishes; the other order could leave a file that state
// refuses. Once the authority is gone, a further call is refused.
void PersonalRecoveryPendingEnrollmentStore::removeConfirmed(const std::string& transactionId) {
    const std::lock_guard guard(lock_);
    // With the folder gone just the authority is left to remove. A different transaction gives
    // invalidAuthorityState on this path, and wrongTransaction on the one below.
    if (!rootExists()) {
        const std::optional<Authority> authority = loadAuthority();
        if (!authority || authority->phase != PendingAuthorityPhase::confirmed || authority->transactionId != transactionId) {
            refusePending(PendingCase::invalidAuthorityState);
        }
        keychain_->remove();
        crashPoint(PendingPoint::authorityRemoved);
        return;
    }
    validateDirectory();
    withDirectoryLock([&](const FolderHandle& folder) {
        const std::optional<Authority> authority = loadAuthority();
        if (!authority || authority->phase != PendingAuthorityPhase::confirmed) refusePending(PendingCase::invalidAuthorityState);
        if (authority->transactionId != transactionId) refusePending(PendingCase::wrongTransaction);
        if (pendingFileExists(folder)) {
            // The file is deleted only after it has opened under this authority and named the same
            // transaction.
            readAndCheck(folder, *authority).scrub();
            if (!FolderEntries::removeFile(folder, pendingFileName)) refusePending(PendingCase::unavailable);
            // The removal must be durable before the authority goes, or a crash could bring back a
            // file whose key no longer exists.
            if (!folder.synchronise()) refusePending(PendingCase::unavailable);
        }
        // Reached also when the file was already gone, as on a repeated call.
        crashPoint(PendingPoint::encryptedFileRemoved);
        keychain_->remove();
        crashPoint(PendingPoint::authorityRemoved);
        return 0;
    });
}

}  // namespace vantle
