#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusals of the intake desks: `invalid` for work a desk does not take, `io` for a store, a
// Keychain or a delivery that failed.
using IntakeError = RuleError<struct IntakeRules>;

}  // namespace vantle
