#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the recovery lanes: their words and the recovery vault's inventory.
using RecoveryLanesError = RuleError<struct RecoveryLanesRules>;

}  // namespace vantle
