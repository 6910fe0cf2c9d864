#pragma once

// The kinds of message that travel through the relay as tagged envelopes, in one table: each
// kind's tag, which the envelope carries in its `nonce` field, the time to live its sender gives
// the envelope, and whether it is sealed to its recipient (RelayWrap) or plain tagged. Code tells
// an envelope's kind by RelayEnvelope::kind() or StoredRelayEnvelope::kind(), never by comparing
// nonce texts itself.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantle {

struct RelayMessageKind {
    std::string_view tag;
    // None where the sender works it out per message.
    std::optional<std::int64_t> ttlSeconds;
    bool sealed = false;  // sealed with RelayWrap rather than plain tagged
    friend constexpr bool operator==(const RelayMessageKind&, const RelayMessageKind&) = default;
};

namespace RelayMessageKinds {
inline constexpr RelayMessageKind authRequest{"auth-req", 86400};
inline constexpr RelayMessageKind authResponse{"auth-resp", 86400};
// Its envelope signature is the standard base64 of the join request's own signature.
inline constexpr RelayMessageKind join{"join", 86400};
// The inviting device's pairing nonce, to the device whose join it admitted.
inline constexpr RelayMessageKind joinReveal{"join-reveal", 86400};
inline constexpr RelayMessageKind accessRequest{"access-req", 172800};
// Chosen by the granter for each grant.
inline constexpr RelayMessageKind accessGrant{"access-grant", std::nullopt};
inline constexpr RelayMessageKind accessObservation{"access-observation-v1", 600};
inline constexpr RelayMessageKind assistCut{"assist-cut", 604800};
inline constexpr RelayMessageKind assistTunnelKeyOffer{"assist-tunnel-key-offer", 3600};
// The offer's lifetime: its expiresAt minus its createdAt, in whole seconds.
inline constexpr RelayMessageKind custodyPairOffer{"custody-pair-offer-v1", std::nullopt};
inline constexpr RelayMessageKind custodyPairConfirm{"custody-pair-confirm-v1", 86400};
inline constexpr RelayMessageKind custodyPairReceipt{"custody-pair-receipt-v1", 86400};
inline constexpr RelayMessageKind peerSecretRequest{"peer-secret-req", 172800};
inline constexpr RelayMessageKind peerSecretReply{"peer-secret-reply", 172800, true};
// A device's signed presence key card; its sender gives it the heartbeat's time to live.
inline constexpr RelayMessageKind presenceKeyCard{"presence-key", std::nullopt};

inline constexpr std::array all{authRequest,       authResponse,       join,
                                joinReveal,        accessRequest,      accessGrant,
                                accessObservation, assistCut,          assistTunnelKeyOffer,
                                custodyPairOffer,  custodyPairConfirm, custodyPairReceipt,
                                peerSecretRequest, peerSecretReply,    presenceKeyCard};

// The kind whose tag is exactly `tag`, or nothing (a presence heartbeat, whose nonce is no tag,
// or a kind this build does not know).
constexpr std::optional<RelayMessageKind> tagged(std::string_view tag) noexcept {
    for (const RelayMessageKind& kind : all)
        if (kind.tag == tag) return kind;
    return std::nullopt;
}
}  // namespace RelayMessageKinds

}  // namespace vantle
