/*
 * Builds the migration's error from a case and an optional code. The constructor picks a fixed
 * sentence for the case, and the two keychain cases also show their code in it.
 */
#include "Vantle/KeychainMigration/PrivateKeychainMigrationError.h"

#include <string>

namespace vantle {

namespace {

// Decides for both the sentence and the stored detail, so the two cannot disagree about whether a
// code counts.
bool carriesCode(PrivateKeychainMigrationError::Case c) {
    return c == PrivateKeychainMigrationError::Case::keychainReadFailed || c == PrivateKeychainMigrationError::Case::keychainWriteFailed;
}

std::string sentenceFor(PrivateKeychainMigrationError::Case c, std::int32_t code) {
    using Case = PrivateKeychainMigrationError::Case;
    switch (c) {
    case Case::keychainReadFailed: return "The legacy key store inventory could not be read (" + std::to_string(code) + ").";
    case Case::keychainWriteFailed: return "The private key store migration could not write an item (" + std::to_string(code) + ").";
    case Case::invalidArguments: return "The private key store migration arguments are invalid.";
    case Case::untrustedParent: return "The private key store migration parent is untrusted.";
    case Case::authenticationFailed: return "Device-owner authentication for private key store migration failed.";
    case Case::invalidItem: return "The legacy key store inventory contains an invalid item.";
    case Case::duplicateItem: return "The legacy key store inventory contains a duplicate item.";
    case Case::invalidChallenge: return "The private key store migration challenge is invalid.";
    case Case::untrustedCandidate: return "The canonical private key store owner is untrusted.";
    case Case::migrationMismatch: return "The private key store migration proof did not match.";
    case Case::protocolFailure: return "The private key store migration protocol failed.";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "The private key store migration protocol failed.";
}

}  // namespace

// A code given with any other case is dropped: invalidItem with 5 stores 0, and code() returns 0.
PrivateKeychainMigrationError::PrivateKeychainMigrationError(Case c, std::int32_t code)
    : CaseDetailError(c, sentenceFor(c, carriesCode(c) ? code : 0), carriesCode(c) ? code : 0) {}

}  // namespace vantle
