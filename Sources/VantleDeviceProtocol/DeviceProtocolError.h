#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusals of the group and device rules: `invalid` for a group, party, ticket, join or
// custody document the rules refuse, `io` for a store lock that failed.
using DeviceProtocolError = RuleError<struct DeviceProtocolRules>;

}  // namespace vantle
