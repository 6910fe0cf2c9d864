#pragma once

// The strict JSON model as its users see it: the value with its reader and canonical writer as
// members, and the error both refuse with.

#include "VantleDocuments/StrictJSONError.h"
#include "VantleDocuments/StrictJSONValue.h"
