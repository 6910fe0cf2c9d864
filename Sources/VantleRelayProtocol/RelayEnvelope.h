#pragma once

// One message between two devices of a group, as a device submits it to the relay server. The
// relay holds it for its recipient until the recipient acknowledges it or its time to live has
// passed.
//
// Two forms share this document. A sealed envelope (RelayWrap::seal) carries the payload
// encrypted to the recipient in `ciphertext` and the sender's signature over the binding in
// `signature`. A plain tagged envelope carries the standard base64 of a self-signed document in
// `ciphertext`, its message tag in `nonce` and "-" as `signature`.

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Bytes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

struct RelayEnvelope {
    static constexpr std::string_view schemaVersionLabel = "quillmark.relay-envelope.v1";

    std::string schemaVersion{schemaVersionLabel};
    std::string groupId;
    std::string messageId;
    std::string senderKeyId;
    std::string recipientKeyId;
    std::string nonce;
    std::string ciphertext;
    std::string signature;
    std::int64_t ttlSeconds = 0;

    // Always stamps the schema label.
    static RelayEnvelope make(std::string groupId, std::string messageId, std::string senderKeyId,
                              std::string recipientKeyId, std::string nonce, std::string ciphertext,
                              std::string signature, std::int64_t ttlSeconds);

    // Snake_case keys: schema_version, group_id, message_id, sender_key_id, recipient_key_id,
    // nonce, ciphertext, signature, ttl_seconds.
    BridgeJSONValue toJSON() const;
    // The submitted body: the bridge encoder's bytes (keys sorted, no whitespace).
    Bytes encode() const;
    // Every key required (DocumentError otherwise); other keys are ignored and the
    // schema label is taken as it comes, not compared.
    static RelayEnvelope fromJSON(const nlohmann::json& object);
    static RelayEnvelope decode(ByteView bytes);

    friend bool operator==(const RelayEnvelope&, const RelayEnvelope&) = default;
};

}  // namespace vantle
