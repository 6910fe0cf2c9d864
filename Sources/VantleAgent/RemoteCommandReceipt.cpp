#include "VantleAgent/RemoteCommandReceipt.h"

namespace vantle {

BridgeJSONValue RemoteCommandReceipt::bridgeJSON() const {
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("command", command);
    document.set("note", note);
    document.set("status", status);
    return document;
}

}  // namespace vantle
