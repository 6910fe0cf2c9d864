#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusals of the organization rules: `invalid` for an organization the rules refuse (and a
// registry file that holds one id twice), `io` for the registry's folder or lock.
using OrganizationError = RuleError<struct OrganizationRules>;

}  // namespace vantle
