#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of resolving what a request names: its fields, its minted values and its credential plan.
using RequestsError = RuleError<struct RequestsRules>;

}  // namespace vantle
