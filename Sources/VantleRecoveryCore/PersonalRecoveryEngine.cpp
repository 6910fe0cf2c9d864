/*
 * Runs personal recovery from both ends: it builds and commits the first vault generation of an
 * enrollment, and it opens vault copies from typed words to restore, assess or advance them.
 * Enrollment has two steps: preparation makes the secrets and the package in memory, and
 * resumption commits that package and returns a session, so an interrupted run can go on from the
 * same prepared value. The restore calls all pass through withAuthenticatedRestore, which decodes
 * the phrase, judges and opens one or two folders, settles on one state and runs the caller's
 * operation on it.
 */
#include "VantleRecoveryCore/PersonalRecoveryEngine.h"

#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/FolderEntries.h"
#include "VantlePlatform/Files/FolderHandle.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRecoveryCore/PersonalRecoveryError.h"
#include "VantleRecoveryPersistence/RecoveryReplicaError.h"
#include "VantleRecoveryPersistence/RecoveryVaultLayout.h"
#include "VantleRecoveryPersistence/RecoveryVaultStoreError.h"
#include "VantleRecoveryProtocol/MnemonicRecovery.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>

namespace vantle {

namespace {

using EngineCase = PersonalRecoveryError::Case;

// The result leaves the SecretBytes wrapper, so salts and nonces go through here, while roots and
// data keys stay wrapped.
Bytes plainCopy(const SecretBytes& secret) {
    const ByteView view = secret.exposedView();
    return Bytes(view.begin(), view.end());
}

// SHA-256 of the identity's X9.63 public key as unpadded base64url: the id a generation's
// manifest names its writer by.
std::string writerKeyIdOf(const RecoveryDeviceIdentity& identity) {
    const Sha256Digest digest = Sha256::hash(identity.publicKeyX963());
    return Base64URL::encode(ByteView(digest.data(), digest.size()));
}

// Receipts list the ids in byte order, whatever order the snapshot holds its records in, so two
// restores of one generation give equal lists. A repeated id would be kept.
std::vector<std::string> sortedSourceIds(const std::vector<RecoveryVaultRestoredRecord>& records) {
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const RecoveryVaultRestoredRecord& record : records) ids.push_back(record.sourceId);
    std::stable_sort(ids.begin(), ids.end());
    return ids;
}

// Wraps a lone generation as an archive with a chain of one, the form the coordinator's validate
// takes, so a first generation can be checked before a store holds it.
RecoveryVaultPortableArchive firstGenerationArchive(const RecoveryVaultGenerationPackage& package) {
    return RecoveryVaultPortableArchive{package.descriptor, {RecoveryVaultImmutableGenerationPackage{package.manifest, package.snapshot}}};
}

// Wipes a first generation's roots and data key however the preparation ends.
struct FirstSecretsScrub {
    // A reference, so the scrub must be declared after the secrets it names: locals go in reverse
    // order, and the wipe then runs while they still exist, on a return and on a throw alike.
    RecoveryVaultFirstGenerationSecrets& secrets;
    ~FirstSecretsScrub() { secrets.scrubRootsAndDEK(); }
};

// Wipes the data key of a follow-up generation at the end of the scope. The vault root is not
// wiped here: the builder gets it as a separate view, and the opened store owns it.
struct NextSecretsScrub {
    RecoveryVaultNextGenerationSecrets& secrets;
    ~NextSecretsScrub() { secrets.scrubDEK(); }
};

}  // namespace

// Both constructors call this, so an engine comes into being only where the flag could be set: a
// failed call throws and the construction fails before a root or a phrase is handled. The flag
// holds for the whole process, not for one engine.
void PersonalRecoveryEngine::refuseDumpsOfThisProcess() {
    // A process that holds recovery roots, words or restored values writes no core file and lets
    // no program of the same user attach to it.
    if (!ProcessIdentity::makeNotDumpable()) throw SystemError(errno, "prctl(PR_SET_DUMPABLE)");
}

// A null coordinator is replaced by a default one, so the methods may dereference
// replicaCoordinator_ without a check.
PersonalRecoveryEngine::PersonalRecoveryEngine(std::shared_ptr<const RecoveryReplicaCoordinator> coordinator)
    : entropy_(std::make_shared<SystemPersonalRecoveryEntropy>()),
      replicaCoordinator_(coordinator ? std::move(coordinator) : std::make_shared<const RecoveryReplicaCoordinator>()) {
    refuseDumpsOfThisProcess();
}

#if defined(VANTLE_TEST_HOOKS)
// Lets a test hand in its own entropy, and with it decide the ids, roots, salts and nonces. Device
// identities are built without it, so writer ids and fresh device ids still differ from run to
// run. A null source falls back to the system one.
PersonalRecoveryEngine::PersonalRecoveryEngine(std::shared_ptr<PersonalRecoveryEntropyProviding> entropy,
                                               std::shared_ptr<const RecoveryReplicaCoordinator> coordinator)
    : entropy_(entropy ? std::move(entropy) : std::make_shared<SystemPersonalRecoveryEntropy>()),
      replicaCoordinator_(coordinator ? std::move(coordinator) : std::make_shared<const RecoveryReplicaCoordinator>()) {
    refuseDumpsOfThisProcess();
}
#endif

// The draws below all pass through here: a source that returns too few or too many bytes is
// refused, so the sizes asked for (12, 16 and 32) are the sizes the builder gets.
SecretBytes PersonalRecoveryEngine::random(std::size_t count) const {
    SecretBytes drawn = entropy_->bytes(count);
    if (drawn.size() != count) throw PersonalRecoveryError(EngineCase::invalidEntropy);
    return drawn;
}

// Refuses a buffer of zeros instead of drawing again, so a broken source shows as invalidEntropy.
// One non-zero byte is enough to pass. A count of 0 would be refused too, since all_of holds for
// an empty range.
SecretBytes PersonalRecoveryEngine::nonzeroRandom(std::size_t count) const {
    SecretBytes drawn = random(count);
    const ByteView view = drawn.exposedView();
    if (std::all_of(view.begin(), view.end(), [](std::uint8_t b) { return b == 0; }))
        throw PersonalRecoveryError(EngineCase::invalidEntropy);
    return drawn;
}

// ---- Enrollment ----

