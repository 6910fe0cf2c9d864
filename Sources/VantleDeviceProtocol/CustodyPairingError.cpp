/*
 * Picks the fixed sentence for a pairing failure and hands it, with the case itself, to the
 * CaseError base at construction.
 */
#include "VantleDeviceProtocol/CustodyPairingError.h"

namespace vantle {

namespace {

const char* custodyPairingSentence(CustodyPairingError::Case c) {
    switch (c) {
    case CustodyPairingError::Case::invalidOffer: return "The custody-pairing offer is invalid.";
    case CustodyPairingError::Case::invalidConfirmation: return "The custody-pairing confirmation is invalid.";
    case CustodyPairingError::Case::invalidReceipt: return "The two-sided custody-pairing receipt is invalid.";
    case CustodyPairingError::Case::expired: return "The custody-pairing ceremony expired.";
    case CustodyPairingError::Case::wrongParticipant: return "This device is not a participant in the custody-pairing ceremony.";
    }
    // Reached only by a value outside the five enumerators. Since the switch has no default label,
    // compilers can warn when a new case lacks its sentence.
    return "The custody-pairing offer is invalid.";
}

}  // namespace

CustodyPairingError::CustodyPairingError(Case c) : CaseError(c, custodyPairingSentence(c)) {}

}  // namespace vantle
