#pragma once

// The relay's answer to a listing, {"envelopes": [...]}, read element by element. Anyone who can
// post to a mailbox chooses what one element holds, so one element that cannot be read (JSON
// nested past the reader's limit, an escape of half a surrogate pair, a missing field) must not
// make the whole listing unreadable: it is left out and its relay id, when that much can be read,
// is handed back for the caller to acknowledge, so it does not come back on every poll until its
// time to live ends.

#include "VantlePlatform/Bytes.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <string>
#include <vector>

namespace vantle {

struct RelayEnvelopeListing {
    // The elements that read as stored envelopes, in the relay's order.
    std::vector<StoredRelayEnvelope> envelopes;
    // The relay ids of the elements that did not, in the relay's order; an element whose id
    // cannot be read either is left out of both lists.
    std::vector<std::string> unreadableIds;

    // Throws AgentBridgeDecodingError(dataCorrupted) when the body itself is not an object with
    // an "envelopes" array (its other members are skipped unread); never for one element.
    static RelayEnvelopeListing read(ByteView body);
};

}  // namespace vantle
