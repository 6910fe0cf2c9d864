#pragma once

// The relay's answer to a listing, {"envelopes": [...]}, read element by element. Anyone who can
// post to a mailbox chooses what one element holds, so one element that cannot be read (JSON
// nested past the reader's limit, an escape of half a surrogate pair, a missing field) must not
// make the whole listing unreadable: it is left out and its relay id, when that much can be read,
// is handed back for the caller to acknowledge, so it does not come back on every poll until its
// time to live ends. A pass acknowledges only a few of them (acknowledgeUnreadable), so a mailbox
// filled with thousands costs each pass a handful of requests rather than its time limit.

#include "VantlePlatform/Base/Bytes.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct RelayEnvelopeListing {
    // The elements that read as stored envelopes, in the relay's order.
    std::vector<StoredRelayEnvelope> envelopes;
    // The relay ids of the elements that did not, in the relay's order; an element whose id
    // cannot be read either is left out of both lists.
    std::vector<std::string> unreadableIds;

    // Throws DocumentError(dataCorrupted) when the body itself is not an object with
    // an "envelopes" array (its other members are skipped unread); never for one element.
    static RelayEnvelopeListing read(ByteView body);

    // How many unreadable elements one listing pass acknowledges at most.
    static constexpr std::size_t unreadableAcknowledgedPerListing = 8;
    // Acknowledges the unreadable elements in the relay's order, at most
    // unreadableAcknowledgedPerListing of them, through `acknowledge` (true when the relay
    // confirmed the deletion); stops at the first that is not confirmed or throws, since a relay
    // that refuses one will most likely refuse the next. The others come back in later listings.
    // Answers how many were confirmed. Never throws.
    std::size_t acknowledgeUnreadable(const std::function<bool(std::string_view id)>& acknowledge) const noexcept;
};

}  // namespace vantle
