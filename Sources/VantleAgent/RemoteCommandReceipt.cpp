/*
 * Encodes the receipt from the key-to-member table its fields() returns.
 */
#include "VantleAgent/RemoteCommandReceipt.h"

namespace vantle {

BridgeJSONValue RemoteCommandReceipt::bridgeJSON() const { return DocumentFields::encode(*this); }

}  // namespace vantle
