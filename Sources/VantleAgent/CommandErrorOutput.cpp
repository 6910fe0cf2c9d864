#include "VantleAgent/CommandErrorOutput.h"

namespace vantle {

BridgeJSONValue CommandErrorOutput::bridgeJSON() const {
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("message", message);
    document.set("status", status);
    return document;
}

}  // namespace vantle
