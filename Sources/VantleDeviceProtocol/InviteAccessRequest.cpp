/*
 * Writes the access request as a JSON object and reads it back under the same two names, without
 * checking the day range or the length of the reason.
 */
#include "VantleDeviceProtocol/InviteAccessRequest.h"

namespace vantle {

BridgeJSONValue InviteAccessRequest::json() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("requestedDays", requestedDays);
    object.set("reason", reason);
    return object;
}

InviteAccessRequest InviteAccessRequest::decode(const nlohmann::json& value) {
    InviteAccessRequest request;
    request.requestedDays = BridgeJSON::requiredInteger(value, "requestedDays");
    request.reason = BridgeJSON::requiredString(value, "reason");
    return request;
}

}  // namespace vantle
