/*
 * Builds the error values for a failed save or read of the device identity, each carrying its
 * status both in the sentence and as a number.
 */
#include "Vantle/Keychain/DeviceIdentityStoreError.h"

#include <string>

namespace vantle {

namespace {

// For example, persistFailed with -5 reads "The device identity could not be stored (-5)."
std::string sentenceFor(DeviceIdentityStoreError::Case c, std::int32_t status) {
    const std::string verb = c == DeviceIdentityStoreError::Case::persistFailed ? "stored" : "read";
    return "The device identity could not be " + verb + " (" + std::to_string(status) + ").";
}

}  // namespace

DeviceIdentityStoreError::DeviceIdentityStoreError(Case c, std::int32_t status) : CaseDetailError(c, sentenceFor(c, status), status) {}

DeviceIdentityStoreError DeviceIdentityStoreError::persistFailed(std::int32_t status) { return {Case::persistFailed, status}; }

DeviceIdentityStoreError DeviceIdentityStoreError::readFailed(std::int32_t status) { return {Case::readFailed, status}; }

}  // namespace vantle
