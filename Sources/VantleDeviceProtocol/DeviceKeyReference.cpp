/*
 * Decides whether a device's custody pairing is complete and whether two references are equal.
 */
#include "VantleDeviceProtocol/DeviceKeyReference.h"

#include "VantlePlatform/Text/Unicode.h"

namespace vantle {

// The id is compared exactly here, unlike in equality below, since a key id is plain ASCII.
bool DeviceKeyReference::custodyPairingVerified() const { return publicKey && publicKey->keyID() == id && custodyVerifiedAt.has_value(); }

bool operator==(const DeviceKeyReference& a, const DeviceKeyReference& b) {
    // Two absent labels are equal, an absent and an empty one are not.
    const bool sameLabel = a.label.has_value() == b.label.has_value() && (!a.label || Unicode::canonicallyEquivalent(*a.label, *b.label));
    return Unicode::canonicallyEquivalent(a.id, b.id) && sameLabel && a.publicKey == b.publicKey &&
           a.custodyVerifiedAt == b.custodyVerifiedAt && a.addedAt == b.addedAt;
}

}  // namespace vantle
