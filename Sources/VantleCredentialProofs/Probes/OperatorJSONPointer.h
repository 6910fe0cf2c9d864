#pragma once

// The one string an RFC 6901 pointer names in a JSON document: how an ingested value is picked
// from a file and how an identify probe finds the id in a provider's answer.

#include "VantleDocuments/BridgeJSON.h"

#include <string_view>

namespace vantle {

namespace OperatorJSONPointer {
// The value the pointer names in the document (RFC 6901 without the "-" array token). Throws
// CredentialError::invalid "A JSON pointer must be empty or start with '/'" or "The JSON pointer
// does not resolve at segment '<segment>'".
const nlohmann::json& resolve(std::string_view pointer, const nlohmann::json& document);
}  // namespace OperatorJSONPointer

}  // namespace vantle
