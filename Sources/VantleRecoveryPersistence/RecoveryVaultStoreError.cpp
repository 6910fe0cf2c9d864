#include "VantleRecoveryPersistence/RecoveryVaultStoreError.h"

#include <string>

namespace vantle {

namespace {

std::string vaultStoreSentence(RecoveryVaultStoreError::Case c, std::optional<RecoveryVaultStoreCrashPoint> point) {
    using Case = RecoveryVaultStoreError::Case;
    switch (c) {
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
    return "The recovery store could not complete a synchronized filesystem operation";
}

}  // namespace

RecoveryVaultStoreError::RecoveryVaultStoreError(Case c, std::optional<RecoveryVaultStoreCrashPoint> point)
    : CaseDetailError(c, vaultStoreSentence(c, point), point) {}

RecoveryVaultStoreError::RecoveryVaultStoreError(Case c) : RecoveryVaultStoreError(c, std::nullopt) {}

RecoveryVaultStoreError::RecoveryVaultStoreError(Case c, std::optional<RecoveryVaultStoreCrashPoint> point, const std::string& sentence)
    : CaseDetailError(c, sentence, point) {}

RecoveryVaultStoreError RecoveryVaultStoreError::naming(const std::filesystem::path& folder, std::string_view whatToDo) const {
    std::string sentence = "\u201C" + folder.string() + "\u201D: " + what() + ".";
    if (!whatToDo.empty()) sentence += " " + std::string(whatToDo);
    return RecoveryVaultStoreError(kind(), detail(), sentence);
}

RecoveryVaultStoreError RecoveryVaultStoreError::injectedCrash(RecoveryVaultStoreCrashPoint point) {
    return RecoveryVaultStoreError(Case::injectedCrash, point);
}

}  // namespace vantle
