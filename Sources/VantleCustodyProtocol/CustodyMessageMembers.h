#pragma once

// The members that close both custody messages, a request and the response to it: the request
// id, the schema label and, when one travels, the value. Their keys sort after every member of
// either message's own, so each message writes its own first and then these.

#include "VantleCustodyProtocol/CustodyCanonicalJSON.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <optional>
#include <string_view>

namespace vantle::CustodyMessageMembers {

void writeClosing(CustodyCanonicalJSON::Writer& writer, std::string_view requestId, std::string_view schemaVersion,
                  const std::optional<SecretBytes>& value);

}  // namespace vantle::CustodyMessageMembers
