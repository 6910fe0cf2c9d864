#pragma once

// A peer's app posting a document to a device through the relay, as the apps send requests and
// answers: the document's canonical bytes, base64, in a plain envelope tagged with its kind that
// lives 48 hours.

#include "Vantle/Relay/HTTPRelayMailbox.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Uuid.h"
#include "VantleRelayProtocol/RelayEnvelope.h"

#include <string>

namespace vantle::testing {

template <class Document>
void postDocument(const HTTPRelayMailbox& relay, const std::string& groupId, const std::string& senderKeyId,
                  const std::string& recipientKeyId, const std::string& tag, const Document& document) {
    relay.post(RelayEnvelope::make(groupId, Uuid::random(), senderKeyId, recipientKeyId, tag,
                                   Base64::encode(BridgeJSON::canonicalData(document.toJSON())), "-", 172800));
}

}  // namespace vantle::testing
