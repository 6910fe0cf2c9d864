#pragma once

// The constants of peer secret entry, shared by the asking device and the entrant's device, and
// the one rule for what an entrant may type as a value.

#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRelayProtocol/RelayMessageKind.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantle::PeerSecretEntryPolicy {

// Every request id is this prefix and a lower-case UUID.
inline constexpr std::string_view requestIDPrefix = "pse-";
// The relay tags (the envelope's nonce field) of requests and of sealed replies.
inline constexpr std::string_view requestTag = RelayMessageKinds::peerSecretRequest.tag;
inline constexpr std::string_view replyTag = RelayMessageKinds::peerSecretReply.tag;
// Request and reply envelopes live on the relay as long as a request may be answered.
inline constexpr std::int64_t relayTTLSeconds = 172800;
inline constexpr std::chrono::seconds responseWindow{172800};
// After this long in "placing" the requester reports an entry as stale; nothing retries it.
inline constexpr std::chrono::seconds placingStaleAfter{900};
inline constexpr std::size_t minimumValueCharacters = 8;
inline constexpr std::size_t maximumValueBytes = 65536;
// No step of the exchange demands a confirmed custody pairing between the two devices.
inline constexpr bool requiresCustodyConfirmation = false;

// The value as it is sent: the text without surrounding white space and line breaks (Unicode),
// or nothing when the rest is not acceptable: fewer than 8 user-perceived characters, more than
// 65536 UTF-8 bytes, a scalar below U+0020 other than tab, line feed and carriage return, DEL,
// or text that is not well-formed UTF-8. The result is written straight into wiped storage; the
// text given is only read.
std::optional<SecretBytes> normalizeValue(std::string_view text);

// Whether normalizeValue(text) would answer a value, without making one.
bool acceptsValue(std::string_view text);

}  // namespace vantle::PeerSecretEntryPolicy
