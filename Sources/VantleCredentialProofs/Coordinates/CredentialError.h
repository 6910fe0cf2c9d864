#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusal of a rule of the credential documents, the operator credential catalog, the
// generators and the operator audit log.
using CredentialError = RuleError<struct CredentialRules>;

}  // namespace vantle
