/*
 * Derives an offer's words from its own initiator key and nonce and the other device's key,
 * without checking signature or expiry.
 */
#include "VantleDeviceProtocol/CustodyPairingDocuments.h"

#include "VantleDeviceProtocol/ShortAuthenticationString.h"
#include "VantlePlatform/Crypto/Base64.h"

namespace vantle {

std::vector<std::string> CustodyPairingOffer::shortAuthenticationString(const DevicePublicKey& otherDevice) const {
    return ShortAuthenticationString::words(initiatorPublicKey, otherDevice, pairingNonce, ShortAuthenticationString::pairingWordCount);
}

}  // namespace vantle
