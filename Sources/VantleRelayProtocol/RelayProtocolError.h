#pragma once

// The refusal of the relay documents' own rules (a peer secret-entry request or reply that breaks
// one, a device key that does not match the group's record), as one complete sentence.

#include "VantleDocuments/RuleError.h"

namespace vantle {

using RelayProtocolError = RuleError<struct RelayProtocolRules>;

}  // namespace vantle
