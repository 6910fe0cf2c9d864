/*
 * Builds the errors thrown while the recovery inventory is gathered, pairing each case with its
 * sentence. Cases without further detail take the sentence from fixedSentence, while the two
 * factories add a registry name or a store status; all of them end in the one private constructor.
 */
#include "VantleRecoveryWriter/RecoveryKeychainInventoryReaderError.h"

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/Text/PlatformWords.h"

namespace vantle {
namespace {

std::string fixedSentence(RecoveryKeychainInventoryReaderError::Case c) {
    using Case = RecoveryKeychainInventoryReaderError::Case;
    switch (c) {
    case Case::registryUnreadable: return "A registry could not be read for recovery";
    case Case::keychain: return "The personal recovery inventory could not be read";
    case Case::noRecoverableState:
        return "No eligible personal recovery items are stored on " + std::string(PlatformWords::thisComputer) +
               ": store a secret in Vantle first, then set up personal recovery";
    case Case::unrepresentableProjectKey:
        return "A project key name cannot be expressed as a recovery source; rename the field or remove it from the keys lane";
    case Case::ambiguousProjectKey: return "Two project key names differ only by letter case; recovery cannot tell them apart";
    }
    // Reached only by a value outside the named cases. The switch has no default label, so a
    // compiler can warn when a new case is added without a sentence.
    return "The personal recovery inventory could not be read";
}

}  // namespace

RecoveryKeychainInventoryReaderError::RecoveryKeychainInventoryReaderError(Case c, std::int32_t status, std::string registryKind,
                                                                           const std::string& sentence)
    : Error(sentence), kind_(c), status_(status), registryKind_(std::move(registryKind)) {}

// Status 0 and an empty registry name stand for no detail. Equality compares both along with the
// case, so two errors built here from the same case are equal.
RecoveryKeychainInventoryReaderError::RecoveryKeychainInventoryReaderError(Case c)
    : RecoveryKeychainInventoryReaderError(c, 0, "", fixedSentence(c)) {}

RecoveryKeychainInventoryReaderError RecoveryKeychainInventoryReaderError::registryUnreadable(const std::string& kind) {
    return RecoveryKeychainInventoryReaderError(Case::registryUnreadable, 0, kind,
                                                "The " + kind + " registry could not be read for recovery");
}

RecoveryKeychainInventoryReaderError RecoveryKeychainInventoryReaderError::keychain(std::int32_t status) {
    // The fixed sentence steps in when the store has no text for the status. The number is kept
    // either way, so keychain(0) for an item stored empty stays distinct from keychain(-25291) for
    // a broker failure.
    return RecoveryKeychainInventoryReaderError(Case::keychain, status, "",
                                                KeychainItems::statusMessage(status).value_or(fixedSentence(Case::keychain)));
}

}  // namespace vantle
