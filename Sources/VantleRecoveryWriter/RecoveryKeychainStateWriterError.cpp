/*
 * Turns each failure of the restore writer into an error carrying one sentence and, for an item
 * store failure, the status behind it. Both the public constructor and the keychain factory end in
 * the private constructor, which picks the sentence once, while the error is being built.
 */
#include "VantleRecoveryWriter/RecoveryKeychainStateWriterError.h"

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/Text/PlatformWords.h"

#include <string>

namespace vantle {
namespace {

std::string writerSentence(RecoveryKeychainStateWriterError::Case c, std::int32_t status) {
    using Case = RecoveryKeychainStateWriterError::Case;
    switch (c) {
    // The one sentence that depends on the status; a status for which the lookup has no text gets
    // the general wording instead.
    case Case::keychain: return KeychainItems::statusMessage(status).value_or("The restored state could not be written");
    case Case::unsupportedSource: return "The snapshot contains a source Vantle cannot restore";
    case Case::existingState:
        return "Vantle on " + std::string(PlatformWords::thisComputer) +
               " already holds items that differ from the backup's, so nothing was restored over them. Restore in a user account "
               "where Vantle holds nothing yet";
    case Case::missingProjectKeyRegistry: return "The snapshot carries project keys without the project-keys registry that names them";
    case Case::ambiguousProjectKeyDestination: return "A restored project key matches more than one declared field";
    case Case::everyRecordRefused:
        return "This build can place none of the records in that vault; run `vantle recovery restore-plan` to see which sources it "
               "does not recognise";
    case Case::registryWriteFailed: return "A restored registry file could not be written";
    case Case::finalizationUnavailable: return "The authenticated recovery finalization boundary is unavailable";
    case Case::reconciliationRequired:
        return "Recovery stopped during its key store transaction; close and relaunch Vantle to reconcile it";
    }
    // Every enumerator returns above, so this is reached only by a value outside the enumeration,
    // where running off the end would be undefined behaviour.
    return "The restored state could not be written";
}

}  // namespace

RecoveryKeychainStateWriterError::RecoveryKeychainStateWriterError(Case c) : RecoveryKeychainStateWriterError(c, 0) {}

// The status is kept only for the keychain case: 5 passed with keychain stays 5, with
// registryWriteFailed it becomes 0, which is what status() promises.
RecoveryKeychainStateWriterError::RecoveryKeychainStateWriterError(Case c, std::int32_t status)
    : CaseDetailError(c, writerSentence(c, status), c == Case::keychain ? status : 0) {}

RecoveryKeychainStateWriterError RecoveryKeychainStateWriterError::keychain(std::int32_t status) {
    return RecoveryKeychainStateWriterError(Case::keychain, status);
}

}  // namespace vantle
