/*
 * Gives each device identity failure its fixed sentence and hands both to CaseError.
 */
#include "VantleDeviceProtocol/DeviceIdentityError.h"

namespace vantle {

namespace {

const char* sentence(DeviceIdentityError::Case c) {
    switch (c) {
    case DeviceIdentityError::Case::invalidPublicKey: return "The device public key is malformed.";
    case DeviceIdentityError::Case::unwrapFailed: return "The envelope could not be authenticated with this device key.";
    }
    // Reached only by a value outside the enumeration; the function must still return a sentence.
    return "The device public key is malformed.";
}

}  // namespace

DeviceIdentityError::DeviceIdentityError(Case c) : CaseError(c, sentence(c)) {}

}  // namespace vantle
