#pragma once

// The refusal of the assist ceremonies' own rules (an expired access request, a grant longer than
// one can hold, a malformed tunnel key), as one complete sentence.

#include "VantleDocuments/RuleError.h"

namespace vantle {

using AssistProtocolError = RuleError<struct AssistProtocolRules>;

}  // namespace vantle