PersonalRecoveryPreparedEnrollment PersonalRecoveryEngine::prepareEnrollment(const RecoveryReplicaAdmission& admission,
                                                                             const std::vector<RecoveryVaultInventoryInput>& inventory,
                                                                             std::int64_t createdAt) const {
    // One 16-byte draw names both the vault and the transaction: its 32 hex digits follow "vault_"
    // here and "txn_" in the result, so the two ids of one enrollment can be matched by their
    // digits.
    const SecretBytes idMaterial = random(16);
    const std::string idDigits = Hex::encode(idMaterial.exposedView());
    const std::string vaultId = "vault_" + idDigits;
    std::string writerKeyId;
    {
        // The writer key names generation 1's writer and is used for nothing else.
        const RecoveryDeviceIdentity writer;
        // Just the id leaves this block: the identity goes out of scope before the first root is
        // drawn.
        writerKeyId = writerKeyIdOf(writer);
    }

    RecoveryVaultFirstGenerationSecrets secrets;
    // Armed before the first secret is drawn, so a throw from a later draw or from the builder
    // still wipes what was filled in so far.
    const FirstSecretsScrub scrub{secrets};
    // prr becomes the personal recovery root of the prepared enrollment, the value the words
    // encode. uvr is drawn separately and is reached from prr through the wrapped copy in the
    // descriptor, which is what unwrapUVR opens later.
    secrets.prr = random(32);
    secrets.uvr = random(32);
    secrets.personalKdfSalt = plainCopy(nonzeroRandom(32));
    secrets.manifestAuthenticationSalt = plainCopy(nonzeroRandom(32));
    secrets.headAuthenticationSalt = plainCopy(nonzeroRandom(32));
    secrets.replicaDomainSalt = plainCopy(nonzeroRandom(32));
    secrets.snapshotDEKWrapSalt = plainCopy(nonzeroRandom(32));
    secrets.snapshotDEK = random(32);
    secrets.uvrWrapNonce = plainCopy(random(12));
    secrets.snapshotDEKWrapNonce = plainCopy(random(12));
    secrets.snapshotNonce = plainCopy(random(12));

    // The admission's domain inputs go into the generation, so the package belongs to that
    // admission. The later steps are given an admission again and check the package against it.
    RecoveryVaultFirstGeneration first =
        RecoveryVaultBuilder::firstGeneration(vaultId, createdAt, writerKeyId, inventory, admission.domainInputs(), secrets);
    // The prepared enrollment takes the package alone, so the plaintext that the builder also
    // returns is wiped at once.
    first.snapshotPlaintext.wipe();
    // The prepared enrollment owns a root buffer of its own, out of reach of the scrub above.
    return PersonalRecoveryPreparedEnrollment("txn_" + idDigits, createdAt, static_cast<std::int64_t>(inventory.size()),
                                              secrets.prr.clone(), std::move(first.package));
}

// Makes the checks resumeEnrollment makes, but commits nothing: first the prepared value's own
// rules, then that its root opens the vault root in its descriptor, then that the package fits the
// admission. There is no result to test; a refusal is a throw.
void PersonalRecoveryEngine::validatePreparedEnrollment(const PersonalRecoveryPreparedEnrollment& prepared,
                                                        const RecoveryReplicaAdmission& admission) const {
    prepared.validate();
    const SecretBytes uvr =
        RecoveryVaultContractValidator::unwrapUVR(prepared.package().descriptor, prepared.personalRecoveryRoot().exposedView());
    replicaCoordinator_->validate(firstGenerationArchive(prepared.package()), admission, uvr.exposedView());
}

