#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the development-key lanes and the resolution of a project key plan.
using ProjectsError = RuleError<struct ProjectsRules>;

}  // namespace vantle
