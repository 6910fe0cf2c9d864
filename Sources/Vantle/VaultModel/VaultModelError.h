#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the app model's handling of agent requests.
using VaultModelError = RuleError<struct VaultModelRules>;

}  // namespace vantle
