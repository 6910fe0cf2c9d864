#pragma once

// Who is who among the devices of this Mac's groups, for presence and peer documents.

#include "VantleDeviceProtocol/SecretGroup.h"

#include <optional>
#include <string_view>

namespace vantle::PresenceRegistry {

// The party of `group` whose devices list `deviceKeyID`, or nothing when none does. Key ids are
// compared whole and case-sensitively.
std::optional<Party> party(std::string_view deviceKeyID, const SecretGroup& group);

}  // namespace vantle::PresenceRegistry
