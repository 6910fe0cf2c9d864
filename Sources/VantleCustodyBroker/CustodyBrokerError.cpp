/*
 * Turns the broker's two failure cases into errors whose sentence is chosen from the case and
 * status before the base class is built.
 */
#include "VantleCustodyBroker/CustodyBrokerError.h"

#include "VantlePlatform/ItemStore/KeychainItems.h"
#include "VantlePlatform/ItemStore/ProtectedState.h"

#include <string>

namespace vantle {

namespace {
std::string sentenceFor(CustodyBrokerError::Case c, std::int32_t status) {
    // The status counts only for a keychain error. This test must come before the general one
    // below, which would report a full disk as a bare number.
    if (c == CustodyBrokerError::Case::keychain && status == KeychainItems::statusDiskFull)
        return std::string(ProtectedState::diskFullSentence);
    if (c == CustodyBrokerError::Case::keychain) return "The custody key store operation failed (" + std::to_string(status) + ")";
    return "The custody broker protocol failed";
}
}  // namespace

CustodyBrokerError::CustodyBrokerError(Case c, std::int32_t status) : CaseDetailError(c, sentenceFor(c, status), status) {}

CustodyBrokerError CustodyBrokerError::keychain(std::int32_t status) { return CustodyBrokerError(Case::keychain, status); }

CustodyBrokerError CustodyBrokerError::protocolFailure() { return CustodyBrokerError(Case::protocolFailure, 0); }

}  // namespace vantle
