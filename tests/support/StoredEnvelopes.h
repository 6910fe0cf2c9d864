#pragma once

// A relay envelope as the relay hands it back: stored under an envelope id of its own.

#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <string>
#include <utility>

namespace vantle::testing {

inline StoredRelayEnvelope stored(const RelayEnvelope& envelope, std::string id = "env-1") {
    return {std::move(id),           envelope.groupId, envelope.messageId,  envelope.senderKeyId,
            envelope.recipientKeyId, envelope.nonce,   envelope.ciphertext, envelope.signature};
}

}  // namespace vantle::testing
