#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusals of the assist stores, lanes and processors: `invalid` for a request or record the
// assist rules refuse, `io` for a store folder, a lock or the assist service that failed.
using AssistError = RuleError<struct AssistRules>;

}  // namespace vantle
