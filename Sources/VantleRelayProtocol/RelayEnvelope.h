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
#include "VantleDocuments/DocumentFields.h"
#include "VantleRelayProtocol/RelayEnvelopeFields.h"
#include "VantleRelayProtocol/RelayMessageKind.h"
#include "VantlePlatform/Base/Bytes.h"

#include <concepts>
#include <cstdint>
#include <optional>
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
    static RelayEnvelope make(std::string groupId, std::string messageId, std::string senderKeyId, std::string recipientKeyId,
                              std::string nonce, std::string ciphertext, std::string signature, std::int64_t ttlSeconds);

    // Snake_case keys: schema_version, group_id, message_id, sender_key_id, recipient_key_id,
    // nonce, ciphertext, signature, ttl_seconds.
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::tuple_cat(std::make_tuple(field("schema_version", &RelayEnvelope::schemaVersion)),
                              RelayEnvelopeFields::sealed<RelayEnvelope>(),
                              std::make_tuple(field("ttl_seconds", &RelayEnvelope::ttlSeconds)));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    // The submitted body: the bridge encoder's bytes (keys sorted, no whitespace).
    Bytes encode() const { return BridgeJSON::encode(toJSON()); }
    // Every key required (DocumentError otherwise); other keys are ignored and the
    // schema label is taken as it comes, not compared.
    template <std::same_as<nlohmann::json> Json>
    static RelayEnvelope decode(const Json& object) {
        return DocumentFields::decode<RelayEnvelope>(object);
    }
    static RelayEnvelope decode(ByteView bytes) { return decode(BridgeJSON::decode(bytes)); }
    // The message kind whose tag the nonce carries, or nothing.
    std::optional<RelayMessageKind> kind() const noexcept { return RelayMessageKinds::tagged(nonce); }
    friend bool operator==(const RelayEnvelope&, const RelayEnvelope&) = default;
};

}  // namespace vantle
