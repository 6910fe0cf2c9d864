#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>

namespace vantle {

enum class PersonalRecoveryErrorCase {
    invalidEntropy,
    phraseAlreadyDisplayed,
    replicationRequired,
    writeDownMismatch,
    writeDownAlreadyConfirmed,
    emptyRestore,
    invalidAssuranceTimestamp,
    invalidPreparedEnrollment,
};

// The personal recovery engine's own refusals; what() is the fixed sentence the person reads.
class PersonalRecoveryError : public CaseError<PersonalRecoveryErrorCase> {
public:
    explicit PersonalRecoveryError(Case c);
    bool operator==(const PersonalRecoveryError& other) const noexcept { return equals(other); }

    // The sentence of a case, never empty.
    static const char* sentence(Case c) noexcept;
};

enum class PersonalRecoveryRestoreErrorCase {
    wrongWords,            // the words are a phrase, but not the one of this backup
    wordWrongOrMisplaced,  // the checksum fails: a word is wrong or out of order
    damagedCopy,           // the words open the backup, but a file of it does not authenticate
    foreignEntries,        // the folder holds entries the store does not own
    holdsNoBackup,         // the folder holds no store at all
    hardLinked,            // a file of the store has a second name on its drive
    incompleteCopy,        // generation files without a descriptor: a setup that stopped part way
    noFolderUsable,        // two folders were shown and neither could be used
    unreadable,            // the person's user may not read the folder or a part of it
};

// Why a restore could not use the folders it was shown, in the sentence the person reads: which
// folder, what is wrong with it and what to do.
class PersonalRecoveryRestoreError : public CaseError<PersonalRecoveryRestoreErrorCase> {
public:
    PersonalRecoveryRestoreError(Case c, const std::string& sentence) : CaseError(c, sentence) {}
};

}  // namespace vantle
