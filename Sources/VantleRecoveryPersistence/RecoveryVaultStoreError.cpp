/*
 * Gives each refusal two wordings: a fixed sentence about the store, which becomes what(), and one
 * about the folder for the person who chose it. The constructors pass the case, its sentence and
 * the optional crash point to the base class. The folder wording is not stored but worked out on
 * demand from the case; naming() puts it into a new error, while meaningForFolder() returns it
 * bare.
 */
#include "VantleRecoveryPersistence/RecoveryVaultStoreError.h"

#include <string>

namespace vantle {

namespace {

// Only injectedCrash reads the point, so a null point makes no difference to the other cases.
std::string vaultStoreSentence(RecoveryVaultStoreError::Case c, std::optional<RecoveryVaultStoreCrashPoint> point) {
    using Case = RecoveryVaultStoreError::Case;
    switch (c) {
    // With no point, as when the one-argument constructor gets this case, the sentence ends after
    // "at " with no name.
    case Case::injectedCrash: return "Injected recovery-store crash at " + std::string(point ? rawValue(*point) : "");
    case Case::invalidPackage: return "The recovery generation package is invalid";
    case Case::unsafeFilesystemObject: return "The recovery store contains an unsafe or unexpected filesystem object";
    case Case::immutableConflict: return "Different bytes already occupy an immutable recovery path";
    case Case::invalidGraph: return "The recovery manifest graph is incomplete, forked, or non-contiguous";
    case Case::incompleteCandidate: return "The recovery store contains a durable generation candidate awaiting exact resume";
    case Case::rollbackDetected: return "The recovery descriptor or store is behind its authenticated head";
    case Case::alreadyCommitted: return "This recovery generation is already committed";
    case Case::ioFailure: return "The recovery store could not complete a synchronized filesystem operation";
    }
    // The switch has no default, so a value outside the named cases falls through to here and
    // reads like ioFailure.
    return "The recovery store could not complete a synchronized filesystem operation";
}

// What a refusal means to the person who chose the folder, in words of the folder and its files
// rather than of the store.
std::string folderSentence(RecoveryVaultStoreError::Case c, std::string_view fixed) {
    using Case = RecoveryVaultStoreError::Case;
    switch (c) {
    // An injected crash has no wording of its own for the person, so the fixed sentence passes
    // through; this is why both callers hand in what().
    case Case::injectedCrash: return std::string(fixed);
    case Case::invalidPackage: return "the copy meant for it is not a whole backup";
    case Case::unsafeFilesystemObject:
        return "it holds something a backup's folder never holds (a link, or a file or folder in the place of one of the backup's)";
    case Case::immutableConflict: return "a file in it has the name of one of this backup's files but other contents";
    case Case::invalidGraph:
        return "the versions of the backup in it do not follow one another: one of its files is missing, or files of another "
               "backup are mixed in";
    case Case::incompleteCandidate: return "the copy in it is incomplete: the write that made it stopped part way";
    case Case::rollbackDetected:
        return "its version of the backup is older than one it should hold: its \u201Cvault.json\u201D is behind the files beside it, or "
               "behind the newest version this computer has seen";
    case Case::alreadyCommitted: return "it already holds this version of the backup";
    case Case::ioFailure: return "its drive could not finish reading or writing the backup's files";
    }
    return std::string(fixed);
}

}  // namespace

RecoveryVaultStoreError::RecoveryVaultStoreError(Case c, std::optional<RecoveryVaultStoreCrashPoint> point)
    : CaseDetailError(c, vaultStoreSentence(c, point), point) {}

RecoveryVaultStoreError::RecoveryVaultStoreError(Case c) : RecoveryVaultStoreError(c, std::nullopt) {}

// Takes a finished sentence instead of looking up the fixed one, so naming() can change the text
// while the case and the point stay the same.
RecoveryVaultStoreError::RecoveryVaultStoreError(Case c, std::optional<RecoveryVaultStoreCrashPoint> point, const std::string& sentence)
    : CaseDetailError(c, sentence, point) {}

RecoveryVaultStoreError RecoveryVaultStoreError::naming(const std::filesystem::path& folder, std::string_view whatToDo) const {
    std::string sentence = "\u201C" + folder.string() + "\u201D: " + folderSentence(kind(), what()) + ".";
    // The folder sentences carry no full stop, so it is added here once. For ioFailure on /mnt/b
    // with an empty whatToDo the text ends at "files."; otherwise one space and the advice follow.
    if (!whatToDo.empty()) sentence += " " + std::string(whatToDo);
    return RecoveryVaultStoreError(kind(), detail(), sentence);
}

std::string RecoveryVaultStoreError::meaningForFolder() const { return folderSentence(kind(), what()); }

RecoveryVaultStoreError RecoveryVaultStoreError::injectedCrash(RecoveryVaultStoreCrashPoint point) {
    return RecoveryVaultStoreError(Case::injectedCrash, point);
}

}  // namespace vantle
