#pragma once

// Sealing a payload for one device into a relay envelope, and opening one for this device.
//
// A sealed envelope's ciphertext is the standard base64 of the wrapped envelope's JSON (the
// payload encrypted to the recipient: P-256 key agreement, HKDF-SHA256 with a fresh salt,
// AES-256-GCM with a fresh nonce), and its signature is the sender's ECDSA P-256 signature, raw
// r || s in standard base64, over the binding
//
//   "quillmark.relay.v1|" + groupId + "|" + messageId + "|" + recipientKeyId + "|" + ciphertext
//
// The sender key id, the nonce field and the time to live are not covered: opening names the
// expected sender itself and binds the group id the caller expects, not the stored one. Opening
// never looks at time; the relay drops envelopes whose time to live has passed, and documents
// that must be fresh carry their own time stamps.
//
// Pure functions of their arguments apart from the random salt and nonce; any thread may call.

#include "VantleDeviceProtocol/DeviceIdentity.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDeviceProtocol/WrappedEnvelope.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRelayProtocol/RelayEnvelope.h"
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantle::RelayWrap {

// The time to live of envelopes that may wait up to 7 days for their recipient (assist cuts).
inline constexpr std::int64_t ttlSevenDays = 604800;

inline constexpr std::string_view bindingLabel = "quillmark.relay.v1|";

// Wraps the payload for the recipient, writes the wrapped envelope's JSON as the ciphertext,
// signs the binding and returns the envelope. The nonce field is the tag when one is given, else
// the standard base64 of the wrap's 12-byte nonce. Throws what wrapping
// (DeviceIdentityError::invalidPublicKey for a recipient key off the curve), encoding or signing
// throws, unchanged; nothing partial is returned.
RelayEnvelope seal(ByteView payload, const DeviceIdentity& sender, const DevicePublicKey& recipient, std::string_view groupId,
                   std::string_view messageId, std::int64_t ttlSeconds, std::optional<std::string_view> tag = std::nullopt);

// Checks and decrypts an envelope addressed to this device. The checks run in this order and the
// first failure ends the call:
//   1. sender_key_id is the expected sender's key id, else RelayError::senderMismatch;
//   2. signature is standard base64, else RelayError::malformed("signature") (so a plain tagged
//      envelope's "-" fails here);
//   3./4. the expected sender's key accepts the signature over the binding made with the
//      caller's group id, else RelayError::signatureInvalid;
//   5. ciphertext is standard base64, else RelayError::malformed("ciphertext");
//   6. those bytes are a wrapped envelope's JSON, else RelayError::malformed("wrapped envelope");
//   7. the wrapped envelope's sender key is the expected sender's, else
//      RelayError::senderMismatch (the signer and the encrypting device are one);
//   8. this device unwraps it: DeviceIdentityError (unwrapFailed for another recipient or a
//      failed authentication) passes through unchanged.
// The payload of an envelope whose signature did not verify is never returned.
SecretBytes open(const StoredRelayEnvelope& envelope, const DeviceIdentity& identity, const DevicePublicKey& expectedSender,
                 std::string_view groupId);

// The signed binding's UTF-8 bytes.
Bytes binding(std::string_view groupId, std::string_view messageId, std::string_view recipientKeyId, std::string_view ciphertextB64);

// The wrapped envelope's JSON, keys sorted, byte fields in standard base64 with padding.
Bytes encode(const WrappedEnvelope& wrapped);

}  // namespace vantle::RelayWrap
