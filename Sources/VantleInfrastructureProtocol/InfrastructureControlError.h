#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of infrastructure control: the identity policy, the public key, the
// signature form, the authorization request, the authorizer, the receipt log and the export proof.
using InfrastructureControlError = RuleError<struct InfrastructureControlRules>;

}  // namespace vantle
