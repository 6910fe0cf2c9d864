#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the app's bulk handoff: resolving a plan, its activation and its
// destinations.
using BulkError = RuleError<struct BulkRules>;

}  // namespace vantle
