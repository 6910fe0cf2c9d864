/*
 * Gives each client failure its fixed sentence, which the constructor hands to the base class
 * together with the case.
 */
#include "VantleCustodyClient/CustodyBrokerClientError.h"

namespace vantle {

namespace {

const char* sentence(CustodyBrokerClientError::Case c) {
    using Case = CustodyBrokerClientError::Case;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new case that has no sentence yet.
    switch (c) {
    case Case::brokerNotFrozen: return "The custody broker generation is not frozen";
    case Case::brokerMissing: return "The frozen custody broker is missing";
    case Case::artifactMismatch: return "The custody broker artifact digest does not match";
    case Case::codeIdentityRejected: return "The custody broker code identity was rejected";
    case Case::launchFailed: return "The custody broker could not launch";
    case Case::channelFailed: return "The custody broker channel failed";
    case Case::timedOut: return "The custody broker operation timed out";
    case Case::invalidResponse: return "The custody broker returned an invalid response";
    case Case::outcomeUnknown:
        return "The custody broker stopped before confirming the write; read the record back to learn whether it was stored";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "The custody broker channel failed";
}

}  // namespace

CustodyBrokerClientError::CustodyBrokerClientError(Case c) : CaseError(c, sentence(c)) {}

}  // namespace vantle
