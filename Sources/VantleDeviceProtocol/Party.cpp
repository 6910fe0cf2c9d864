/*
 * Checks one party and its own devices, and compares two parties by value. A device held by two
 * different parties is not noticed here: SecretGroup::validate() looks for that after it has run
 * this check on each party.
 */
#include "VantleDeviceProtocol/Party.h"

#include "VantleDeviceProtocol/DeviceProtocolError.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Text/Unicode.h"

#include <set>

namespace vantle {

namespace {

constexpr std::size_t maximumDevices = 8;

}  // namespace

void Party::validate() const {
    if (!AgentGrammar::isIdentifier(id, 64)) DeviceProtocolError::refuse("A party ID is invalid");
    if (!AgentGrammar::isDisplayText(displayName, 100)) DeviceProtocolError::refuse("A party display name is invalid");
    // Ids are one id when they are canonically equivalent.
    std::set<std::string> seen;
    // Normalising gives equivalent spellings one entry, so ids written with a precomposed é and
    // with e plus a combining accent leave one entry for two devices, and the size test refuses
    // them.
    for (const DeviceKeyReference& device : devices) seen.insert(Unicode::nfc(device.id));
    if (devices.size() > maximumDevices || seen.size() != devices.size())
        DeviceProtocolError::refuse("A party has too many or duplicate devices");
    for (const DeviceKeyReference& device : devices) {
        if (!AgentGrammar::isIdentifier(device.id, 128)) DeviceProtocolError::refuse("A device key ID is invalid");
        // A reference may come without a key; when it has one, the id must equal the derived id
        // exactly, with no normalising.
        if (device.publicKey && device.publicKey->keyID() != device.id)
            DeviceProtocolError::refuse("A device public key does not match its key ID");
        if (device.label && !AgentGrammar::isDisplayText(*device.label, 100)) DeviceProtocolError::refuse("A device label is invalid");
    }
}

bool operator==(const Party& a, const Party& b) {
    return Unicode::canonicallyEquivalent(a.id, b.id) && Unicode::canonicallyEquivalent(a.displayName, b.displayName) && a.role == b.role &&
           a.devices == b.devices && a.addedAt == b.addedAt;
}

}  // namespace vantle
