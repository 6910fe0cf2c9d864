#pragma once

#include "VantlePlatform/Base/Error.h"

namespace vantle {

enum class CustodyPairingErrorCase {
    invalidOffer,         // "The custody-pairing offer is invalid."
    invalidConfirmation,  // "The custody-pairing confirmation is invalid."
    invalidReceipt,       // "The two-sided custody-pairing receipt is invalid."
    expired,              // "The custody-pairing ceremony expired."
    wrongParticipant,     // "This device is not a participant in the custody-pairing ceremony."
};

// The failures of the custody pairing ceremony. what() is the fixed sentence, shown to the person
// at either device as it stands. A signature that does not verify is reported as the invalid case
// of the document that carries it.
class CustodyPairingError : public CaseError<CustodyPairingErrorCase> {
public:
    explicit CustodyPairingError(Case c);
    // The sentence of the case, as what() gives it.
    const char* errorDescription() const noexcept { return what(); }

    friend bool operator==(const CustodyPairingError& a, const CustodyPairingError& b) noexcept { return a.equals(b); }
};

}  // namespace vantle
