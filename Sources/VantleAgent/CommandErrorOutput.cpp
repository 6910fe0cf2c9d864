/*
 * Encodes the tool's error document from its declared field table.
 */
#include "VantleAgent/CommandErrorOutput.h"

namespace vantle {

BridgeJSONValue CommandErrorOutput::bridgeJSON() const { return DocumentFields::encode(*this); }

}  // namespace vantle
