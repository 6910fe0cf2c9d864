#pragma once

// Bytes sealed from one device to another (or to itself) under a key that only the two device
// keys can agree on: static-static P-256 ECDH, HKDF-SHA256 salted per envelope and bound to both
// key ids, AES-256-GCM. The envelope names its recipient by key id and carries the sender's
// whole public key, so the recipient needs nothing but its own identity to open it
// (DeviceIdentity::unwrap).

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantlePlatform/Base/Bytes.h"

#include <string>

namespace vantle {

struct WrappedEnvelope {
    DevicePublicKey senderPublicKey{Bytes{}};
    std::string recipientKeyID;  // note the capital "ID" of its JSON key, "recipientKeyID"
    Bytes salt;                  // 32 random bytes of HKDF salt
    Bytes nonce;                 // 12-byte AES-GCM nonce
    Bytes ciphertext;            // as long as the plaintext
    Bytes tag;                   // 16-byte AES-GCM tag

    // The HKDF info of an envelope from one key id to another:
    // "quillmark.wrap.v1|" + sender key id + "|" + recipient key id, as UTF-8.
    static Bytes binding(std::string_view senderKeyID, std::string_view recipientKeyID);

    // The six members, byte fields in standard base64 with padding.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("senderPublicKey", &WrappedEnvelope::senderPublicKey),
                               field("recipientKeyID", &WrappedEnvelope::recipientKeyID), field("salt", &WrappedEnvelope::salt),
                               field("nonce", &WrappedEnvelope::nonce), field("ciphertext", &WrappedEnvelope::ciphertext),
                               field("tag", &WrappedEnvelope::tag));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // All six members are required; others are ignored; lengths and the key are not checked
    // here (unwrapping does). Throws DocumentError.
    static WrappedEnvelope decode(const nlohmann::json& object) { return DocumentFields::decode<WrappedEnvelope>(object); }

    friend bool operator==(const WrappedEnvelope&, const WrappedEnvelope&) = default;
};

}  // namespace vantle
