#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the operator credential lanes: reading, ingesting and inspecting the operator credentials.
using OperatorError = RuleError<struct OperatorRules>;

}  // namespace vantle
