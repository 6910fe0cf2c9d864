#pragma once

// The transport behind the relay client: the three requests of the relay protocol, with no
// knowledge of sealing, signatures or message kinds. The protocol library never names HTTP; the
// app supplies the HTTPS conformer.
//
// Calls block until the relay answers or the transport's time limit passes: callers on the main
// thread run them through their background helper.

#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class RelayTransporting {
public:
    virtual ~RelayTransporting() = default;

    // The non-empty id under which the relay stored the envelope; throws when the relay did not
    // accept it (it may or may not be stored then).
    virtual std::string submit(const RelayEnvelope& envelope) const = 0;
    // The envelopes stored for that recipient in that group, in the relay's order; empty when
    // there are none.
    virtual std::vector<StoredRelayEnvelope> fetch(std::string_view groupId, std::string_view recipientKeyId) const = 0;
    // Removes the envelope from the relay; throws when the relay refuses.
    virtual void acknowledge(std::string_view id) const = 0;
};

}  // namespace vantle
