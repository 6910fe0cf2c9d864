#pragma once

#include "VantleDocuments/RuleError.h"

namespace vantle {

// The refusals of the group lanes and stores: `invalid` for a usage or record the group rules
// refuse, `io` for a relay, a device authenticator or a store that failed.
using GroupsError = RuleError<struct GroupsRules>;

}  // namespace vantle
