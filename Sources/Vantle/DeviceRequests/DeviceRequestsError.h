#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusals of the outbound device requests: `invalid` for a request the rules refuse.
using DeviceRequestsError = RuleError<struct DeviceRequestsRules>;

}  // namespace vantle
