#pragma once

// The operations of peer secret entry that both devices share: the requester builds and signs a
// request; the entrant makes a reply and seals it to the requesting device; the requester opens
// the sealed reply and checks it against its pending request. Pure functions of their arguments
// apart from the random nonce and the wrap's salt and nonce; any thread may call them.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/AgentRequestOrigin.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleRelayProtocol/PeerSecretEntryReply.h"
#include "VantleRelayProtocol/PeerSecretEntryRequest.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <optional>
#include <string>

namespace vantle::PeerSecretEntryCeremony {

struct RequestFields {
    std::string groupId;
    std::string project;
    std::string fieldId;
    std::string fieldKey;
    std::optional<std::string> expectedKeyId;
    std::string requesterDisplayName;
    std::string requesterLabel;  // becomes the request's `requester`
    std::string reason;
    std::optional<AgentRequestOrigin> origin;
    std::string id;
    std::optional<Bytes> nonce;  // 32 fresh random bytes when absent
    BridgeDate createdAt{};
};

// Signs the request with the requesting device's key and validates it; a validation sentence
// is thrown and no request is returned.
PeerSecretEntryRequest buildRequest(const RequestFields& fields, const DeviceIdentity& requester);

// The entrant's answer. Refuses at or after createdAt + 172800 s ("This secret request has
// expired. Ask the requester to send a new one."), and an entered answer whose value does not
// normalise ("Paste a valid value"); a declined answer carries no value whatever was given. The
// result passes its own validate for the request. Throws RelayProtocolError::invalid.
PeerSecretEntrySealedPayload makeReply(const PeerSecretEntryRequest& request, PeerSecretEntryOutcome outcome,
                                       std::optional<std::string_view> value, const DeviceIdentity& entrant,
                                       const std::string& entrantDisplayName, BridgeDate now);

// The payload encrypted to the request's key, signed by the entrant, as a "peer-secret-reply"
// envelope that lives 172800 s, addressed to the request's key id in its group.
RelayEnvelope sealReply(const PeerSecretEntrySealedPayload& payload, const DeviceIdentity& from, const PeerSecretEntryRequest& to,
                        const std::string& messageId);

// Opens a sealed reply for the pending request; the first failing check ends it:
//   1. the envelope's group is the request's and its sender is the expected sender, else
//      RelayError::senderMismatch, before any signature is looked at;
//   2.-6. the relay signature, the ciphertext, the wrapped envelope and the unwrap (RelayWrap::open);
//   7. the payload decodes, else RelayError::malformed("peer secret-entry reply");
//   8. it validates against the request (RelayProtocolError::invalid);
//   9. it names the expected sender as entrant, else "The peer secret-entry reply names a
//      different entrant than its sender".
PeerSecretEntrySealedPayload openReply(const StoredRelayEnvelope& envelope, const DeviceIdentity& as, const DevicePublicKey& expectedSender,
                                       const PeerSecretEntryRequest& request);

}  // namespace vantle::PeerSecretEntryCeremony
