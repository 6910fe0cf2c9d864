#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the Recovery Phrase lanes, rosters, root receipts and the
// protected-files operation.
using PhraseError = RuleError<struct PhraseRules>;

}  // namespace vantle
