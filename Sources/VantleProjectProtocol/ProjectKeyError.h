#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the development keys: their plans, registry, envelopes and commands.
using ProjectKeyError = RuleError<struct ProjectKeyRules>;

}  // namespace vantle
