#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the bulk handoff documents and stores: plans, receipts, the journal,
// the plan store, the custom sync manifest and the bulk command words.
using BulkProtocolError = RuleError<struct BulkProtocolRules>;

}  // namespace vantle