namespace {

// Whether the store at the folder holds a vault this vault root does not open: an earlier
// enrollment's. An empty or missing store holds none.
bool holdsAnotherVault(const std::filesystem::path& storePath, ByteView uvr) {
    Bytes descriptor;
    try {
        descriptor = RecoveryVaultStore(storePath).descriptorCandidate();
    } catch (const RecoveryVaultStoreError& error) {
        // Any other refusal is passed on: a store that could not be read must not be taken for an
        // empty one, or the new vault would be committed on top of it.
        if (error.kind() == RecoveryVaultStoreError::Case::incompleteCandidate) return false;
        throw;
    }
    // The answer is turned round: a descriptor that authenticates under this root is this
    // enrollment's own, so success gives false and a standard exception of any kind gives true.
    // The caller answers true by staging or by setting a folder aside, neither of which deletes a
    // vault.
    try {
        (void)RecoveryVaultContractValidator::authenticatedDescriptor(descriptor, uvr);
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

// Looks at the name itself, so a dangling link counts as present. Just ENOENT means absent;
// another error throws, so a path that could not be examined is not mistaken for a free name.
bool entryExists(const std::filesystem::path& path) {
    if (FileStatus::ofEntry(path)) return true;
    if (errno != ENOENT) throw SystemError(errno, "lstat", path.string());
    return false;
}

// Moves a folder to a new name beside it, never over anything.
void renameBeside(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Both names are resolved in one open handle of the parent, so the move stays inside that
    // folder. Of the target path, the last component is what counts.
    const std::optional<FolderHandle> parent = FolderHandle::open(from.parent_path());
    if (!parent) throw SystemError(errno, "open", from.parent_path().string());
    if (!parent->renameNoReplace(from.filename().string(), *parent, to.filename().string()))
        throw SystemError(errno, "rename", to.string());
    // Syncing the parent puts the new name on disk before the caller goes on;
    // promoteStagedLocalStore relies on this order for its two renames. A failure here throws
    // although the rename itself has happened.
    if (!parent->synchronise()) throw SystemError(errno, "fsync", from.parent_path().string());
}

// A store named "v1" gives "v1.retired-" followed by a random UUID, so every vault set aside gets
// a name of its own and earlier ones stay.
std::filesystem::path retiredPath(const std::filesystem::path& localStorePath) {
    return localStorePath.parent_path() / (localStorePath.filename().string() + ".retired-" + Uuid::randomUppercase());
}

}  // namespace

// A fixed name, unlike the retired one: a later run has to find the staged vault from the store
// path alone. For a store named "v1" it is "v1.next".
std::filesystem::path PersonalRecoveryEngine::stagedLocalStorePath(const std::filesystem::path& localStorePath) {
    return localStorePath.parent_path() / (localStorePath.filename().string() + ".next");
}

// Puts the staged vault in place with two renames and returns where the earlier vault went. An
// empty result means that nothing was staged, which makes a repeated call harmless, or that the
// store's name was free already.
std::optional<std::filesystem::path> PersonalRecoveryEngine::promoteStagedLocalStore(const std::filesystem::path& localStorePath) {
    const std::filesystem::path staged = stagedLocalStorePath(localStorePath);
    if (!entryExists(staged)) return std::nullopt;
    std::optional<std::filesystem::path> retired;
    // After a crash between the two renames the store's own name is free already.
    if (entryExists(localStorePath)) {
        // The earlier vault must move first, because the second rename refuses a name that is
        // taken. A stop between the two leaves the old vault under its retired name and the new
        // one under ".next"; the next call then does the remaining rename and returns no retired
        // path.
        retired = retiredPath(localStorePath);
        renameBeside(localStorePath, *retired);
    }
    renameBeside(staged, localStorePath);
    return retired;
}

// Can be run again with the same prepared value after an interruption: a package that is already
// committed is opened instead, and the session is built from the stored state either way. The
// checks come before the first change on disk, so a package that does not match its root or the
// admission leaves the stores as they were.
std::unique_ptr<PersonalRecoveryEnrollmentSession>
PersonalRecoveryEngine::resumeEnrollment(const PersonalRecoveryPreparedEnrollment& prepared, const RecoveryReplicaAdmission& admission,
                                         PersonalRecoveryEnrollmentSession::ConfirmationCommit confirmationCommit) const {
    prepared.validate();
    const RecoveryVaultGenerationPackage& package = prepared.package();
    const SecretBytes uvr = RecoveryVaultContractValidator::unwrapUVR(package.descriptor, prepared.personalRecoveryRoot().exposedView());
    replicaCoordinator_->validate(firstGenerationArchive(package), admission, uvr.exposedView());

    // A computer that enrolled before: the new vault is staged beside its earlier one, which
    // stays the local vault until the new words are confirmed. A staged vault of yet another
    // enrollment (its pending record lost) goes aside first, kept.
    RecoveryReplicaAdmission effective = admission;
    // Kept apart from effective.localStorePath, which may be turned to the staged name below,
    // while the promotion needs the final one.
    const std::filesystem::path localStorePath = admission.localStorePath;
    if (holdsAnotherVault(localStorePath, uvr.exposedView())) {
        // Say "v1" holds an older enrollment's vault: the new one goes to "v1.next". If "v1.next"
        // holds a third vault, that one is first renamed to a "v1.retired-" name. If it holds this
        // enrollment's vault from an earlier run, it stays, and the commit below answers
        // alreadyCommitted.
        effective.localStorePath = stagedLocalStorePath(localStorePath);
        if (holdsAnotherVault(effective.localStorePath, uvr.exposedView()))
            renameBeside(effective.localStorePath, retiredPath(localStorePath));
        // The caller's commit runs first, and if it throws nothing is promoted: the earlier vault
        // keeps the store's name until the confirmation is on record. The path is captured by
        // value because the session holds this function after resumeEnrollment has returned.
        confirmationCommit = [commit = std::move(confirmationCommit), localStorePath](const std::string& transactionId) {
            commit(transactionId);
            try {
                (void)promoteStagedLocalStore(localStorePath);
            } catch (const std::exception&) {
                // The words are confirmed: the helper promotes again when it finds the
                // confirmed enrollment at its next start.
            }
        };
    }

    RecoveryVaultStore store(effective.localStorePath);
    std::optional<RecoveryVaultStoreState> state;
    bool committedEarlier = false;
    try {
        state = store.commit(package, uvr.exposedView());
    } catch (const RecoveryVaultStoreError& error) {
        // Just alreadyCommitted means that an earlier run got this far; another refusal ends the
        // call with the store's own error.
        if (error.kind() != RecoveryVaultStoreError::Case::alreadyCommitted) throw;
        committedEarlier = true;
    }
    if (committedEarlier) {
        // An earlier run of this enrollment committed it: its store is what the session proves.
        state = store.open(uvr.exposedView());
        // An open that finds no vault gives an empty state, which the lines below would
        // dereference.
        if (!state) throw RecoveryVaultStoreError(RecoveryVaultStoreError::Case::incompleteCandidate);
    }
    // The session needs the vault id and the head but no restored values, so the plaintext goes
    // before the checks that follow can throw.
    state->latestSnapshotPlaintext.wipe();

    const RecoveryVaultDescriptorArtifact descriptor =
        RecoveryVaultContractValidator::authenticatedDescriptor(package.descriptor, uvr.exposedView());
    // The stored head must be the very one in the prepared descriptor. If the store had moved on
    // to a later generation, the session would otherwise speak for a state this package does not
    // describe.
    if (state->head != descriptor.currentHead) throw RecoveryVaultStoreError(RecoveryVaultStoreError::Case::invalidGraph);

    // The session is handed the SHA-256 of the root rather than the root. The digest array is a
    // plain buffer, so it is cleared by hand once SecretBytes has its contents.
    Sha256Digest digest = Sha256::hash(prepared.personalRecoveryRoot().exposedView());
    SecretBytes expectedRootDigest(digest.data(), digest.size());
    wipeBytes(digest.data(), digest.size());
    // The words are worked out from the root on each call, so a resumed enrollment shows the same
    // ones as the interrupted run.
    SecretBytes phrase = RecoveryMnemonic::encode(prepared.personalRecoveryRoot().exposedView());

    // The vault id and the head come from what the store holds, the count and the time from the
    // prepared value. The receipt goes into the session and is not returned from here.
    PersonalRecoveryEnrollmentReceipt pending;
    pending.vaultId = state->vaultId;
    pending.generation = state->head.generation;
    pending.manifestDigest = state->head.manifestDigest;
    pending.inventoryCount = prepared.inventoryCount();
    pending.createdAt = prepared.createdAt();
    pending.proves = RecoveryReplicationHealth::proofStatement();

    // effective carries the staged path when there is one, so the session works on the store that
    // was just committed and not on the earlier vault. It also gets its own clone of the vault
    // root, as the local one ends with this call.
    return std::unique_ptr<PersonalRecoveryEnrollmentSession>(
        new PersonalRecoveryEnrollmentSession(std::move(expectedRootDigest), std::move(phrase), uvr.clone(), effective, replicaCoordinator_,
                                              std::move(pending), prepared.transactionId(), std::move(confirmationCommit)));
}

// ---- Restore ----

namespace {

// The store's refusals name the folder the person chose and what to do about it.
constexpr std::string_view chooseTheOther = "Choose the other backup folder.";

using RestoreCase = PersonalRecoveryRestoreError::Case;

std::string quotedPath(const std::filesystem::path& folder) { return "\u201C" + folder.string() + "\u201D"; }

// decision REC-52: the folder judged by the walk the backup check makes, so that what stops the
// store's open is named, with what to do, before any key is derived. What the folder is comes
// before what it holds (decision REC-62): the folder that holds a backup's folder is told to
// choose that one, not to move its neighbours out.
PersonalRecoveryRestoreError incompleteCopy(const std::filesystem::path& storePath) {
    // Reached from two places, the survey that finds vault parts without a descriptor and the open
    // that reports incompleteCandidate, so that both say the same.
    return PersonalRecoveryRestoreError(RestoreCase::incompleteCopy, "The copy in " + quotedPath(storePath) +
                                                                         " is incomplete: the write that made it stopped part way, so "
                                                                         "nothing can be restored from it. " +
                                                                         std::string(chooseTheOther));
}

// A command on a folder, the path of any characters quoted for the shell.
std::string shellCommand(std::string_view command, const std::filesystem::path& folder) {
    std::string quoted = "'";
    // Between single quotes the shell takes all characters as they stand except the quote itself,
    // so a quote in the path closes the string, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    for (const char c : folder.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return std::string(command) + " " + quoted + "'";
}

// The folder, or a part of the copy in it, that the person's user may not read: a copy brought
// from another computer whose files still belong to the account there (as after a "chown"
// without "-R"), or one whose permissions keep its own owner out.
PersonalRecoveryRestoreError unreadableCopy(const std::filesystem::path& storePath, bool part, bool owned) {
    // part tells a folder that opened but holds something unreadable from one that did not open at
    // all. owned picks the remedy: new permissions where the user owns the entry, a new owner
    // where not.
    const std::string what = part ? "Part of the copy in " + quotedPath(storePath) + " cannot be read by your user"
                                  : quotedPath(storePath) + " cannot be opened by your user";
    if (owned) {
        // The capital X gives the search bit to folders, and to files that already have an execute
        // bit, so ordinary files do not become executable.
        return PersonalRecoveryRestoreError(RestoreCase::unreadable,
                                            what + ": its permissions keep you out. Give your user all of it with \u201C" +
                                                shellCommand("chmod -R u+rwX", storePath) + "\u201D in a terminal, then restore again.");
    }
    // The person's own shell expands $USER before sudo starts, so the files go to that person and
    // not to root. The callers pass false for an owner they could not read, so that case ends here
    // too.
    return PersonalRecoveryRestoreError(
        RestoreCase::unreadable, what +
                                     ": it still belongs to another account, as on the computer that wrote it. Give your "
                                     "user all of it with \u201C" +
                                     shellCommand("sudo chown -R \"$USER\"", storePath) + "\u201D in a terminal, then restore again.");
}

// The first folder or file of the store the person's user may not open, if any: the store's
// open would refuse it as unsafe or as a failed operation.
std::optional<FileStatus> unreadablePart(const FolderHandle& root) {
    // Opening is the test, since owner, mode and access lists decide together. errno is read in
    // the same condition, right after the failed open, because a later call may change it.
    // Failures other than EACCES are left to the store's open.
    if (const std::optional<FileStatus> descriptor = root.entry(RecoveryVaultLayout::descriptorName);
        descriptor && !root.openFile(RecoveryVaultLayout::descriptorName).isOpen() && errno == EACCES)
        return descriptor;
    for (const std::string_view kind : {RecoveryVaultLayout::snapshotsName, RecoveryVaultLayout::manifestsName}) {
        const std::optional<FileStatus> status = root.entry(kind);
        // A kind that is missing or is not a folder is passed over: this function looks for lack
        // of permission, and the survey judges the layout.
        if (!status || !status->isDirectory()) continue;
        const std::optional<FolderHandle> folder = root.openFolder(kind);
        if (!folder) {
            // The folder's own status is returned, so that its owner decides which remedy the
            // message gives.
            if (errno == EACCES) return status;
            continue;
        }
        const std::optional<std::vector<std::string>> names = FolderEntries::names(*folder);
        if (!names) {
            if (errno == EACCES) return status;
            continue;
        }
        for (const std::string& name : *names) {
            if (!folder->openFile(name).isOpen() && errno == EACCES) {
                // If the file's status cannot be read either, its folder's stands in for it, so
                // the caller still learns that a part was unreadable.
                if (std::optional<FileStatus> file = folder->entry(name)) return file;
                return status;
            }
        }
    }
    return std::nullopt;
}

// Of the backup folders a chosen folder holds (a drive that holds an earlier setup's beside the
// latest), the one to name: of those these words open, one of the vault the record names first,
// then the newest generation. Nothing when the words open none.
std::optional<std::filesystem::path> backupToChoose(const std::filesystem::path& storePath, const std::vector<std::string>& inside,
                                                    ByteView phraseRoot, const std::optional<RecoveryKnownVaultHead>& knownHead) {
    std::optional<std::filesystem::path> best;
    // Pairs compare by their first member first, so a vault the record names wins over a newer one
    // it does not: {true, 3} ranks above {false, 9}. Without a known head the first member is
    // false throughout and the generation decides. On a tie the earlier name stays.
    std::pair<bool, std::int64_t> bestRank{false, 0};
    for (const std::string& name : inside) {
        const std::filesystem::path folder = storePath / name;
        try {
            const Bytes descriptor = RecoveryVaultStore(folder).descriptorCandidate();
            // Vault id and generation are used for the ranking after the descriptor has
            // authenticated under these words. The rest of the copy is not opened at this point.
            const SecretBytes uvr = RecoveryVaultContractValidator::unwrapUVR(descriptor, phraseRoot);
            const RecoveryVaultDescriptorArtifact opened =
                RecoveryVaultContractValidator::authenticatedDescriptor(descriptor, uvr.exposedView());
            const std::pair<bool, std::int64_t> rank{knownHead && opened.vaultId == knownHead->vaultId, opened.currentHead.generation};
            if (!best || rank > bestRank) {
                best = folder;
                bestRank = rank;
            }
        } catch (const std::exception&) {
            // Not opened by these words, or not readable: not the one to name.
        }
    }
    return best;
}

// Throws a refusal that names the folder and the remedy, or returns so that the open can go on.
// The order of the tests picks the message when several apply: reachable or not, backup folders
// one level down, permissions, hard links, foreign entries, a missing descriptor, and last no
// backup at all. The phrase root serves just to choose among several inner folders.
void judgeFolder(const std::filesystem::path& storePath, ByteView phraseRoot, const std::optional<RecoveryKnownVaultHead>& knownHead) {
    const std::optional<FolderHandle> root = FolderHandle::open(storePath);
    if (!root && errno == ENOENT) {
        throw PersonalRecoveryRestoreError(RestoreCase::holdsNoBackup, quotedPath(storePath) +
                                                                           " is not there: the drive that holds it may not be "
                                                                           "connected. Connect it, then restore again.");
    }
    if (!root && errno == EACCES) {
        const std::optional<FileStatus> folder = FileStatus::ofEntry(storePath);
        throw unreadableCopy(storePath, false, folder && folder->owner == ProcessIdentity::effectiveUser());
    }
    if (!root) return;  // the store's own refusal names it
    const std::optional<RecoveryVaultLayout::Survey> survey = RecoveryVaultLayout::survey(*root);
    if (!survey) {
        if (errno == EACCES) {
            const std::optional<FileStatus> part = unreadablePart(*root);
            throw unreadableCopy(storePath, true, part && part->owner == ProcessIdentity::effectiveUser());
        }
        // A survey that failed for a reason other than permission is left to the store's open as
        // well.
        return;
    }
    // A single inner folder is named without trying the words on it; whether they open it comes
    // out when the person chooses it.
    if (!survey->holdsVault && survey->backupFoldersInside.size() == 1) {
        throw PersonalRecoveryRestoreError(RestoreCase::holdsNoBackup,
                                           quotedPath(storePath) + " is not a backup's folder, but it holds one: choose " +
                                               quotedPath(storePath / survey->backupFoldersInside.front()) + ", then restore again.");
    }
    if (!survey->holdsVault && survey->backupFoldersInside.size() > 1) {
        const std::string count = std::to_string(survey->backupFoldersInside.size());
        // With several inside, one is named only if these words open it. When they open none, the
        // words are what needs checking, hence wrongWords below and not holdsNoBackup.
        if (const std::optional<std::filesystem::path> inner =
                backupToChoose(storePath, survey->backupFoldersInside, phraseRoot, knownHead)) {
            throw PersonalRecoveryRestoreError(RestoreCase::holdsNoBackup, quotedPath(storePath) +
                                                                               " is not a backup's folder, but it holds " + count +
                                                                               " of them: choose " + quotedPath(*inner) +
                                                                               ", the newest one these words open, then restore again.");
        }
        throw PersonalRecoveryRestoreError(RestoreCase::wrongWords, quotedPath(storePath) + " holds " + count +
                                                                        " backup folders, and these words open none of them: they are "
                                                                        "another backup's words, or one of them was written down wrong. "
                                                                        "Check each word against the 24 words shown when personal "
                                                                        "recovery set up this backup.");
    }
    // The survey can succeed although single files cannot be opened, so the parts are tried here
    // as well, before the entries are judged.
    if (const std::optional<FileStatus> part = unreadablePart(*root))
        throw unreadableCopy(storePath, true, part->owner == ProcessIdentity::effectiveUser());
    if (!survey->linkedEntries.empty()) {
        throw PersonalRecoveryRestoreError(RestoreCase::hardLinked, "In " + quotedPath(storePath) + ", " +
                                                                        RecoveryVaultLayout::secondNameSentence(survey->linkedEntries) +
                                                                        ", then restore again.");
    }
    if (!survey->foreignEntries.empty()) {
        const bool one = survey->foreignEntries.size() == 1;
        throw PersonalRecoveryRestoreError(RestoreCase::foreignEntries,
                                           quotedPath(storePath) + " holds " + RecoveryVaultLayout::quotedEntries(survey->foreignEntries) +
                                               (one ? ", which is not part of the backup" : ", which are not part of the backup") +
                                               ", so the backup in it cannot be opened. Move " + (one ? "it" : "them") +
                                               " out of that folder, then restore again.");
    }
    // The open starts from the descriptor, so vault parts without one cannot be opened by any
    // words.
    if (survey->holdsVault && !survey->holdsDescriptor) throw incompleteCopy(storePath);
    if (!survey->holdsVault) {
        throw PersonalRecoveryRestoreError(RestoreCase::holdsNoBackup,
                                           quotedPath(storePath) +
                                               " holds no backup. Choose the folder of one encrypted vault copy that personal recovery "
                                               "wrote: the folder itself, not the one that holds it.");
    }
}

PersonalRecoveryRestoreError wrongWordsFor(const std::filesystem::path& storePath) {
    return PersonalRecoveryRestoreError(RestoreCase::wrongWords,
                                        "These words do not open the backup in " + quotedPath(storePath) +
                                            ": they are another backup's words, or one of them was written down wrong. Check each "
                                            "word against the 24 words shown when personal recovery set up this backup.");
}

PersonalRecoveryRestoreError damagedCopy(const std::filesystem::path& storePath) {
    return PersonalRecoveryRestoreError(RestoreCase::damagedCopy, "The copy in " + quotedPath(storePath) +
                                                                      " is damaged: these words open it, but part of it does not "
                                                                      "authenticate. " +
                                                                      std::string(chooseTheOther));
}

// A "vault.json" whose form personal recovery never writes (one byte added, a key changed).
PersonalRecoveryRestoreError malformedDescriptor(const std::filesystem::path& storePath) {
    return PersonalRecoveryRestoreError(RestoreCase::damagedCopy, "The copy in " + quotedPath(storePath) +
                                                                      " is damaged: its \u201Cvault.json\u201D is not as personal "
                                                                      "recovery wrote it. " +
                                                                      std::string(chooseTheOther));
}

// One copy that opened: its folder, the authenticated state with the latest snapshot still in
// plaintext, and the vault root unwrapped from its descriptor. withAuthenticatedRestore wipes that
// plaintext when it sets a copy aside or has read the records from it.
struct OpenedStore {
    std::filesystem::path folder;
    RecoveryVaultStoreState state;
    SecretBytes uvr;
};

// One folder opened with the phrase root; the known head is checked when it is of this vault, or
// instead the head of the other folder (whose check against the known head was made already).
OpenedStore openWithPhraseRoot(const std::filesystem::path& storePath, ByteView phraseRoot,
                               const std::optional<RecoveryKnownVaultHead>& knownHead,
                               const std::optional<RecoveryVaultHead>& lineageHead = std::nullopt) {
    judgeFolder(storePath, phraseRoot, knownHead);
    RecoveryVaultStore store(storePath);
    Bytes descriptor;
    try {
        descriptor = store.descriptorCandidate();
    } catch (const RecoveryVaultStoreError& error) {
        // The candidate's only refusal of its form: the bytes are not the canonical descriptor.
        if (error.kind() == RecoveryVaultStoreError::Case::invalidGraph) throw malformedDescriptor(storePath);
        throw error.naming(storePath, chooseTheOther);
    }
    // The wrapped vault root is the one part a phrase of another backup fails on; every later
    // failure of authentication is of a copy these words do open.
    SecretBytes uvr;
    try {
        uvr = RecoveryVaultContractValidator::unwrapUVR(descriptor, phraseRoot);
    } catch (const RecoveryVaultError& error) {
        // A failure of another kind says nothing about the words, so it is passed on unchanged.
        if (error.kind() == RecoveryVaultError::Case::authenticationFailed) throw wrongWordsFor(storePath);
        throw;
    }
    // A given lineageHead wins. The known head is used only when the authenticated vault id
    // matches its own: generations of another vault have no place in this chain, and checking
    // against them would refuse a good copy.
    std::optional<RecoveryVaultHead> lastSeenHead = lineageHead;
    std::optional<RecoveryVaultStoreState> state;
    try {
        if (!lastSeenHead && knownHead &&
            RecoveryVaultContractValidator::authenticatedDescriptor(descriptor, uvr.exposedView()).vaultId == knownHead->vaultId)
            lastSeenHead = knownHead->head;
        state = store.open(uvr.exposedView(), lastSeenHead);
        // Thrown inside the try, so the handler just below turns it into the incompleteCopy
        // message.
        if (!state) throw RecoveryVaultStoreError(RecoveryVaultStoreError::Case::incompleteCandidate);
    } catch (const RecoveryVaultStoreError& error) {
        if (error.kind() == RecoveryVaultStoreError::Case::incompleteCandidate) throw incompleteCopy(storePath);
        throw error.naming(storePath, chooseTheOther);
    } catch (const std::bad_alloc&) {
        // Running out of memory tells nothing about the copy. This handler must stand before the
        // general one, which would report it as damage.
        throw;
    } catch (const std::exception&) {
        // A manifest or snapshot that no longer authenticates or no longer parses: the words
        // opened the descriptor, so the copy is what is wrong.
        throw damagedCopy(storePath);
    }
    return OpenedStore{storePath, std::move(*state), std::move(uvr)};
}

// The words as a person types them: any run of white space (a paste's newline, a double space,
// a no-break space) is one separator and letters are taken in either case; what is left is
// decoded strictly. The copy lives in a buffer that is wiped when it goes.
SecretBytes phraseRootOf(std::string_view phrase) {
    // The normalized text cannot be longer than the input: a letter takes one byte as before and a
    // run of white space shrinks to one space, so phrase.size() bytes are enough.
    SecretBytes normalized(phrase.size());
    std::size_t length = 0;
    bool pendingSpace = false;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(phrase[i]);
        const bool asciiSpace = c == ' ' || (c >= '\t' && c <= '\r');
        // In UTF-8 a no-break space is the two bytes C2 A0. Both must be there; a C2 followed by
        // something else is copied like a letter and left to the decoder.
        const bool noBreakSpace = c == 0xC2 && i + 1 < phrase.size() && static_cast<unsigned char>(phrase[i + 1]) == 0xA0;
        if (asciiSpace || noBreakSpace) {
            if (noBreakSpace) ++i;
            // White space before the first letter is dropped, and so is white space at the end,
            // because the space is written when the next letter comes. "  Abandon   ABILITY "
            // becomes "abandon ability".
            pendingSpace = length > 0;
            continue;
        }
        if (pendingSpace) normalized.data()[length++] = ' ';
        pendingSpace = false;
        // Just A to Z are lowered, by arithmetic and not by tolower, so the locale has no say.
        normalized.data()[length++] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    try {
        return RecoveryMnemonic::decode(std::string_view(reinterpret_cast<const char*>(normalized.data()), length));
    } catch (const RecoveryMnemonicError& error) {
        // The checksum failure alone is put into other words for the person; the decoder's other
        // refusals go out as they are.
        if (error.kind() != RecoveryMnemonicError::Case::checksum) throw;
        throw PersonalRecoveryRestoreError(RestoreCase::wordWrongOrMisplaced,
                                           "One of the 24 words is wrong or out of order. Check each word and its place against "
                                           "your written copy.");
    }
}

std::string headText(const RecoveryVaultHead& head) { return "generation " + std::to_string(head.generation); }

// A refusal's sentence without its closing advice to choose the other folder.
std::string withoutAdvice(std::string text) {
    // The space before the advice is cut with it, so the text ends at its full stop and can be
    // joined to another sentence.
    const std::string advice = " " + std::string(chooseTheOther);
    if (text.ends_with(advice)) text.resize(text.size() - advice.size());
    return text;
}

// The notes and joined refusals run on in one line, so whatever a failure says after its first
// newline is dropped.
std::string firstLine(const std::exception& failure) {
    std::string text = failure.what();
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace

// Decodes the phrase once, tries the folders, settles on one copy, reads its records, wipes the
// snapshot and then runs operation. choice may be null; otherwise it is filled before operation
// runs, so the caller finds it set even if operation throws. The vault root that operation gets is
// a view into a local and must not be kept after the call.
void PersonalRecoveryEngine::withAuthenticatedRestore(const std::vector<std::filesystem::path>& storePaths, std::string_view phrase,
                                                      const std::optional<RecoveryKnownVaultHead>& knownHead,
                                                      PersonalRecoveryRestoreChoice* choice,
                                                      const AuthenticatedOperation& operation) const {
    // The failure texts and the comparison of heads below are written for one folder or two.
    if (storePaths.empty() || storePaths.size() > 2) throw RecoveryVaultStoreError(RecoveryVaultStoreError::Case::incompleteCandidate);
    const SecretBytes phraseRoot = phraseRootOf(phrase);
    std::vector<OpenedStore> opened;
    std::exception_ptr firstFailure;
    std::optional<std::string> passedOver;
    std::optional<std::filesystem::path> passedOverFolder;
    std::vector<std::string> failures;
    for (const std::filesystem::path& folder : storePaths) {
        try {
            opened.push_back(openWithPhraseRoot(folder, phraseRoot.exposedView(), knownHead));
        } catch (const std::exception& failure) {
            // Kept as the exception itself, so that with a single folder the caller gets the
            // original type and kind and not just its text. The loop goes on, because one copy
            // that opens is enough.
            if (!firstFailure) firstFailure = std::current_exception();
            passedOverFolder = folder;
            passedOver = withoutAdvice(firstLine(failure));
            failures.push_back(*passedOver);
        }
    }
    if (opened.empty() && failures.size() == 2) {
        // Shown both and refused in both: each is named, and neither is "the other" to choose.
        if (failures[0].starts_with("These words do not open") && failures[1].starts_with("These words do not open")) {
            // This case is told by the opening words of the sentence wrongWordsFor builds. A
            // change of wording there must be made in the test above too, or two such refusals
            // would be reported as noFolderUsable.
            throw PersonalRecoveryRestoreError(RestoreCase::wrongWords,
                                               "These words open neither backup folder: they are another backup's words, or one of "
                                               "them was written down wrong. Check each word against the 24 words shown when "
                                               "personal recovery set up this backup.");
        }
        throw PersonalRecoveryRestoreError(RestoreCase::noFolderUsable,
                                           "Neither backup folder can be used. " + failures[0] + " " + failures[1]);
    }
    if (opened.empty()) std::rethrow_exception(firstFailure);
    std::optional<std::string> note;
    if (opened.size() == 2) {
        OpenedStore& a = opened[0];
        OpenedStore& b = opened[1];
        // Generations count within one vault, so comparing the heads of two different vaults would
        // say nothing about which is newer; the person has to choose.
        if (a.state.vaultId != b.state.vaultId)
            throw PersonalRecoveryRestoreError(RestoreCase::noFolderUsable,
                                               quotedPath(a.folder) + " and " + quotedPath(b.folder) +
                                                   " hold two different backups, and these words open both. Choose one of them, then "
                                                   "restore again.");
        if (a.state.head != b.state.head) {
            // With a at generation 4 and b at 6, b is the higher and is opened again with a's head
            // as its lineage. Equal generations with different heads leave this false, so a is
            // then opened again against b's head.
            const bool bHigher = b.state.head.generation > a.state.head.generation;
            OpenedStore& lower = bHigher ? a : b;
            OpenedStore& higher = bHigher ? b : a;
            // The lower head must be one the higher folder's chain holds: otherwise the two
            // copies forked and neither is taken on trust.
            higher.state.latestSnapshotPlaintext.wipe();
            // A second open is needed because the lower head was not known at the first. It stands
            // outside the loop's try, so a refusal here ends the restore; it does not fall back to
            // the lower copy.
            OpenedStore checked = openWithPhraseRoot(higher.folder, phraseRoot.exposedView(), knownHead, lower.state.head);
            note = "The two backup folders held different versions of the vault. Restored from \u201C" + higher.folder.string() +
                   "\u201D (" + headText(higher.state.head) + "), the newer; \u201C" + lower.folder.string() + "\u201D holds " +
                   headText(lower.state.head) + ".";
            passedOverFolder = lower.folder;
            lower.state.latestSnapshotPlaintext.wipe();
            // lower and higher refer into this vector, so the note, the folder passed over and the
            // wipe have to come before it is cleared.
            opened.clear();
            opened.push_back(std::move(checked));
        } else {
            // With equal heads either copy would do: the folder given first is used, and the note
            // stays empty.
            b.state.latestSnapshotPlaintext.wipe();
            opened.pop_back();
        }
    } else if (storePaths.size() == 2) {
        // Two folders were given and one opened, so the loop caught one failure and passedOver is
        // set.
        note = "Restored from \u201C" + opened.front().folder.string() + "\u201D. The other folder was passed over: " + *passedOver;
    }
    OpenedStore& used = opened.front();
    const std::vector<RecoveryVaultRestoredRecord> records = RecoveryVaultContractValidator::restoredRecords(
        used.state.latestSnapshotPlaintext.exposedView(), used.state.latestManifest, used.uvr.exposedView());
    // The operation works on the records, so the whole snapshot need not stay in memory while it
    // runs.
    used.state.latestSnapshotPlaintext.wipe();
    // A vault without records is an error and not an empty success, so an operation, and the
    // writer behind it, does not get an empty list.
    if (records.empty()) throw PersonalRecoveryError(EngineCase::emptyRestore);
    if (choice != nullptr) *choice = PersonalRecoveryRestoreChoice{used.folder, used.state.head, note, passedOverFolder};
    operation(used.state, records, used.uvr.exposedView());
}

PersonalRecoveryRestoreReceipt PersonalRecoveryEngine::restore(const std::filesystem::path& storePath, std::string_view phrase,
                                                               PersonalRecoveryStateWriting& writer,
                                                               const std::optional<RecoveryKnownVaultHead>& knownHead) const {
    // Needed for the call below and then dropped: with a single folder there is neither a note nor
    // a folder passed over to report.
    PersonalRecoveryRestoreChoice choice;
    return restore(std::vector<std::filesystem::path>{storePath}, phrase, writer, knownHead, choice);
}

PersonalRecoveryRestoreReceipt PersonalRecoveryEngine::restore(const std::vector<std::filesystem::path>& storePaths,
                                                               std::string_view phrase, PersonalRecoveryStateWriting& writer,
                                                               const std::optional<RecoveryKnownVaultHead>& knownHead,
                                                               PersonalRecoveryRestoreChoice& choice) const {
    PersonalRecoveryRestoreReceipt receipt;
    withAuthenticatedRestore(storePaths, phrase, knownHead, &choice,
                             [&](RecoveryVaultStoreState& state, const std::vector<RecoveryVaultRestoredRecord>& records, ByteView) {
                                 // Made anew for this restore. The same identity goes to the
                                 // preflight and to the write, so what was checked is what is
                                 // written, and the receipt names it by its public key id.
                                 const RecoveryDeviceIdentity freshIdentity;
                                 // The writer can rely on this order: it hears the vault and the
                                 // head first, can refuse in the preflight, and is asked to write
                                 // after that. A throw from one of the three skips the rest, and
                                 // the caller gets no receipt.
                                 writer.restoringFrom(RecoveryKnownVaultHead{state.vaultId, state.head});
                                 writer.preflightRestoredState(records, freshIdentity);
                                 writer.writeRestoredState(records, freshIdentity);
                                 receipt.vaultId = state.vaultId;
                                 receipt.sourceCount = static_cast<std::int64_t>(records.size());
                                 receipt.sourceManifestDigest = state.head.manifestDigest;
                                 receipt.freshDeviceKeyId = freshIdentity.publicKeyId();
                                 receipt.sourceIds = sortedSourceIds(records);
                             });
    return receipt;
}

// Takes the path of a restore as far as the decoded records but has no writer, so no restored
// state is handed on. No known head is passed either: the assurance says that this copy opens and
// at which generation, not that it is the latest.
PersonalRecoveryRestoreAssurance PersonalRecoveryEngine::assessRestore(const std::filesystem::path& storePath, std::string_view phrase,
                                                                       std::int64_t assuredAt) const {
    // Read as unsigned, a negative time lies above the limit too.
    if (static_cast<std::uint64_t>(assuredAt) > static_cast<std::uint64_t>(PersonalRecoveryRestoreAssurance::latestAssuredAt)) {
        // Refused before the phrase is decoded. A time of -1, for instance, reads as
        // 18446744073709551615 and fails the same single comparison as one that is too late.
        throw PersonalRecoveryError(EngineCase::invalidAssuranceTimestamp);
    }
    PersonalRecoveryRestoreAssurance assurance;
    withAuthenticatedRestore({storePath}, phrase, std::nullopt, nullptr,
                             [&](RecoveryVaultStoreState& state, const std::vector<RecoveryVaultRestoredRecord>& records, ByteView) {
                                 {
                                     // A restore would make one; prove that it can, then let it go.
                                     const RecoveryDeviceIdentity freshIdentity;
                                     // An uncompressed X9.63 public key is one form byte and two
                                     // coordinates, so 65 bytes go with a private key of 32: 1 +
                                     // 32 + 32.
                                     if (freshIdentity.rawPrivateKey().size() != 32 || freshIdentity.publicKeyX963().size() != 65 ||
                                         !freshIdentity.publicKeyId().starts_with("devkey_")) {
                                         throw RecoveryVaultError::authenticationFailed();
                                     }
                                 }
                                 assurance.vaultId = state.vaultId;
                                 assurance.generation = state.head.generation;
                                 assurance.manifestDigest = state.head.manifestDigest;
                                 assurance.algorithmProfile = std::string(RecoveryVaultProfile::algorithm);
                                 assurance.sourceCount = static_cast<std::int64_t>(records.size());
                                 assurance.assuredAt = assuredAt;
                                 // These two are plain constants because this point is reached
                                 // after the copy has authenticated and the identity has passed
                                 // its checks; an earlier failure throws and no assurance is
                                 // returned.
                                 assurance.restoreAssurance = true;
                                 assurance.freshDeviceIdentityCreated = true;
                             });
    return assurance;
}

// The order of the steps keeps the restored state for last: validate and preflight, build the next
// generation in memory, install, commit and replicate it, then write. A failure on the way leaves
// the writer with no more than a preflight, though the destination store may already hold the
// installed vault by then.
PersonalRecoveryAdvancedRestoreReceipt PersonalRecoveryEngine::restoreAndAdvance(const std::filesystem::path& sourceStorePath,
                                                                                 const RecoveryReplicaAdmission& destinationAdmission,
                                                                                 std::string_view phrase,
                                                                                 PersonalRecoveryStateWriting& writer,
                                                                                 std::int64_t createdAt) const {
    PersonalRecoveryAdvancedRestoreReceipt receipt;
    withAuthenticatedRestore({sourceStorePath}, phrase, std::nullopt, nullptr,
                             [&](RecoveryVaultStoreState& state, const std::vector<RecoveryVaultRestoredRecord>& records, ByteView uvr) {
                                 // The state passed in carries the latest snapshot and manifest,
                                 // while the destination needs the chain, so the source is read
                                 // again as an archive.
                                 RecoveryVaultStore source(sourceStorePath);
                                 const RecoveryVaultPortableArchive archive = source.portableArchive(uvr);
                                 replicaCoordinator_->validate(archive, destinationAdmission, uvr);
                                 const std::optional<RecoveryVaultGenerationPackage> current = archive.currentGenerationPackage();
                                 // Without a current package there is nothing to build the next
                                 // generation on; the builder call below dereferences it.
                                 if (!current) throw RecoveryReplicaError(RecoveryReplicaError::Case::descriptorDomainMismatch);

                                 const RecoveryDeviceIdentity freshIdentity;
                                 // Asked before the destination store is touched, so a writer that
                                 // cannot take these records stops the run with nothing to undo.
                                 writer.preflightRestoredState(records, freshIdentity);

                                 RecoveryVaultNextGenerationSecrets secrets;
                                 const NextSecretsScrub scrub{secrets};
                                 for (const RecoveryVaultRestoredRecord& record : records) {
                                     // Records of this class get a salt and a nonce of their own,
                                     // stored under the source id; the others need no entry. A
                                     // repeated id would replace the pair drawn before it.
                                     if (record.classification != RecoveryClassification::offlineAuthorityWrapped) continue;
                                     Bytes salt = plainCopy(nonzeroRandom(32));
                                     Bytes nonce = plainCopy(random(12));
                                     secrets.offlineAuthorityWraps[record.sourceId] =
                                         RecoveryVaultOfflineAuthorityWrapParameters{std::move(salt), std::move(nonce)};
                                 }
                                 // The new generation gets its own data key, salt and nonces,
                                 // while the vault root stays the one these words unwrapped.
                                 secrets.snapshotDEKWrapSalt = plainCopy(nonzeroRandom(32));
                                 secrets.snapshotDEK = random(32);
                                 secrets.snapshotDEKWrapNonce = plainCopy(random(12));
                                 secrets.snapshotNonce = plainCopy(random(12));

                                 // The new generation names the fresh device identity as its
                                 // writer, the one whose keys the caller's writer receives at the
                                 // end, and not a throwaway key as in prepareEnrollment.
                                 RecoveryVaultNextGeneration next =
                                     RecoveryVaultBuilder::nextGeneration(*current, uvr, createdAt, writerKeyIdOf(freshIdentity), secrets);
                                 next.snapshotPlaintext.wipe();

                                 RecoveryVaultStore destination(destinationAdmission.localStorePath);
                                 // The existing chain has to be in place before the new generation
                                 // is committed on top of it. Both calls return a state with the
                                 // snapshot in plaintext, which is not needed here and is wiped at
                                 // once.
                                 destination.installPortableArchive(archive, uvr).latestSnapshotPlaintext.wipe();
                                 destination.commit(next.package, uvr).latestSnapshotPlaintext.wipe();

                                 const RecoveryReplicationHealth health =
                                     replicaCoordinator_->replicateCurrent(destinationAdmission, uvr, createdAt);
                                 // Being current is not enough: the health must name the
                                 // generation just committed, by number and by digest. Otherwise
                                 // this throws and the writer below is not asked to write.
                                 if (!health.replicationCurrent || health.generation != next.head.generation ||
                                     health.manifestDigest != next.head.manifestDigest) {
                                     throw PersonalRecoveryError(EngineCase::replicationRequired);
                                 }
                                 writer.writeRestoredState(records, freshIdentity);

                                 receipt.vaultId = state.vaultId;
                                 receipt.sourceIds = sortedSourceIds(records);
                                 receipt.sourceCount = static_cast<std::int64_t>(records.size());
                                 // Still the head that was restored from; the digest of the
                                 // generation just appended goes into postRestoreManifestDigest.
                                 receipt.sourceManifestDigest = state.head.manifestDigest;
                                 receipt.freshDeviceKeyId = freshIdentity.publicKeyId();
                                 receipt.postRestoreGeneration = health.generation;
                                 receipt.postRestoreManifestDigest = next.head.manifestDigest;
                                 receipt.replicationCurrent = true;
                             });
    return receipt;
}

}  // namespace vantle
