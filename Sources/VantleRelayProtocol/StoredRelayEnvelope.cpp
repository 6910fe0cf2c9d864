/*
 * Writes a stored envelope as a JSON object and builds one back from it: the id is handled here,
 * the remaining fields by RelayEnvelopeFields in both directions.
 */
#include "VantleRelayProtocol/StoredRelayEnvelope.h"

#include "VantleRelayProtocol/RelayEnvelopeFields.h"

namespace vantle {

BridgeJSONValue StoredRelayEnvelope::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("id", id);
    RelayEnvelopeFields::write(object, *this);
    return object;
}

StoredRelayEnvelope StoredRelayEnvelope::fromJSON(const nlohmann::json& object) {
    using namespace BridgeJSON;
    StoredRelayEnvelope envelope;
    envelope.id = requiredString(object, "id");
    RelayEnvelopeFields::read(object, envelope);
    return envelope;
}

}  // namespace vantle
