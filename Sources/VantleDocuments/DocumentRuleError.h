#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusals of the documents library's own rules: `invalid` for a request origin, an origin
// option, a plan's frame, a value-shaped member or a value the bridge encoder cannot write;
// `io` for a store lock or a queue folder that failed.
using DocumentRuleError = RuleError<struct DocumentRules>;

}  // namespace vantle
